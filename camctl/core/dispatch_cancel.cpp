// Cancel (FuncId 31) and clear-all (FuncId 30), performed by the main thread.
#include <string.h>

#include "dispatch.h"
#include "dispatch_reply.h"
#include "handler_contract.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace {

// A busy command of this FuncId on socket index 0 cannot be cancelled.
constexpr uint16_t FUNC_POWER = 45;
constexpr uint8_t CM_CANCEL_BUFFER1 = 33;
constexpr uint8_t CM_CANCEL_BUFFER2 = 34;

// A request to the camera-module bridge about all commands rather than one socket.
void send_cm_request(uint16_t link_cmd, uint8_t param0) {
  CmdSlot req;
  memset(&req, 0, sizeof req);
  // The report receiver stores reports carrying this socket as the shared inquiry answer, not as a
  // slot state.
  req.socket = CM_REPORT_INQUIRY_SOCKET;
  req.cmd.link_cmd = link_cmd;
  req.cmd.param[0] = param0;
  // Failure is only logged; the caller's other steps still run.
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, &req, MSGSIZE_CMD_SLOT) != 1) {
    CAM_ERROR("camera-module request %u failed", static_cast<unsigned>(link_cmd));
  }
}

void reply(const FuncCmdMsg &rec, uint8_t socket, uint8_t code) {
  Dispatch_Reply(rec, ReplyKind::kAcknowledge, socket, code);
}

}  // namespace

void Dispatch_Cancel(const FuncCmdMsg *record) {
  const FuncCmdMsg &rec = *record;
  const uint8_t named = rec.param[0];
  // Param byte 0 names the socket from 1: 2 gives index 1, while 0 or 3 gets a syntax error on
  // socket 0.
  if (named != 1 && named != 2) {
    reply(rec, 0, REPLY_SYNTAX_ERROR);
    return;
  }
  const uint8_t index = static_cast<uint8_t>(named - 1);
  if (rec.source != SRC_SERIAL_VISCA && rec.source != SRC_VISCA_IP) {
    // Only the VISCA sources cancel; anything else is refused and changes no slot.
    reply(rec, index, REPLY_NOT_EXECUTABLE);
    return;
  }
  int count = 0;
  CmdSlot *slot = &Dispatch_SourceSlots(rec.source, &count)[index];
  if (SlotGet(slot, SLOT_CANCEL) != 0) {
    reply(rec, index, REPLY_NOT_EXECUTABLE);
    return;
  }
  if (index == 0 && SlotGet(slot, SLOT_BUSY) != 0 && SlotGet16(slot, SLOT_FUNC_ID) == FUNC_POWER) {
    reply(rec, index, REPLY_NOT_EXECUTABLE);
    return;
  }
  if (SlotGet(slot, SLOT_BUSY) == 0) {
    reply(rec, index, REPLY_NO_SOCKET);
    return;
  }
  // Marked before the state flag is posted below, so a task woken by that post already sees the
  // cancel.
  SlotSet(slot, SLOT_CANCEL, 1);
  uint8_t cm_state = SlotGet(slot, SLOT_CM_STATE);
  if (cm_state != 0) {
    // State 2 cancels buffer 2; any other nonzero state cancels buffer 1.
    send_cm_request(CM_LINK_CANCEL, cm_state == 2 ? CM_CANCEL_BUFFER2 : CM_CANCEL_BUFFER1);
  }
  if (SysInfoGet(SYSINFO_OFF(dzoom_pending)) == 1) SysInfoSet(SYSINFO_OFF(dzoom_pending), 0);
  if (SlotGet(slot, SLOT_PT_BUSY) != 0) SysInfoOr(SYSINFO_OFF(pt_bits), SYSINFO_PT_STOP_REQ);
  // One cancel bit per socket: index 1 posts bit STATE_BIT_CANCEL_BASE + 1.
  OSFlagPost(&function_table_state_hdl, 1u << (STATE_BIT_CANCEL_BASE + index), 0);
  reply(rec, index, REPLY_NONE);
}

void Dispatch_ClearAll(const FuncCmdMsg *record) {
  // Unlike a cancel, this ignores source and params: the pan/tilt stop is unconditional and every
  // socket is marked clear, busy or not.
  send_cm_request(CM_LINK_CLEAR, 0);
  if (SysInfoGet(SYSINFO_OFF(dzoom_pending)) == 1) SysInfoSet(SYSINFO_OFF(dzoom_pending), 0);
  SysInfoOr(SYSINFO_OFF(pt_bits), SYSINFO_PT_STOP_REQ);
  if (SysInfoGet(SYSINFO_OFF(preset_recall)) == 1) SetRecallInterrupt(1);
  for (int k = 0; k < SOCKET_COUNT; ++k) SlotSet(pSocketArray[k], SLOT_CLEAR, 1);
  OSFlagPost(&function_table_state_hdl, STATE_MASK_CM_COMPLETION, 0);
  // Broadcast and addressed clears get different reply codes.
  reply(*record, 0,
        record->address == VISCA_BROADCAST_ADDRESS ? REPLY_CLEAR_BROADCAST : REPLY_CLEAR_ADDRESSED);
}
