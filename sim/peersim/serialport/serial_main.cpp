// serial_sim: stand-in for the serial-port process. It takes what the camera sends it:
//   - the identity and protocol settings camctl sends on the control queue (0x12345678, type 14,
//     52 bytes, no reply): kind 0 register value, 1 VISCA address, 2 Pelco-D address, 3 AES start;
//   - the pass-through requests visca_netd posts on the VISCA reply queue (0x14785236, types 247
//     and 254, 80 bytes).
// Unread, either would fill its queue and stall the sender. Each message is recorded with its
// monotonic stamp; the log on standard output (the sandbox log) has one line per message:
//   serial_sim: type 14 func_id=F byte14=V
//   serial_sim: type 247|254 (80 bytes)
// The AES start carries key material: only the records on the control socket hold its bytes,
// the log line never does.
//
//   serial_sim [--control /tmp/serial_sim.sock]
//
// Control socket (one line per connection; the answer, then the socket closes):
//   records [FROM]   "ok N" and the records from index FROM on, one a line:
//                    "AT_MS settings kind=F bytes=B14 .. B29" (bytes 14..29 of the message)
//                    "AT_MS passthru type=T bytes=B0 .. B79"
// Ends with status 0 on SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>

#include "peer_log.h"
#include "peer_standin.h"
#include "runtime/cmd_record.h"
#include "runtime/msgq.h"

namespace {

constexpr char kDefaultControl[] = "/tmp/serial_sim.sock";
constexpr int kSliceMs = 20;

PeerLog g_log;

std::string Handle(const std::string &line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "records") {
    size_t from = 0;
    in >> from;
    return g_log.Dump(from);
  }
  return "err unknown command\n";
}

void ServeSettings() {
  FuncCmdMsg msg;
  while (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, &msg, sizeof msg) == 1) {
    g_log.Add("settings kind=" + std::to_string(msg.func_id) +
              " bytes=" + PeerHex(msg.param, sizeof msg.param));
    printf("serial_sim: type 14 func_id=%u byte14=%u\n", static_cast<unsigned>(msg.func_id),
           static_cast<unsigned>(msg.param[0]));
    fflush(stdout);
  }
}

void ServePassThrough() {
  for (long type : {MSGTYPE_VREPLY_PASSTHRU, MSGTYPE_VREPLY_SERIAL}) {
    uint8_t rec[MSGSIZE_VISCA_REPLY];
    while (OrvaneMsgGet_NonBlocking(MSGKEY_VISCA_REPLY, type, rec, sizeof rec) == 1) {
      g_log.Add("passthru type=" + std::to_string(type) + " bytes=" + PeerHex(rec, sizeof rec));
      printf("serial_sim: type %ld (%u bytes)\n", type, static_cast<unsigned>(sizeof rec));
      fflush(stdout);
    }
  }
}

bool Setup() {
  if (OrvaneMsgCreate(MSGKEY_CONTROL) == 1 && OrvaneMsgCreate(MSGKEY_VISCA_REPLY) == 1) return true;
  printf("serial_sim: queues not available\n");
  return false;
}

void Idle() {
  ServeSettings();
  ServePassThrough();
}

}  // namespace

int main(int argc, char **argv) {
  const PeerStandin standin{"serial_sim", kDefaultControl, kSliceMs, Setup, Handle, Idle};
  return PeerStandinMain(argc, argv, standin);
}
