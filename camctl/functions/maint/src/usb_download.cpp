// USB download mode (FuncId 422): the boot-loader variable that makes the next start enter the
// download mode of the PC flasher (1) or start normally (0), then a restart.
#include <stdio.h>

#include "handler_contract.h"
#include "maint/maint.h"
#include "runtime/os.h"

namespace {

constexpr uint32_t kSettleMs = 1000;

}  // namespace

void FUNC_USB_DownloadMode(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const char *value = (slot->cmd.param[0] & 1) != 0 ? "1" : "0";
  printf("/etc/fw_setenv ota_upgrade_status %s\n", value);
  fflush(stdout);
  const char *const setenv_argv[] = {"/etc/fw_setenv", "ota_upgrade_status", value, nullptr};
  system_cmd(setenv_argv);
  OS_msleep(kSettleMs);
  const char *const sync_argv[] = {"sync", nullptr};
  system_cmd(sync_argv);
  printf("reboot\n");
  fflush(stdout);
  const char *const reboot_argv[] = {"reboot", nullptr};
  system_cmd(reboot_argv);
}
