// Control addresses and protocol settings, passed on to the serial-port and infrared-remote
// processes, which receive them as messages and answer nothing.
#include <string.h>
#include <sys/random.h>

#include "board/gpio.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "identity/identity.h"
#include "identity_internal.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "settings/last_mem_store.h"

namespace {

// Records only the acceptance verdict in the acknowledge state. Each handler calls it before
// HandlerAcceptOnly, so the verdict is set whether or not the handler goes on to act.
void Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
}

// Copies n bytes into the parameters of a zeroed message whose function id is the setting kind,
// then sends it on the control queue. A failed send marks the completion not executable. The
// message is wiped afterwards because the AES setting carries random bytes.
void SendSerialSetting(CmdSlot *slot, uint16_t kind, const uint8_t *bytes, uint32_t n) {
  FuncCmdMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.func_id = kind;
  memcpy(msg.param, bytes, n);
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, &msg, MSGSIZE_SERIAL_SET) != 1) {
    CAM_ERROR("serial-port setting %u not sent", kind);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
  explicit_bzero(&msg, sizeof msg);
}

}  // namespace

void VISCA_ID_Set(CmdSlot *slot) {
  // VISCA addresses 0 to 7 are accepted. The address is stored in last memory before both
  // parameter bytes are forwarded.
  Accept(slot, slot->cmd.param[0] <= 7);
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(visca_id), slot->cmd.param[0]);
  SendSerialSetting(slot, SERIAL_SET_VISCA_ID, slot->cmd.param, 2);
}

// The address comes as two nibbles; only a change that VISCA_ID_Set would make is accepted, so
// no completion is ever reported for an address that was not set.
void FUNCT_VISCA_SerialID_Set(CmdSlot *slot) {
  // For example, nibbles 0x00 and 0x05 give address 5, which is accepted. Nibbles 0x01 and 0x02
  // give 0x12, which is 18, and is refused.
  const uint8_t address =
      static_cast<uint8_t>((slot->cmd.param[1] & 0x0F) << 4 | (slot->cmd.param[2] & 0x0F));
  Accept(slot, slot->cmd.param[0] == 1 && address <= 7);
  if (HandlerAcceptOnly(slot)) return;
  // Rewrites the slot so VISCA_ID_Set finds the address in the first parameter and zero in the
  // second. It then runs its own acceptance again on that value.
  slot->cmd.param[0] = address;
  slot->cmd.param[1] = 0;
  VISCA_ID_Set(slot);
}

void IR_ID_Set(CmdSlot *slot) {
  const uint8_t a = slot->cmd.param[0];
  // Infrared addresses 1, 2 and 4 are the only values accepted.
  Accept(slot, a == 1 || a == 2 || a == 4);
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(ir_id), a);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  uint8_t msg[MSGSIZE_IR] = {};
  // The function id goes little-endian into bytes 8 and 9 of the infrared message, and the address
  // into byte 14.
  msg[8] = static_cast<uint8_t>(IR_SET_ADDRESS);
  msg[9] = static_cast<uint8_t>(IR_SET_ADDRESS >> 8);
  msg[14] = a;
  if (OrvaneMsgSnd(MSGKEY_IR, MSGTYPE_IR_SET, msg, sizeof msg) != 1) {
    CAM_ERROR("infrared address not sent");
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}

void PelcoD_ID_Set(CmdSlot *slot) {
  // Any Pelco-D address byte is accepted, and only that one byte is forwarded.
  Accept(slot, true);
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(pelcod_id), slot->cmd.param[0]);
  SendSerialSetting(slot, SERIAL_SET_PELCOD_ID, slot->cmd.param, 1);
}

void Protocol_Type_Set(CmdSlot *slot) {
  Accept(slot, slot->cmd.param[0] <= 1);
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(protocol_type), slot->cmd.param[0]);
}

void Serial_Ctrl_Type(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  Accept(slot, v == 2 || v == 3);
  if (HandlerAcceptOnly(slot)) return;
  // Value 2 drives the select line low. Value 3 drives it high only if it currently reads low.
  if (v == 2) {
    gpio_set_value(GPIO_RS232_SEL, 0);
  } else if (gpio_get_value(GPIO_RS232_SEL) == 0) {
    gpio_set_value(GPIO_RS232_SEL, 1);
  }
  IdLmSet(ID_LM(serial_ctrl_type), v);
}

void FUNCT_VISCA_SET_ZQ_JOYSTICK(CmdSlot *slot) {
  Accept(slot, slot->cmd.param[0] <= 1);
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(zq_joystick), slot->cmd.param[0]);
}

void IR_Receive_Mode(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  Accept(slot, v == 2 || v == 3 || v == 16);
  if (HandlerAcceptOnly(slot)) return;
  OSMutexLock(&Last_mem_mutex);
  uint8_t &mode = pOrvane_LastMemroy->ir_receive;
  // Value 16 toggles the stored mode: 2 becomes 3, and any other stored value becomes 2. The read
  // and write both happen under the last-memory mutex.
  mode = v != 16 ? v : (mode == 2 ? 3 : 2);
  OSMutexUnlock(&Last_mem_mutex);
}

// The serial link's AES start: the serial number and seven fresh random bytes, which the camera
// never logs nor keeps.
void FUNCT_AES_On(CmdSlot *slot) {
  Accept(slot, true);
  if (HandlerAcceptOnly(slot)) return;
  // The serial number is read again first, so the 9 bytes copied under the mutex are current. They
  // are followed by 7 random bytes, filling the 16-byte setting.
  VISCA_Serial_Number_Read();
  uint8_t bytes[16];
  OSMutexLock(&Last_mem_mutex);
  memcpy(bytes, pOrvane_LastMemroy->serial_number, 9);
  OSMutexUnlock(&Last_mem_mutex);
  // If random bytes cannot be had, the buffer is wiped and the command fails as not executable
  // without sending anything.
  if (IdentityOpsInUse().random(bytes + 9, 7) != 1) {
    CAM_ERROR("no random bytes for the serial link's AES mode");
    explicit_bzero(bytes, sizeof bytes);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  SendSerialSetting(slot, SERIAL_SET_AES, bytes, sizeof bytes);
  explicit_bzero(bytes, sizeof bytes);
}

int Identity_GetRandom(uint8_t *out, uint32_t n) {
  uint32_t got = 0;
  // Loops because getrandom may fill fewer bytes than asked. An error or a zero return gives 0 and
  // may leave part of the buffer filled. With n of 0 it returns 1 without a call.
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) return 0;
    got += static_cast<uint32_t>(r);
  }
  return 1;
}
