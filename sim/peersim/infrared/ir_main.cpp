// ir_sim: stand-in for the infrared-remote process. It takes the infrared address settings camctl
// sends it (type 1, 52 bytes, on the infrared queue 0x20221110) and, when a test asks, presses
// remote keys: command records of source 1 (infrared) on the control queue, as the remote's
// receiver would send them. Every setting taken and key sent is recorded with its monotonic
// stamp and logged on standard output (the sandbox log):
//   ir_sim: address func_id=F byte14=A
//   ir_sim: key func_id=F selector=S params=P0 P1 ...
//
//   ir_sim [--control /tmp/ir_sim.sock]
//
// Control socket (one line per connection; the answer, then the socket closes):
//   key FUNC SELECTOR [P0 ... P15]   one key record (decimal FuncId, socket selector, parameter
//                                    bytes) -> "ok AT_MS" (the monotonic time it was sent)
//   records [FROM]                   "ok N" and the records from index FROM on, one a line:
//                                    "AT_MS address func_id=F byte14=A" or "AT_MS key ..."
// Ends with status 0 on SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include "peer_log.h"
#include "peer_standin.h"
#include "runtime/cmd_record.h"
#include "runtime/msgq.h"

namespace {

constexpr char kDefaultControl[] = "/tmp/ir_sim.sock";
constexpr int kSliceMs = 20;
constexpr uint16_t kRemoteAddress = 1;  // the remote's address as its receiver puts it

PeerLog g_log;

std::string Key(std::istringstream &in) {
  long func = -1, selector = -1;
  if (!(in >> func >> selector) || func < 0 || func >= FUNC_ID_COUNT || selector < 0 ||
      selector > 0xFFFF) {
    return "err key FUNC SELECTOR [PARAMS]\n";
  }
  FuncCmdMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.source = SRC_IR;
  msg.kind = KIND_COMMAND;
  msg.ir_socket = static_cast<uint16_t>(selector);
  msg.func_id = static_cast<uint16_t>(func);
  msg.address = kRemoteAddress;
  long p;
  size_t n = 0;
  while (in >> p) {
    if (n >= sizeof msg.param || p < 0 || p > 255) return "err params\n";
    msg.param[n++] = static_cast<uint8_t>(p);
  }
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &msg, sizeof msg) != 1) {
    return "err control queue\n";
  }
  char text[128];
  snprintf(text, sizeof text, "key func_id=%ld selector=%ld params=", func, selector);
  const std::string record = text + PeerHex(msg.param, n);
  const uint64_t at = g_log.Add(record);
  printf("ir_sim: %s\n", record.c_str());
  fflush(stdout);
  return "ok " + std::to_string(at) + "\n";
}

std::string Handle(const std::string &line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "key") return Key(in);
  if (verb == "records") {
    size_t from = 0;
    in >> from;
    return g_log.Dump(from);
  }
  return "err unknown command\n";
}

void ServeSettings() {
  FuncCmdMsg msg;
  while (OrvaneMsgGet_NonBlocking(MSGKEY_IR, MSGTYPE_IR_SET, &msg, sizeof msg) == 1) {
    char text[64];
    snprintf(text, sizeof text, "address func_id=%u byte14=%u", static_cast<unsigned>(msg.func_id),
             static_cast<unsigned>(msg.param[0]));
    g_log.Add(text);
    printf("ir_sim: %s\n", text);
    fflush(stdout);
  }
}

bool Setup() {
  if (OrvaneMsgCreate(MSGKEY_IR) == 1 && OrvaneMsgCreate(MSGKEY_CONTROL) == 1) return true;
  printf("ir_sim: queues not available\n");
  return false;
}

void Idle() {
  ServeSettings();
}

}  // namespace

int main(int argc, char **argv) {
  const PeerStandin standin{"ir_sim", kDefaultControl, kSliceMs, Setup, Handle, Idle};
  return PeerStandinMain(argc, argv, standin);
}
