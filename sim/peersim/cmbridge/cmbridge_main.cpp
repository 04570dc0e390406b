// cmbridge_sim: stand-in for the camera-module bridge.
//
//   cmbridge_sim [--devsim PATH] [--mode-file PATH]
//
// Takes camctl's camera-module requests off the control queue 0x12345678 (type 3 commands,
// type 4 inquiries, 64-byte CmdSlot bodies), turns link code N into row N of the VISCA command
// (or inquiry) table with address 0x81 and the wildcard bytes filled in order from record
// offset 14 on, and sends it to the camera-module model ("spi 0 serial HEX" on devsim's control
// socket). Reports go to camctl on 0x45678921: kind 1 (buffer y) for 90 4y FF, kind 2 for
// 90 5y FF and for a refusal (90 6y ..), the inquiry answer whole with socket 127 and its length
// at byte 8. Control requests (slot byte 4 = 127: clear, cancel) reach the module without a
// report. Completions the module gives later are fetched with "spi 0 serial-poll".
//
// Mode file (read at every request, one word): "normal", "silent" (nothing forwarded or
// reported), "late" (reports 1500 ms late), "refuse" (every command refused: kind 2 only),
// "oversized" (inquiry answers report a length of 40). Every request is logged.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "runtime/cmd_record.h"
#include "runtime/msgq.h"
#include "visca_tables.h"

namespace {

constexpr uint32_t kReportSize = 48;
constexpr uint8_t kInquirySocket = 127;
constexpr int kLateMs = 1500;
constexpr int kPollMs = 20;
constexpr int kOversizedLength = 40;

std::string g_devsim = "/tmp/devsim.sock";
std::string g_mode_file;
std::mutex g_module_mutex;

struct Owner {
  bool used = false;
  uint8_t source = 0;
  uint8_t socket = 0;
};
Owner g_buffers[2];  // module buffer 1, 2 -> the command that occupies it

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

std::string Hex(const uint8_t *b, size_t n) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

std::vector<uint8_t> FromHex(const std::string &h) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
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

// Sends a message to the module; its replies.
std::vector<std::vector<uint8_t>> ToModule(const std::vector<uint8_t> &m, const char *verb) {
  std::string answer;
  std::string cmd = std::string("spi 0 ") + verb + (m.empty() ? "" : " " + Hex(m.data(), m.size()));
  std::vector<std::vector<uint8_t>> replies;
  if (Devsim_Control(g_devsim, cmd, &answer) != 0 || answer.rfind("ok", 0) != 0) return replies;
  std::istringstream in(answer.substr(2));
  std::string word;
  while (in >> word) replies.push_back(FromHex(word));
  return replies;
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

// Replies of the module for a command of (source, socket); nullptr: a control request or a poll,
// whose replies only concern the commands that occupy module buffers.
void HandleReplies(const std::vector<std::vector<uint8_t>> &replies, const Owner *owner) {
  for (const auto &r : replies) {
    if (r.size() < 3 || r[0] != 0x90) continue;
    const uint8_t kind = r[1] & 0xF0, y = r[1] & 0x0F;
    const bool buffer = y >= 1 && y <= 2;
    if (kind == 0x40 && owner != nullptr && buffer) {
      g_buffers[y - 1] = *owner;
      Report(owner->source, owner->socket, y, 1);
    } else if (kind == 0x50 || kind == 0x60) {
      Owner o{};
      if (buffer && g_buffers[y - 1].used) {
        o = g_buffers[y - 1];
        g_buffers[y - 1].used = false;
      } else if (owner != nullptr) {
        o = *owner;
      }
      if (o.used) Report(o.source, o.socket, y, 2);
    }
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
    printf("cmbridge_sim: command %u source %u socket %u mode %s\n", code, slot.cmd.source,
           slot.socket, mode.c_str());
    fflush(stdout);
    if (mode == "silent" || code >= CAM_TABLE_ROWS) continue;
    if (mode == "refuse" && slot.socket != kInquirySocket) {
      Report(slot.cmd.source, slot.socket, 0, 2);
      continue;
    }
    std::vector<uint8_t> m = Message(CAM_TABLE[code].pattern, slot.cmd.param);
    std::lock_guard<std::mutex> lock(g_module_mutex);
    const auto replies = ToModule(m, "serial");
    if (slot.socket == kInquirySocket) {
      HandleReplies(replies, nullptr);  // control request: no report of its own
      if (code == CAM_ROW_IF_CLEAR) g_buffers[0].used = g_buffers[1].used = false;
      continue;
    }
    Owner owner{true, slot.cmd.source, slot.socket};
    HandleReplies(replies, &owner);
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
    std::vector<std::vector<uint8_t>> replies;
    {
      std::lock_guard<std::mutex> lock(g_module_mutex);
      replies = ToModule(Message(CAM_INQ_TABLE[code].pattern, slot.cmd.param), "serial");
    }
    for (const auto &r : replies) {
      if (r.size() < 3 || r[0] != 0x90 || r[1] != 0x50) continue;
      uint8_t report[kReportSize] = {};
      report[4] = kInquirySocket;
      const size_t n = r.size() < kReportSize - 9 ? r.size() : kReportSize - 9;
      report[8] = mode == "oversized" ? kOversizedLength : uint8_t(n);
      memcpy(report + 9, r.data(), n);
      if (mode == "late") Nap(kLateMs);
      OrvaneMsgSnd(MSGKEY_CM_REPORT, long(kInquirySocket) * 256 + 1, report, sizeof report);
    }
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
    if (strcmp(argv[i], "--devsim") == 0) g_devsim = argv[i + 1];
    if (strcmp(argv[i], "--mode-file") == 0) g_mode_file = argv[i + 1];
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  OrvaneMsgCreate(MSGKEY_CONTROL);
  OrvaneMsgCreate(MSGKEY_CM_REPORT);
  pthread_t t1, t2;
  pthread_create(&t1, nullptr, Commands, nullptr);
  pthread_create(&t2, nullptr, Inquiries, nullptr);
  printf("cmbridge_sim: running\n");
  fflush(stdout);
  while (!g_exit) {
    Nap(kPollMs);
    bool waiting = false;
    {
      std::lock_guard<std::mutex> lock(g_module_mutex);
      waiting = g_buffers[0].used || g_buffers[1].used;
      if (waiting) HandleReplies(ToModule({}, "serial-poll"), nullptr);
    }
  }
  return 0;
}
