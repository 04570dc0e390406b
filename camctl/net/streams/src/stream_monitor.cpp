// The stream monitor thread, the stream command queues, the text overlay and the streaming
// state asked by the privacy mode.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <memory>

#include "camctl_locks.h"
#include "net/json_settings.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "stream_internal.h"
#include "sysinfo_access.h"

// One queue id per stream, filled by stream_ipc_create. It stays -1 until then, and
// Stream_ForceIFrame counts -1 as a failed send.
int g_stream_queue_ids[3] = {-1, -1, -1};

namespace {

constexpr const char *kOverlayRequestFile = "/tmp/en_updateoverlay";
constexpr const char *kEthCarrier = "/sys/class/net/eth0/carrier";
constexpr uint32_t kMonitorTickMs = 1000;

// Atomic because it is set from outside and read on the monitor thread. It stays null until
// Stream_SetMenuSender runs, and update_stream_overlay drops its operations while it is null.
std::atomic<StreamMenuSender> g_menu_sender{nullptr};
ThreadRecord g_monitor_thread{};

}  // namespace

void stream_ipc_create() {
  for (int i = 0; i < 3; ++i) {
    // IPC_CREAT opens the queue already under this key or makes a new one. A failure leaves -1 in
    // the slot.
    g_stream_queue_ids[i] = msgget(static_cast<key_t>(STREAM_QUEUE_KEYS[i]), 0666 | IPC_CREAT);
    if (g_stream_queue_ids[i] < 0) printf("msgget ceate failed(%s,%d)\n", __FILE__, __LINE__);
  }
}

// Needs room for 6 operations: two sides, each one mode operation plus two text halves. Each side
// always emits its mode operation, and only mode 2 adds the halves. For example, left "2" and
// right "1" give 4 operations: 5, 6, 7, 8. A null document still emits both mode operations.
int Stream_OverlayOps(const char *document, OverlayOp *ops) {
  struct Side {
    const char *mode_key, *text_key;
    char mode_op, first_op, second_op;
  } sides[2] = {{"overlaytlselindex", "overlaytltext", '5', '6', '7'},
                {"overlaytrselindex", "overlaytrtext", '8', '9', ':'}};
  int n = 0;
  for (const Side &s : sides) {
    char mode[JSON_VALUE_BUF_SIZE] = "";
    char text[JSON_VALUE_BUF_SIZE] = "";
    if (document != nullptr) {
      orvs_cjsoninqitem(document, s.mode_key, mode);
      orvs_cjsoninqitem(document, s.text_key, text);
    }
    char padded[OVERLAY_TEXT_LEN + 1] = {};  // the overlay holds 30 characters
    // The text is cut to OVERLAY_TEXT_LEN and zero-padded, so a short text sends zeros in its
    // second half.
    memcpy(padded, text, strnlen(text, OVERLAY_TEXT_LEN));
    // An absent mode leaves mode[0] at 0, which gives 208 here rather than 2, so no text is sent
    // for that side.
    uint8_t value = static_cast<uint8_t>(mode[0] - '0');
    ops[n] = OverlayOp{s.mode_op, {}, 1};
    ops[n].payload[0] = static_cast<char>(value);
    ++n;
    if (value != 2) continue;
    for (int half = 0; half < 2; ++half) {
      ops[n] = OverlayOp{half == 0 ? s.first_op : s.second_op, {}, OVERLAY_PART_LEN};
      memcpy(ops[n].payload, padded + half * OVERLAY_PART_LEN, OVERLAY_PART_LEN);
      ++n;
    }
  }
  return n;
}

void Stream_SetMenuSender(StreamMenuSender sender) {
  g_menu_sender.store(sender);
}

void update_stream_overlay() {
  std::unique_ptr<char[]> doc(new char[JSON_DOC_BUF_SIZE]);
  Json_ReadIniDocument(doc.get());
  OverlayOp ops[6];
  int n = Stream_OverlayOps(doc.get(), ops);
  StreamMenuSender send = g_menu_sender.load();
  if (send == nullptr) {
    CAM_LOG("overlay: menu link of the image processor not built yet, %d operations not sent", n);
    return;
  }
  // The lock is held for the whole sequence, so other holders cannot interleave their menu
  // operations with it.
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  for (int i = 0; i < n; ++i) {
    if (send(ops[i].code, ops[i].payload, ops[i].length) != 0) {
      CAM_ERROR("overlay: menu operation '%c' not answered", ops[i].code);
      // Operations after the first unanswered one are not sent.
      break;
    }
  }
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
}

// One pass of roughly one second. A restart request is acted on only while power is 1; otherwise
// the flag stays set and is retried on the next pass. A relaunch check runs every
// STREAM_MONITOR_RELAUNCH_TICKS passes.
void Stream_MonitorTick(StreamMonitorState *state) {
  if (gu8Rst_streaming.load() != 0 && SysInfoGet(SYSINFO_OFF(power)) == 1) {
    // The flag is cleared before the restart, so a request raised during it survives to the next
    // pass.
    gu8Rst_streaming.store(0);
    ChangeUpnpOnOff(4);
    Stream_StopAll();
    Stream_StartAll();
  }
  if (Stream_FileExists(kOverlayRequestFile) == 1) {
    // The file is removed before the update, so a request written during the update triggers
    // another one.
    Stream_RemoveFile(kOverlayRequestFile);
    update_stream_overlay();
  }
  ++state->tick;
  Stream_SleepMs(kMonitorTickMs);
  if (state->tick >= STREAM_MONITOR_RELAUNCH_TICKS) {
    state->tick = 0;
    // Every start skips running programs, so this relaunches exactly the ones that died.
    if (Streaming_Kill_Wait_Flag.load() == 1 && SysInfoGet(SYSINFO_OFF(module_busy)) == 0) {
      Stream_StartAll();
    }
  }
}

void *Streaming_MonitorThread(void *) {
  update_stream_overlay();
  OS_msleep(kMonitorTickMs);
  StreamMonitorState state;
  while (GetExitProecssFlg() != 1) Stream_MonitorTick(&state);
  return nullptr;
}

int Stream_StartMonitor() {
  snprintf(g_monitor_thread.name, sizeof g_monitor_thread.name, "Stream_Monitor");
  const int rc = ORVANE_thrCreate(&g_monitor_thread, Streaming_MonitorThread, 50, 0, nullptr);
  // Nobody joins it: it ends by itself once camctl is told to exit.
  if (rc == 0) pthread_detach(g_monitor_thread.handle);
  return rc;
}

// Returns 1 only when eth0's carrier reads 1 and either of the low two bits of stream_state is
// set. An unreadable carrier counts as no link.
uint8_t u8FUNCT_GetIP_StreamRunning() {
  FILE *f = fopen(kEthCarrier, "re");
  int carrier = 0;
  if (f != nullptr) {
    if (fscanf(f, "%d", &carrier) != 1) carrier = 0;
    fclose(f);
  }
  uint8_t state = SysInfoGet(SYSINFO_OFF(stream_state));
  return carrier == 1 && (state & 0x03) != 0 ? 1 : 0;
}
