// isp_sim: stand-in for the image-processor process.
//
//   isp_sim [--period-ms N] [--mode-file PATH] [--control-file PATH] [--scene-feed on]
//
// With --scene-feed on it publishes the picture settings for the encoder stand-in's renderer.
//
// - Every period (33 ms) fills bytes 2..463 of the 3A statistics segment 0x20230309 and sends the
//   3A trigger 0x55A5001 (type 1 on 0x20230103) to camctl's module synchronisation task; a full
//   queue drops the trigger.
// - Requests (type 3 on 0x20230103, 72 bytes), each logged. Zoom control (code 56: 32-bit target,
//   speed, focus, mode at 8, 12, 16, 20) writes the SystemInfoRecord lens mailbox: target (48),
//   then with speed bit 7 the focus target (50) and focus request 128 (46), then the zoom speed
//   (45; 15 = the stored zoom speed); clears the digital-zoom pending byte (62); answers type 4
//   (raw speed mode 6: no answer). An inquiry request (byte 3 = 9) is answered with a 48-byte
//   type-2 record from the state (isp_state.h). Other commands of channel 1 and those of channel 2
//   (type 5) are recorded and logged ("isp_sim: ch1 47=1 [2 1 1 0] b3=1": code=field 8, fields
//   4, 8, 12, 16, byte 3); the acknowledged ones are answered (types 4 and 6): 47, 52 and
//   128..255 among them on channel 1, 51..53 on channel 2. The
//   tracking settings (codes 57 and 58) are logged with their 32-bit words at 4..24 and answered
//   (type 4). A digital-zoom re-apply request in the lens mailbox is taken and its pending
//   byte cleared.
// - Menu and overlay requests (type 18 on 0x12345678): logged (overlay texts on a line of their
//   own); menu operations (class 1) update the menu state (byte 11, isp_menu.h) and are then
//   answered with 48 bytes of type 9.
// Mode file (read at every request): "withhold" = no answers at all; anything else = normal.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <time.h>

#include <string>

#include "isp_menu.h"
#include "isp_state.h"
#include "runtime/cm_link.h"
#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "scene/scene_feed.h"

