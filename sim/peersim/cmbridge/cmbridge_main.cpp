// cmbridge_sim: stand-in for the camera-module bridge.
//
//   cmbridge_sim [--serial PATH] [--mode-file PATH]
//
// Takes camctl's camera-module requests off the control queue 0x12345678 (type 3 commands,
// type 4 inquiries, 64-byte CmdSlot bodies), turns link code N into row N of the VISCA command
// (or inquiry) table with address 0x81 and the wildcard bytes filled in order from record
// offset 14 on, and sends it over the camera module's serial line (devsim's serial socket, one
// VISCA message per packet, default /tmp/cammod_serial.sock). One reader takes every reply of the
// module and reports to camctl on 0x45678921: kind 1 (buffer y) for 90 4y FF, kind 2 for 90 5y FF
// and for a refusal (90 6y ..), the inquiry answer whole with socket 127 and its length at
// byte 8. Control requests (slot byte 4 = 127: clear, cancel) reach the module without a report
// of their own.
//
// Mode file (read at every request, one word): "normal", "silent" (nothing forwarded or
// reported), "late" (reports 1500 ms late), "refuse" (every command refused: kind 2 only),
// "oversized" (inquiry answers report a length of 40). Every request is logged.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/cmd_record.h"
#include "runtime/msgq.h"
#include "visca_tables.h"

namespace {

constexpr uint32_t kReportSize = 48;
constexpr uint8_t kInquirySocket = 127;
constexpr int kLateMs = 1500;
constexpr int kConnectTries = 100;
constexpr int kConnectPauseMs = 50;
constexpr int kOversizedLength = 40;

std::string g_serial = "/tmp/cammod_serial.sock";
std::string g_mode_file;
constexpr int kReplyWaitMs = 200;  // the module's first reply to a message

struct Owner {
  bool used = false;
  uint8_t source = 0;
  uint8_t socket = 0;
};

// The exchange in progress (one at a time) and the commands in the module's buffers.
enum class Exchange { kNone, kCommand, kControl, kInquiry };
std::mutex g_mutex;
std::mutex g_send_mutex;  // one exchange at a time
std::condition_variable g_replied;
Exchange g_exchange = Exchange::kNone;
Owner g_current;
bool g_got_reply = false;
bool g_oversized = false;
Owner g_buffers[2];  // module buffer 1, 2 -> the command that occupies it
int g_fd = -1;

void Nap(int ms) {
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string Mode() {
  if (g_mode_file.empty()) return "normal";
  FILE *f = fopen(g_mode_file.c_str(), "r");
  if (f == nullptr) return "normal";
  char word[32] = {};
  const int n = fscanf(f, "%31s", word);
  fclose(f);
  return n == 1 ? word : "normal";
}

// The row's message with address 0x81 and the wildcards filled from the parameters.
std::vector<uint8_t> Message(const ViscaPattern &p, const uint8_t *params) {
  std::vector<uint8_t> m(p.bytes, p.bytes + p.length);
  m[0] = 0x81;
  int next = 0;
  for (int i = 1; i + 1 < p.length; ++i) {
    if (m[i] == 0xFF && next < 16) m[i] = params[next++];
  }
  return m;
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", g_serial.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one message as the exchange of the given kind and waits (bounded) for the module's
// first reply; the reader reports.
void ToModule(const std::vector<uint8_t> &m, Exchange kind, const Owner &owner) {
  std::lock_guard<std::mutex> one(g_send_mutex);
  std::unique_lock<std::mutex> lock(g_mutex);
  g_exchange = kind;
  g_current = owner;
  g_got_reply = false;
  g_oversized = Mode() == "oversized";
  if (g_fd < 0 || send(g_fd, m.data(), m.size(), MSG_NOSIGNAL) != ssize_t(m.size())) {
    printf("cmbridge_sim: serial line not reachable\n");
    fflush(stdout);
  } else {
    g_replied.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs), [] { return g_got_reply; });
  }
  g_exchange = Exchange::kNone;
}

void Report(uint8_t source, uint8_t socket, uint8_t value, uint8_t kind) {
  uint8_t r[kReportSize] = {};
  r[0] = source;
  r[4] = socket;
  r[5] = value;
  r[7] = kind;
  if (Mode() == "late") Nap(kLateMs);
  OrvaneMsgSnd(MSGKEY_CM_REPORT, long(socket) * 256 + 1, r, sizeof r);
}

// Every reply of the module, in order: reports for the commands it concerns.
void OnReply(const std::vector<uint8_t> &r) {
  if (r.size() < 3 || r[0] != 0x90) return;
  const uint8_t kind = r[1] & 0xF0, y = r[1] & 0x0F;
  const bool buffer = y >= 1 && y <= 2;
  std::unique_lock<std::mutex> lock(g_mutex);
  const Exchange ex = g_exchange;
  // Whether this is the reply the waiting exchange expects (a completion of an earlier command
  // may arrive in between).
  bool answers = false;
  switch (ex) {
    case Exchange::kCommand:
      answers = (kind == 0x40 && buffer) || (kind == 0x60 && y == 0);
      break;
    case Exchange::kInquiry:
      answers = (kind == 0x50 || kind == 0x60) && y == 0;
      break;
    case Exchange::kControl:
      answers = (kind == 0x50 && y == 0) || kind == 0x60;
      break;
    case Exchange::kNone:
      break;
  }
  const bool first = answers && !g_got_reply;
  if (first) {
    g_got_reply = true;
    g_replied.notify_all();
  }
  if (ex == Exchange::kInquiry && first && kind == 0x50 && y == 0) {
    uint8_t report[kReportSize] = {};
    report[4] = kInquirySocket;
    const size_t n = r.size() < kReportSize - 9 ? r.size() : kReportSize - 9;
    report[8] = g_oversized ? kOversizedLength : uint8_t(n);
    memcpy(report + 9, r.data(), n);
    lock.unlock();
    if (Mode() == "late") Nap(kLateMs);
    OrvaneMsgSnd(MSGKEY_CM_REPORT, long(kInquirySocket) * 256 + 1, report, sizeof report);
    return;
  }
  if (kind == 0x40 && buffer && ex == Exchange::kCommand && first) {
    g_buffers[y - 1] = g_current;
    const Owner o = g_current;
    lock.unlock();
    Report(o.source, o.socket, y, 1);
    return;
  }
  if (kind == 0x50 || kind == 0x60) {
    Owner o{};
    if (buffer && g_buffers[y - 1].used) {
      o = g_buffers[y - 1];
      g_buffers[y - 1].used = false;
    } else if (ex == Exchange::kCommand && first) {
      o = g_current;  // refused without a buffer
    }
    lock.unlock();
    if (o.used) Report(o.source, o.socket, y, 2);
  }
}

void *Reader(void *) {
  uint8_t packet[64];
  for (;;) {
    const ssize_t n = recv(g_fd, packet, sizeof packet, 0);
    if (n <= 0) {
      printf("cmbridge_sim: serial line closed\n");
      fflush(stdout);
      return nullptr;
    }
    OnReply(std::vector<uint8_t>(packet, packet + n));
  }
}

void *Commands(void *) {
  CmdSlot slot;
  for (;;) {
    if (OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, &slot, sizeof slot) != 1) {
      Nap(1);
      continue;
    }
    const uint16_t code = slot.cmd.link_cmd;
    const std::string mode = Mode();
    printf("cmbridge_sim: command %u source %u socket %u mode %s params %02X %02X\n", code,
           slot.cmd.source, slot.socket, mode.c_str(), slot.cmd.param[0], slot.cmd.param[1]);
    fflush(stdout);
    if (mode == "silent" || code >= CAM_TABLE_ROWS) continue;
    if (mode == "refuse" && slot.socket != kInquirySocket) {
      Report(slot.cmd.source, slot.socket, 0, 2);
      continue;
    }
    const std::vector<uint8_t> m = Message(CAM_TABLE[code].pattern, slot.cmd.param);
    if (slot.socket == kInquirySocket) {  // control request: no report of its own
      ToModule(m, Exchange::kControl, Owner{});
      if (code == CAM_ROW_IF_CLEAR) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_buffers[0].used = g_buffers[1].used = false;
      }
      continue;
    }
    ToModule(m, Exchange::kCommand, Owner{true, slot.cmd.source, slot.socket});
  }
  return nullptr;
}

