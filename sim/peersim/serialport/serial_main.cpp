// serial_sim: stand-in for the serial-port process's share of the control queue (0x12345678):
// takes the serial register settings (type 14, 52 bytes) camctl sends it and records each on its
// standard output (the sandbox log) as
//   serial_sim: type 14 func_id=F byte14=V
//
//   serial_sim
//
// Ends with status 0 on SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "runtime/cmd_record.h"
#include "runtime/msgq.h"

namespace {

constexpr uint32_t kSliceMs = 200;  // how often the stop flag is looked at

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

}  // namespace

int main() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (OrvaneMsgCreate(MSGKEY_CONTROL) != 1) {
    printf("serial_sim: control queue not available\n");
    return 1;
  }
  printf("serial_sim: ready\n");
  fflush(stdout);
  while (!g_exit) {
    FuncCmdMsg msg;
    if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, &msg, sizeof msg, kSliceMs) !=
        1) {
      continue;
    }
    printf("serial_sim: type 14 func_id=%u byte14=%u\n", static_cast<unsigned>(msg.func_id),
           static_cast<unsigned>(msg.param[0]));
    fflush(stdout);
  }
  printf("serial_sim: stopped\n");
  return 0;
}
