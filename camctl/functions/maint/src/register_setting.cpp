// The serial register command (FuncId 219): register 0 (bit 7 ignored) takes a value 0..2,
// which goes to the serial-port process and into the last memory.
#include <string.h>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "maint/maint.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "settings/last_mem_store.h"

namespace {

constexpr uint8_t kSerialRegister = 0;
constexpr uint8_t kMaxSerialValue = 2;

// The value is packed from two nibbles. For example, param[1] = 0x0 and param[2] = 0x2 give 2.
uint8_t Value(const CmdSlot *slot) {
  return static_cast<uint8_t>(((slot->cmd.param[1] & 0x0F) << 4) | (slot->cmd.param[2] & 0x0F));
}

}  // namespace

void Register_Setting_Command(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // Bit 7 of the register byte is masked off, so 0x80 also counts as register 0. A value of 3 or
  // more is refused at acceptance.
  if ((slot->cmd.param[0] & 0x7F) != kSerialRegister || Value(slot) > kMaxSerialValue) {
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  }
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t value = Value(slot);
  // The command is sent on as a whole, with func_id set to 0 and byte 0 replaced by the packed
  // value.
  FuncCmdMsg msg = slot->cmd;
  msg.func_id = 0;
  msg.param[0] = value;
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, &msg, sizeof msg) != 1) {
    CAM_ERROR("serial register %u not sent to the serial-port process", value);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  // The last memory is updated only after the send succeeded. It is skipped when no last-memory
  // record exists.
  if (pOrvane_LastMemroy != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    pOrvane_LastMemroy->register_setting = value;
    OSMutexUnlock(&Last_mem_mutex);
  }
}
