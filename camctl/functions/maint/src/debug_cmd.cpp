// The debug command (FuncId 233): camera-module pass-through requests, the telnet service
// restart and the console output switch.
#include "board/gpio.h"
#include "dispatch_reply.h"
#include "handler_contract.h"
#include "maint/maint.h"
#include "passthrough.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace {

constexpr uint8_t kLocalFunctions = 15;
constexpr uint8_t kTelnetRestart = 1;
constexpr uint8_t kConsoleOn = 2;
constexpr uint8_t kConsoleOff = 3;
constexpr char kConsoleScript[] = "/usr/orvane/console_output.sh";

}  // namespace

void Maint_SendPassThrough(const CmdSlot *slot, uint8_t code) {
  Dispatch_Reply(slot->cmd, ReplyKind::kAcknowledge, SlotGet(slot, SLOT_SOCKET), code);
}

void vFunTb_DebugCmd(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t p0 = slot->cmd.param[0];
  const uint8_t p1 = slot->cmd.param[1];
  if (p0 != kLocalFunctions) {
    // The completion of the 0, 1 form (code 8, byte 1 = 255) is chosen by the socket task.
    Maint_SendPassThrough(slot, p0 == 0 && p1 == 1 ? REPLY_PASSTHRU_B : REPLY_PASSTHRU_A);
    return;
  }
  if (p1 == kTelnetRestart) {
    // busybox telnetd puts itself in the background: no "&" needed.
    const char *const stop[] = {"pkill", "-f", "telnetd", nullptr};
    const char *const start[] = {"busybox", "telnetd", nullptr};
    system_cmd(stop);
    system_cmd(start);
  } else if (p1 == kConsoleOn || p1 == kConsoleOff) {
    const char *const console[] = {kConsoleScript, p1 == kConsoleOn ? "1" : "0", nullptr};
    system_cmd(console);
  }
}

// The camera-module boot-loader restart (FuncId 234).
void vFunTb_CM_Download(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  gpio_set_m343_download_mode();
  SysInfoSet(SYSINFO_OFF(module_busy), 1);
  Maint_SendPassThrough(slot, REPLY_PASSTHRU_A);
}