namespace {

constexpr uint16_t kReqPanoDZoom = 57;
constexpr uint16_t kReqTrackingDistance = 58;

int g_period_ms = 33;
std::string g_mode_file;
volatile sig_atomic_t g_exit = 0;

void OnSignal(int) {
  g_exit = 1;
}

void Nap(int ms) {
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool Withhold() {
  if (g_mode_file.empty()) return false;
  FILE *f = fopen(g_mode_file.c_str(), "r");
  if (f == nullptr) return false;
  char word[32] = {};
  const int n = fscanf(f, "%31s", word);
  fclose(f);
  return n == 1 && strcmp(word, "withhold") == 0;
}

// Attaches a segment created by camctl (nullptr until it exists).
uint8_t *Segment(uint32_t key, size_t size) {
  const int id = shmget(static_cast<key_t>(key), size, 0);
  if (id < 0) return nullptr;
  void *p = shmat(id, nullptr, 0);
  return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<uint8_t *>(p);
}

uint32_t Get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SetByte(uint8_t *sys, size_t off, uint8_t v) {
  __atomic_store_n(&sys[off], v, __ATOMIC_RELEASE);
}

// A digital-zoom re-apply request posted in the lens mailbox (mode 1 at start-up, 8 after a
// motionless preset recall, at 57; position at 58, pending 62): the image processor takes the
// position and clears the pending byte.
void DigitalZoomReapply(uint8_t *sys) {
  if (__atomic_load_n(&sys[offsetof(SystemInfoRecord, dzoom_pending)], __ATOMIC_ACQUIRE) != 1 ||
      (__atomic_load_n(&sys[offsetof(SystemInfoRecord, dzoom_mode)], __ATOMIC_ACQUIRE) != 1 &&
       __atomic_load_n(&sys[offsetof(SystemInfoRecord, dzoom_mode)], __ATOMIC_ACQUIRE) != 8) ||
      Withhold()) {
    return;
  }
  const size_t pos = offsetof(SystemInfoRecord, dzoom_position);
  printf("isp_sim: digital zoom re-apply %u\n", unsigned(sys[pos] | sys[pos + 1] << 8));
  fflush(stdout);
  SetByte(sys, offsetof(SystemInfoRecord, dzoom_pending), 0);
}

void *Triggers(void *) {
  uint8_t *stats = nullptr;
  uint8_t *sys = nullptr;
  uint32_t counter = 0;
  struct {
    long type;
    uint32_t code;
  } msg = {MSGTYPE_ISP_TRIGGER, CM_TRIGGER_3A};
  while (!g_exit) {
    Nap(g_period_ms);
    // The image processor streams its statistics once the control process is up.
    if (sys == nullptr) sys = Segment(SHMKEY_SYSTEM, sizeof(SystemInfoRecord));
    if (sys == nullptr ||
        __atomic_load_n(&sys[offsetof(SystemInfoRecord, system_ready)], __ATOMIC_ACQUIRE) == 0) {
      continue;
    }
    DigitalZoomReapply(sys);
    if (stats == nullptr) stats = Segment(SHMKEY_AF_FV, CM_3A_SEGMENT_SIZE);
    if (stats != nullptr) {
      ++counter;
      for (uint32_t i = 2; i < CM_TX_ZOOM_SPEED; ++i) stats[i] = uint8_t(counter + i);
    }
    const int id = OrvaneMsgId(MSGKEY_ISP);
    if (id >= 0) msgsnd(id, &msg, sizeof msg.code, IPC_NOWAIT);
  }
  return nullptr;
}

void ZoomControl(const uint8_t *req) {
  uint8_t *sys = Segment(SHMKEY_SYSTEM, sizeof(SystemInfoRecord));
  uint8_t *lm = Segment(SHMKEY_LAST_MEMORY, sizeof(LastMemRecord));
  const uint32_t target = Get32(req + 8), speed = Get32(req + 12), focus = Get32(req + 16),
                 mode = Get32(req + 20);
  printf("isp_sim: request 56 target=%u speed=%u focus=%u mode=%u\n", target, speed, focus, mode);
  fflush(stdout);
  if (sys != nullptr) {
    SetByte(sys, offsetof(SystemInfoRecord, zoom_req_target), uint8_t(target));
    SetByte(sys, offsetof(SystemInfoRecord, zoom_req_target) + 1, uint8_t(target >> 8));
    if ((speed & 0x80) != 0) {
      SetByte(sys, offsetof(SystemInfoRecord, focus_req_target), uint8_t(focus));
      SetByte(sys, offsetof(SystemInfoRecord, focus_req_target) + 1, uint8_t(focus >> 8));
      SetByte(sys, offsetof(SystemInfoRecord, focus_req), 128);
    }
    uint8_t s = uint8_t(speed & 0x7F);
    if (s == ISP_ZOOM_SPEED_DEFAULT && lm != nullptr) {
      s = lm[offsetof(LastMemRecord, zoom_speed)];
      if (s > 7) s = 7;
    }
    if (mode != ISP_ZOOM_RAW_SPEED) SetByte(sys, offsetof(SystemInfoRecord, zoom_req_speed), s);
    SetByte(sys, offsetof(SystemInfoRecord, dzoom_pending), 0);
  }
  if (sys != nullptr) shmdt(sys);
  if (lm != nullptr) shmdt(lm);
  if (mode == ISP_ZOOM_RAW_SPEED || Withhold()) return;
  OrvaneMsgSnd(MSGKEY_ISP, MSGTYPE_ISP_CMD_ANSWER, req, MSGSIZE_ISP);
}

// Sends an answer as planned: normal, short (garbled), late (from its own thread) or not at all.
void Answer(bool inquiry, uint16_t code, long type, const void *data, size_t size) {
  const IspAnswerPlan plan = IspState_Plan(inquiry, code);
  if (plan.kind == IspAnswerKind::kWithhold || Withhold()) return;
  if (plan.kind == IspAnswerKind::kGarble) {
    OrvaneMsgSnd(MSGKEY_ISP, type, data, 20);
    return;
  }
  if (plan.kind == IspAnswerKind::kLate) {
    struct Late {
      long type;
      size_t size;
      int ms;
      unsigned code;
      uint8_t bytes[MSGSIZE_ISP];
    };
    auto *late = new Late{type, size, plan.late_ms, code, {}};
    memcpy(late->bytes, data, size);
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *arg) -> void * {
          auto *l = static_cast<Late *>(arg);
          Nap(l->ms);
          OrvaneMsgSnd(MSGKEY_ISP, l->type, l->bytes, uint32_t(l->size));
          printf("isp_sim: late answer of %u sent\n", l->code);
          fflush(stdout);
          delete l;
          return nullptr;
        },
        late);
    pthread_detach(t);
    return;
  }
  OrvaneMsgSnd(MSGKEY_ISP, type, data, uint32_t(size));
}