void *Inquiries(void *) {
  CmdSlot slot;
  for (;;) {
    if (OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, &slot, sizeof slot) != 1) {
      Nap(1);
      continue;
    }
    const uint16_t code = slot.cmd.link_cmd;
    const std::string mode = Mode();
    printf("cmbridge_sim: inquiry %u mode %s\n", code, mode.c_str());
    fflush(stdout);
    if (mode == "silent" || code >= CAM_INQ_TABLE_ROWS) continue;
    ToModule(Message(CAM_INQ_TABLE[code].pattern, slot.cmd.param), Exchange::kInquiry, Owner{});
  }
  return nullptr;
}

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--serial") == 0) g_serial = argv[i + 1];
    if (strcmp(argv[i], "--mode-file") == 0) g_mode_file = argv[i + 1];
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  OrvaneMsgCreate(MSGKEY_CONTROL);
  OrvaneMsgCreate(MSGKEY_CM_REPORT);
  for (int i = 0; i < kConnectTries && g_fd < 0 && !g_exit; ++i) {
    g_fd = Connect();
    if (g_fd < 0) Nap(kConnectPauseMs);
  }
  if (g_fd < 0) {
    fprintf(stderr, "cmbridge_sim: no serial line at %s\n", g_serial.c_str());
    return 1;
  }
  pthread_t t1, t2, t3;
  pthread_create(&t3, nullptr, Reader, nullptr);
  pthread_create(&t1, nullptr, Commands, nullptr);
  pthread_create(&t2, nullptr, Inquiries, nullptr);
  printf("cmbridge_sim: running\n");
  fflush(stdout);
  while (!g_exit) Nap(100);
  return 0;
}
