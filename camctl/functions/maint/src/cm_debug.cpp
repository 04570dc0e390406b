// The camera-module debug command (FuncId 76): the command's twelve parameter bytes go to the
// camera module through its bridge, and the command completes when the module reports its
// completion (a silent module fails it after the module command budget).
#include "cm_link.h"
#include "handler_contract.h"
#include "maint/maint.h"

void CAM_Debug_Command(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  SendCMCmd(slot, CM_LINK_DEBUG_CMD);
}