// A command of channel 1 or 2: recorded and logged ("isp_sim: ch1 10=15 [0 15 0 0]"), answered
// with the request itself when the code is an acknowledged one.
void Command(int channel, const uint8_t *req) {
  const uint16_t code = uint16_t(req[0] | req[1] << 8);
  const bool answered = IspState_Command(channel, req);
  printf("isp_sim: ch%d %u=%u [%u %u %u %u] b3=%u\n", channel, code, Get32(req + 8), Get32(req + 4),
         Get32(req + 8), Get32(req + 12), Get32(req + 16), req[3]);
  fflush(stdout);
  if (!answered) return;
  Answer(false, code, channel == 1 ? MSGTYPE_ISP_CMD_ANSWER : MSGTYPE_ISP_CMD2_ANSWER, req,
         MSGSIZE_ISP);
}

void *Requests(void *) {
  uint8_t req[MSGSIZE_ISP];
  while (!g_exit) {
    if (OrvaneMsgGet_Serve(MSGKEY_ISP, MSGTYPE_ISP_CMD, req, sizeof req) != 1) {
      Nap(1);
      continue;
    }
    const uint16_t code = uint16_t(req[0] | req[1] << 8);
    if (req[ISP_INQ_KIND] == KIND_INQUIRY) {
      printf("isp_sim: inquiry %u source %u\n", code, req[ISP_INQ_SOURCE]);
      fflush(stdout);
      uint8_t answer[MSGSIZE_ISP_INQ_ANSWER];
      IspState_Inquiry(req, answer);
      Answer(true, code, MSGTYPE_ISP_INQ_ANSWER, answer, sizeof answer);
    } else if (code == ISP_REQ_ZOOM_CONTROL) {
      ZoomControl(req);
    } else if (code == kReqPanoDZoom || code == kReqTrackingDistance) {
      // Tracking settings: the words at 4..24 are logged, the request answered.
      printf("isp_sim: request %u kind %u words %u %u %u %u %u %u\n", code, req[3], Get32(req + 4),
             Get32(req + 8), Get32(req + 12), Get32(req + 16), Get32(req + 20), Get32(req + 24));
      fflush(stdout);
      if (!Withhold()) OrvaneMsgSnd(MSGKEY_ISP, MSGTYPE_ISP_CMD_ANSWER, req, MSGSIZE_ISP);
    } else {
      Command(1, req);
    }
  }
  return nullptr;
}

// The second command channel (type 5, answers type 6).
void *Requests2(void *) {
  uint8_t req[MSGSIZE_ISP];
  while (!g_exit) {
    if (OrvaneMsgGet_Serve(MSGKEY_ISP, MSGTYPE_ISP_CMD2, req, sizeof req) != 1) {
      Nap(1);
      continue;
    }
    Command(2, req);
  }
  return nullptr;
}

void *Menu(void *) {
  FuncCmdMsg req;
  while (!g_exit) {
    if (OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &req, sizeof req) != 1) {
      Nap(1);
      continue;
    }
    printf("isp_sim: menu class %u op %u args %02X %02X %02X %02X\n", req.func_id, req.param[0],
           req.param[1], req.param[2], req.param[3], req.param[4]);
    fflush(stdout);
    // Overlay texts (operations '6', '7', '9', ':'): the 15 characters from byte 15.
    const uint8_t op = req.param[0];
    if (req.func_id == OSD_CLASS_MENU && (op == '6' || op == '7' || op == '9' || op == ':')) {
      printf("isp_sim: overlay '%c' text \"%.15s\"\n", op,
             reinterpret_cast<const char *>(req.param + 1));
      fflush(stdout);
    }
    if (req.func_id != OSD_CLASS_MENU || Withhold()) continue;
    IspMenu_Operate(req.param[0]);
    FuncAckMsg answer;
    memset(&answer, 0, sizeof answer);
    answer.reply = REPLY_COMPLETION;
    OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &answer, sizeof answer);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--period-ms") == 0) g_period_ms = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--mode-file") == 0) g_mode_file = argv[i + 1];
    if (strcmp(argv[i], "--control-file") == 0) IspState_SetControlFile(argv[i + 1]);
    if (strcmp(argv[i], "--scene-feed") == 0 && strcmp(argv[i + 1], "on") == 0) {
      SceneFeedEnable();
    }
  }
  IspState_Publish();
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  OrvaneMsgCreate(MSGKEY_ISP);
  OrvaneMsgCreate(MSGKEY_CONTROL);
  pthread_t t[4];
  pthread_create(&t[0], nullptr, Triggers, nullptr);
  pthread_create(&t[1], nullptr, Requests, nullptr);
  pthread_create(&t[2], nullptr, Menu, nullptr);
  pthread_create(&t[3], nullptr, Requests2, nullptr);
  printf("isp_sim: running\n");
  fflush(stdout);
  while (!g_exit) Nap(100);
  return 0;
}
