// ptz_recorder: a double of ptz_motiond for tests that look at what camctl sends the pan/tilt
// head instead of moving it. A test puts it on the sandbox's PATH under the name ptz_motiond (the
// build leaves a copy named so in <build>/sim/peersim/ptz_recorder/as/; camsim's `--bin` with that
// path replaces the real program), and camctl starts it as it starts ptz_motiond.
//
// On the pan/tilt queue (0x20221114) it takes every request (type 1) and
//   - notes it as one line of <run>/ptz_recorder/messages.log (<run> is $CAMSIM_RUN, else /tmp):
//       <monotonic us> code <FuncId> kind <kind> tag <tag> <the 52 bytes in hex>
//     (CLOCK_MONOTONIC, the same clock a test on the host reads);
//   - acknowledges every request that carries a tag (type 2: 130 at bytes 2-3, completion at 7,
//     the tag echoed at 4-5), at once;
//   - answers inquiries (type 3): the position inquiry (64) from the last memory's motor steps as
//     ptz_motiond does, every other one with an empty answer.
// It sets the pan/tilt ready bit (SystemInfoRecord byte 40, bit 0) once it reads the queue. Each
// start adds "<monotonic us> start <pid>" to the same log. SIGINT or SIGTERM ends it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/msgq.h"
#include "runtime/pt_link.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"

namespace {

constexpr uint32_t kSliceMs = 100;        // how often the stop flag is looked at
constexpr uint32_t kAttachRoundMs = 100;  // camctl creates the segments before it starts us
constexpr int kAttachRounds = 100;

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

std::string g_log;

unsigned long long MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000ull +
         static_cast<unsigned long long>(ts.tv_nsec) / 1000ull;
}

// One line, appended with a single write so that a reader never sees half of it.
void Note(const std::string &text) {
  const std::string line = std::to_string(MonotonicUs()) + " " + text + "\n";
  const int fd = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

std::string Hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}

template <typename T>
T *Attach(uint32_t key, uint32_t size) {
  void *address = nullptr;
  for (int round = 0; round < kAttachRounds && !g_exit; ++round) {
    if (IPC_Share_Memory_Create(key, size) == 1 && IPC_Share_Memory_Addr_Get(key, &address) == 1) {
      return static_cast<T *>(address);
    }
    usleep(kAttachRoundMs * 1000);
  }
  printf("ptz_recorder: segment 0x%08X not available\n", key);
  return nullptr;
}

void PutNibbles16(uint8_t *p, uint16_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (12 - 4 * i)) & 0x0F);
}

void Answer(const FuncCmdMsg &rec, const LastMemRecord *lm) {
  FuncAckMsg a;
  memset(&a, 0, sizeof a);
  a.source = rec.source;
  a.kind = rec.kind;
  a.inq_id = rec.func_id;
  PtSetTag(&a, PtTagOf(rec));
  if (rec.func_id == PT_INQ_POSITION) {
    const int32_t pan = lm != nullptr ? __atomic_load_n(&lm->pan_pos, __ATOMIC_ACQUIRE) : 0;
    const int32_t tilt = lm != nullptr ? __atomic_load_n(&lm->tilt_pos, __ATOMIC_ACQUIRE) : 0;
    a.answer[0] = 0x90;
    a.answer[1] = 0x50;
    PutNibbles16(a.answer + 2, static_cast<uint16_t>(static_cast<int16_t>(pan / 10)));
    PutNibbles16(a.answer + 6, static_cast<uint16_t>(static_cast<int16_t>(tilt / 5)));
    a.answer[10] = 0xFF;
    a.reply_len = 11;
  }
  OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_INQ, &a, MSGSIZE_PT_ACK);
}

void Acknowledge(uint16_t tag) {
  FuncAckMsg ack;
  memset(&ack, 0, sizeof ack);
  ack.inq_id = PT_ACK_ID;
  ack.reply = REPLY_COMPLETION;
  PtSetTag(&ack, tag);
  OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK);
}

}  // namespace

int main() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const char *run = getenv("CAMSIM_RUN");
  const std::string dir =
      std::string(run != nullptr && run[0] == '/' ? run : "/tmp") + "/ptz_recorder";
  mkdir(dir.c_str(), 0755);
  g_log = dir + "/messages.log";
  Note("start " + std::to_string(getpid()));

  SystemInfoRecord *si = Attach<SystemInfoRecord>(SHMKEY_SYSTEM, sizeof(SystemInfoRecord));
  const LastMemRecord *lm = Attach<LastMemRecord>(SHMKEY_LAST_MEMORY, sizeof(LastMemRecord));
  if (si == nullptr || OrvaneMsgCreate(MSGKEY_PT) != 1) {
    printf("ptz_recorder: shared records or pan/tilt queue not available\n");
    return 1;
  }
  __atomic_fetch_or(&si->pt_bits, SYSINFO_PT_READY, __ATOMIC_ACQ_REL);
  printf("ptz_recorder: ready, pid %d\n", static_cast<int>(getpid()));

  while (!g_exit) {
    FuncCmdMsg rec;
    if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_CMD, &rec, MSGSIZE_PT_CMD, kSliceMs) != 1) {
      continue;
    }
    const uint16_t tag = PtTagOf(rec);
    Note("code " + std::to_string(rec.func_id) + " kind " + std::to_string(rec.kind) + " tag " +
         std::to_string(tag) + " " + Hex(reinterpret_cast<const uint8_t *>(&rec), sizeof rec));
    if (rec.kind == KIND_INQUIRY) {
      Answer(rec, lm);
    } else if (tag != 0) {
      Acknowledge(tag);
    }
  }
  printf("ptz_recorder: stopped\n");
  return 0;
}
