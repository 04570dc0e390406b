// The least camctl can do for visca_netd, for the latency comparison: it creates the control
// queue and shared records, marks the system ready, acknowledges and completes every command at
// once and answers the power inquiry "on". Runs until SIGINT.
#include <signal.h>
#include <stdio.h>

#include "netd_harness.h"
#include "runtime/os.h"

int main() {
  InitEnv();
  netd_test::CamctlStandIn camctl;
  if (camctl.Setup() != 0) {
    fprintf(stderr, "stand-in set-up failed\n");
    return 1;
  }
  printf("stand-in ready\n");
  fflush(stdout);
  while (GetExitProecssFlg() != 1) {
    FuncCmdMsg cmd;
    if (!camctl.NextCmd(&cmd, 500)) continue;
    if (cmd.kind == KIND_INQUIRY) {
      camctl.Answer(cmd, netd_test::HexBytes("90 50 02 FF"), 4);
    } else {
      camctl.Status(cmd, 0, REPLY_ACK);
      camctl.Status(cmd, 0, REPLY_COMPLETION);
    }
  }
  return 0;
}
