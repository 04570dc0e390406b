// The pan/tilt motor-current command (FuncId 357): camctl keeps its copy of the four currents
// and stores them in the identity EEPROM on request; every other request goes on to ptz_motiond,
// which programs the motor drivers with it.
#include "handler_contract.h"
#include "maint/maint.h"
#include "ptz/pt_link.h"
#include "runtime/pt_link.h"

void vPT_debug_cmd(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  switch (PT_Current_DebugCommand(slot)) {
    case PT_CURRENT_FORWARD:
      SendPTCmd(slot, PT_CODE_CURRENT);
      break;
    case PT_CURRENT_STORED:
      break;
    case PT_CURRENT_NOT_STORED:
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      break;
  }
}
