// The command that clears the error-code log.
#include "system/errcode_clear.h"

#include "board/errcode.h"
#include "handler_contract.h"

void CAM_SYS_ErrorCode_Clear(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  ErrCode_ClearAndPublish();
}
