// The tally lamp: on/off, mode, brightness, and the command mode that couples them. The lamp is
// driven by the lens controller (lens commands 221 and 223).
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "identity_internal.h"
#include "settings/last_mem_store.h"

namespace {

// These are the lamp values: 2 for on and 3 for off. Mode 5 is what an on lamp gets under command
// mode 2 when the stored mode is 0.
constexpr uint8_t kOn = 2;
constexpr uint8_t kOff = 3;
constexpr uint8_t kDefaultOnMode = 5;

void SendLamp(CmdSlot *slot, uint8_t mode) {
  // This overwrites parameter byte 0 of the caller's slot, so the lens command carries the lamp
  // mode rather than the received value.
  slot->cmd.param[0] = mode;
  IdentityOpsInUse().lens_cmd(slot, LENS_CMD_TALLY);
}

}  // namespace

void Tally_Lamp_Set(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  // Only 2 or 3 is accepted; any other value is a syntax error.
  slot->cmd.ack_state = v == kOn || v == kOff ? ACK_STATE_ACCEPT : ACK_STATE_SYNTAX;
  if (HandlerAcceptOnly(slot)) return;
  OSMutexLock(&Last_mem_mutex);
  uint8_t m = pOrvane_LastMemroy->tally_mode;
  pOrvane_LastMemroy->tally_lamp = v;
  // Under command mode 2, switching on while the mode is 0 stores and uses mode 5. For example,
  // command mode 2, lamp off, mode 0 and then "on" sends lens 221 with 5.
  if (pOrvane_LastMemroy->tally_cmd_mode == 2 && m == 0 && v == kOn) {
    pOrvane_LastMemroy->tally_mode = kDefaultOnMode;
    m = kDefaultOnMode;
  }
  OSMutexUnlock(&Last_mem_mutex);
  // Off sends mode 0 and on sends the stored mode. Under command mode 3 with mode 0, "on"
  // therefore also sends 0.
  SendLamp(slot, v == kOn ? m : 0);
}

void Tally_Mode_Set(CmdSlot *slot) {
  const uint8_t n = slot->cmd.param[0];
  slot->cmd.ack_state = n == 0 || (n >= 4 && n <= 7) ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t old_lamp = pOrvane_LastMemroy->tally_lamp;
  pOrvane_LastMemroy->tally_mode = n;
  // Under command mode 2, a non-zero mode turns an off lamp on. With the lamp already on, the mode
  // is sent, even 0. Otherwise it is only stored.
  const bool switch_on = pOrvane_LastMemroy->tally_cmd_mode == 2 && n != 0 && old_lamp == kOff;
  if (switch_on) pOrvane_LastMemroy->tally_lamp = kOn;
  OSMutexUnlock(&Last_mem_mutex);
  if (switch_on || old_lamp == kOn) SendLamp(slot, n);
}

void Tally_Lamp_Brightness(CmdSlot *slot) {
  // Byte 0 is taken whole and only the low nibble of byte 1 is used. For example, {6, 4} gives
  // 0x64 = 100.
  const uint32_t b = (slot->cmd.param[0] & 0xFFu) << 4 | (slot->cmd.param[1] & 0x0F);
  slot->cmd.ack_state = b <= TALLY_BRIGHTNESS_MAX ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  // The brightness mode is stored even while the lamp is off. The lens command, carrying the
  // parameters as received, goes out only when the lamp is on.
  IdLmSet(ID_LM(tally_mode), TALLY_MODE_BRIGHTNESS);
  if (IdLmGet(ID_LM(tally_lamp)) == kOn)
    IdentityOpsInUse().lens_cmd(slot, LENS_CMD_TALLY_BRIGHTNESS);
}

void Tally_CMMD_Mode_Set(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  slot->cmd.ack_state = v == 2 || v == 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  IdLmSet(ID_LM(tally_cmd_mode), v);
  // This asks the last-memory saver to write at its next tick.
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}
