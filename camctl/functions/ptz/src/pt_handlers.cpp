// Pan/tilt handlers: moves, stops, positioning, home and reset are forwarded to ptz_motiond
// after the motion lock-out; limits, reversal and speed settings are stored in the last memory
// (ptz_motiond reads them from the shared segment) and, where it must act, forwarded too.
#include "ptz/pt_handlers.h"

#include <stdio.h>
#include <string.h>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "ptz/pt_link.h"
#include "runtime/pt_link.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// These are the default limits in motor steps that PanTilt_Limit_Clear restores, next to the
// degree defaults 170, 90, -170 and -30.
constexpr int32_t kPanRight = 269340;
constexpr int32_t kPanLeft = -269340;
constexpr int32_t kTiltUp = 133653;
constexpr int32_t kTiltDown = -44800;
// These factors convert motor steps to degrees. The pan factor equals kPanRight / 170 and the
// tilt-down one equals 44800 / 30.
constexpr double kPanStepsPerDeg = 1584.3529411764705;
constexpr double kTiltUpStepsPerDeg = 1493.3296089385474;
constexpr double kTiltDownStepsPerDeg = 1493.3333333333333;
// This byte span runs from pt_limit_enable to the end of tilt_limit_down. PanTilt_OSD_Limit_OnOff
// resets it in one copy from the factory record, so every limit field must lie inside it.
constexpr size_t kLimitFirst = offsetof(LastMemRecord, pt_limit_enable);
constexpr size_t kLimitEnd = offsetof(LastMemRecord, tilt_limit_down) + sizeof(int32_t);

// Every write to the last memory in this file holds Last_mem_mutex through this scope guard.
class LastMemLock {
 public:
  LastMemLock() { OSMutexLock(&Last_mem_mutex); }
  ~LastMemLock() { OSMutexUnlock(&Last_mem_mutex); }
};

// May be null before the last memory is attached; each handler that touches it checks for that.
LastMemRecord *Lm() {
  return pOrvane_LastMemroy;
}

// Records the verdict in ack_state first, so an accept-only dispatch still gets its answer. The
// return value then tells the caller whether to go on, from HandlerAcceptOnly.
bool Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return !HandlerAcceptOnly(slot);
}

// The lock-out is checked before anything is sent; a locked-out move only marks the record not
// executable.
void Motion(CmdSlot *slot, uint16_t code, PtLockOut rule) {
  if (!Accept(slot, !PtMotionLockedOut(slot->cmd, rule))) return;
  SendPTCmd(slot, code);
}

// Packs four nibbles, high first, into a signed 16-bit value. For example, 1,2,3,4 gives 0x1234;
// 0xF,0xF,0xF,0xF gives -1.
int16_t Nibbles16(const uint8_t *p) {
  return static_cast<int16_t>((p[0] << 12) | ((p[1] & 15) << 8) | ((p[2] & 15) << 4) | (p[3] & 15));
}

// Packs two nibbles, for example 1 and 8 into 0x18, which is 24.
uint8_t Byte2(const uint8_t *p) {
  return static_cast<uint8_t>((p[0] << 4) | (p[1] & 15));
}

bool Privacy() {
  return (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_PRIVACY) != 0;
}

// Stores one field of the last memory under its mutex; the value must already be valid. The
// record is packed: a 16-bit field may sit at an odd offset, so it is copied byte by byte.
template <typename T>
void Store(T LastMemRecord::*field, T value) {
  if (Lm() == nullptr) return;
  LastMemLock lock;
  memcpy(&(Lm()->*field), &value, sizeof value);
}

// Stores the value only when it was valid and the handler is meant to act; nothing is forwarded.
void Setting(CmdSlot *slot, uint8_t LastMemRecord::*field, uint8_t value, bool valid) {
  if (!Accept(slot, valid)) return;
  Store(field, value);
}

// Only 2 and 3 are accepted. The value is stored before it is forwarded, so ptz_motiond finds it
// in the shared segment.
void Flip(CmdSlot *slot, uint8_t LastMemRecord::*field, uint16_t code) {
  uint8_t v = slot->cmd.param[0];
  if (!Accept(slot, v == 2 || v == 3)) return;
  Store(field, v);
  SendPTCmd(slot, code);
}

// The reversal commands of the other protocol: 1 on, 0 off, rewritten to 2 and 3.
void FlipOneZero(CmdSlot *slot, uint8_t LastMemRecord::*field, uint16_t code) {
  // 1 becomes 2 and 0 becomes 3. Any other value becomes 0xFF, which Flip then rejects.
  uint8_t v = slot->cmd.param[0];
  if (v == 1) slot->cmd.param[0] = 2;
  if (v == 0) slot->cmd.param[0] = 3;
  if (v > 1) slot->cmd.param[0] = 0xFF;
  Flip(slot, field, code);
}

// The menu limit setters: byte 0 selects the limit (its own pair), bytes 1-2 the degrees.
void OsdLimit(CmdSlot *slot, int16_t LastMemRecord::*field, uint8_t sel, int lo, int hi,
              int offset) {
  // The value is accepted only when the limits are on, privacy is off, it is in range, and the
  // selector is sel or sel + 4.
  const uint8_t *p = slot->cmd.param;
  // The degrees are big-endian and signed: 0xFF,0x9C is -100.
  int16_t v = static_cast<int16_t>((p[1] << 8) | p[2]);
  bool ok = Lm() != nullptr && Lm()->pt_limit_enable == 1 && !Privacy() && v >= lo && v <= hi &&
            (p[0] == sel || p[0] == sel + 4);
  if (!Accept(slot, ok)) return;
  Store(field, v);
  // The offset moves a negative range into one byte. For a left limit of -100, -100 + 170 = 70,
  // sent as nibbles 4 and 6. Selectors 5 to 8 are not awaited by PtLink_Awaited.
  uint8_t off = static_cast<uint8_t>(v + offset);
  slot->cmd.param[1] = static_cast<uint8_t>(off >> 4);
  slot->cmd.param[2] = static_cast<uint8_t>(off & 15);
  SendPTCmd(slot, PT_CODE_OSD_LIMIT_SET);
}

// Sends the 32-bit value as eight nibbles, high first, in two's complement. For example, 20000
// gives 0,0,0,0,4,E,2,0.
void SendRaw(CmdSlot *slot, uint16_t code, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 8; ++i) slot->cmd.param[i] = static_cast<uint8_t>((u >> (28 - 4 * i)) & 15);
  SendPTCmd(slot, code);
}

}  // namespace

// A command from IR socket 1 is locked out under every rule. The IR-selector rule checks nothing
// more. Privacy locks out the other two rules, and AI tracking locks out only PT_LOCKOUT_MOTION.
bool PtMotionLockedOut(const FuncCmdMsg &cmd, PtLockOut rule) {
  if (cmd.source == SRC_IR && cmd.ir_socket == 1) return true;
  if (rule == PT_LOCKOUT_IR_SELECTOR) return false;
  if (Privacy()) return true;
  return rule == PT_LOCKOUT_MOTION && s32AICfg_Get_LstTrackingStatus() == 1;
}

// ---- Moves --------------------------------------------------------------------------------------

void TiltUp(CmdSlot *slot) {
  Motion(slot, PT_CODE_TILT_UP, PT_LOCKOUT_MOTION);
}
void TiltDown(CmdSlot *slot) {
  Motion(slot, PT_CODE_TILT_DOWN, PT_LOCKOUT_MOTION);
}
void PanLeft(CmdSlot *slot) {
  Motion(slot, PT_CODE_PAN_LEFT, PT_LOCKOUT_MOTION);
}
void PanRight(CmdSlot *slot) {
  Motion(slot, PT_CODE_PAN_RIGHT, PT_LOCKOUT_MOTION);
}
void UpLeft(CmdSlot *slot) {
  Motion(slot, PT_CODE_UP_LEFT, PT_LOCKOUT_MOTION);
}
void UpRight(CmdSlot *slot) {
  Motion(slot, PT_CODE_UP_RIGHT, PT_LOCKOUT_MOTION);
}
void DownLeft(CmdSlot *slot) {
  Motion(slot, PT_CODE_DOWN_LEFT, PT_LOCKOUT_MOTION);
}
void DownRight(CmdSlot *slot) {
  Motion(slot, PT_CODE_DOWN_RIGHT, PT_LOCKOUT_MOTION);
}
void PanTilt_Stop(CmdSlot *slot) {
  Motion(slot, PT_CODE_STOP, PT_LOCKOUT_MOTION);
}
void Absoluteposition(CmdSlot *slot) {
  Motion(slot, PT_CODE_ABSOLUTE, PT_LOCKOUT_MOTION);
}
void Relativeposition(CmdSlot *slot) {
  Motion(slot, PT_CODE_RELATIVE, PT_LOCKOUT_MOTION);
}
void Home(CmdSlot *slot) {
  Motion(slot, PT_CODE_HOME, PT_LOCKOUT_MOTION);
}
void PanTiltReset(CmdSlot *slot) {
  Motion(slot, PT_CODE_RESET, PT_LOCKOUT_MOTION);
}
// The PPS and absolute-position variants ignore AI tracking but not privacy.
void PanTilt_Direct_PPS(CmdSlot *slot) {
  Motion(slot, PT_CODE_DIRECT_PPS, PT_LOCKOUT_MOTION_NO_AI);
}
void PanTilt_Bevel_PPS(CmdSlot *slot) {
  Motion(slot, PT_CODE_BEVEL_PPS, PT_LOCKOUT_MOTION_NO_AI);
}
// This rule checks only the IR selector, so it goes through during privacy and tracking.
void PT_ABS_NoWait(CmdSlot *slot) {
  Motion(slot, PT_CODE_ABS_NOWAIT, PT_LOCKOUT_IR_SELECTOR);
}
void vFunc_PT_ABS_PPS(CmdSlot *slot) {
  Motion(slot, PT_CODE_ABS_PPS, PT_LOCKOUT_MOTION_NO_AI);
}
void vFunc_PT_ABS_ACCDEC(CmdSlot *slot) {
  Motion(slot, PT_CODE_ABS_ACCDEC, PT_LOCKOUT_MOTION_NO_AI);
}
void vFunc_PT_ABS_POS(CmdSlot *slot) {
  Motion(slot, PT_CODE_ABS_POS, PT_LOCKOUT_MOTION_NO_AI);
}

// ---- Limits -------------------------------------------------------------------------------------

void PanTilt_Limit_Set(CmdSlot *slot) {
  // Corner 1 sets the right/up limits; corner 0 sets the left/down limits.
  const uint8_t corner = slot->cmd.param[0];
  if (!Accept(slot, corner <= 1 && Lm() != nullptr)) return;
  // The nibble values are scaled to motor steps: ten per pan unit and five per tilt unit.
  const int32_t pan = Nibbles16(&slot->cmd.param[1]) * 10;
  const int32_t tilt = Nibbles16(&slot->cmd.param[5]) * 5;
  {
    LastMemLock lock;
    if (corner == 1) {
      Lm()->pan_limit_right = pan;
      Lm()->tilt_limit_up = tilt;
    } else {
      Lm()->pan_limit_left = pan;
      Lm()->tilt_limit_down = tilt;
    }
  }
  {
    LastMemLock lock;
    Lm()->pt_limit_enable = 1;
    if (corner == 1) {
      // Degrees are rounded away from zero: +0.5 on the positive corner and -0.5 on the negative
      // one, before truncation toward zero. For example, pan -158440 gives -100.003 - 0.5, which
      // becomes -100.
      Lm()->pan_limit_right_deg = static_cast<int16_t>(pan / kPanStepsPerDeg + 0.5);
      Lm()->tilt_limit_up_deg = static_cast<int16_t>(tilt / kTiltUpStepsPerDeg + 0.5);
    } else {
      Lm()->pan_limit_left_deg = static_cast<int16_t>(pan / kPanStepsPerDeg - 0.5);
      Lm()->tilt_limit_down_deg = static_cast<int16_t>(tilt / kTiltDownStepsPerDeg - 0.5);
    }
  }
  SendPTCmd(slot, PT_CODE_LIMIT_SET);
}

// Restores one corner's defaults. The limits are switched off only once all four degree fields
// hold their defaults, that is, after both corners were cleared.
void PanTilt_Limit_Clear(CmdSlot *slot) {
  const uint8_t corner = slot->cmd.param[0];
  if (!Accept(slot, corner <= 1 && Lm() != nullptr)) return;
  {
    LastMemLock lock;
    LastMemRecord *r = Lm();
    if (corner == 1) {
      r->pan_limit_right_deg = 170;
      r->tilt_limit_up_deg = 90;
      r->pan_limit_right = kPanRight;
      r->tilt_limit_up = kTiltUp;
      printf("PT RU (%d %d) %d %d\n", r->pan_limit_right_deg, r->tilt_limit_up_deg,
             r->pan_limit_right, r->tilt_limit_up);
    } else {
      r->pan_limit_left_deg = -170;
      r->tilt_limit_down_deg = -30;
      r->pan_limit_left = kPanLeft;
      r->tilt_limit_down = kTiltDown;
      printf("PT LD (%d %d) %d %d\n", r->pan_limit_left_deg, r->tilt_limit_down_deg,
             r->pan_limit_left, r->tilt_limit_down);
    }
    if (r->pan_limit_right_deg == 170 && r->tilt_limit_up_deg == 90 &&
        r->pan_limit_left_deg == -170 && r->tilt_limit_down_deg == -30) {
      r->pt_limit_enable = 0;
      printf("Limit Off\n");
    }
    fflush(stdout);
  }
  SendPTCmd(slot, PT_CODE_LIMIT_CLEAR);
}

void PanTilt_OSD_Limit_OnOff(CmdSlot *slot) {
  const uint8_t on = slot->cmd.param[0];
  // 1 only sets the enable flag and sends nothing. 0 resets the whole limit span to the factory
  // values and then tells ptz_motiond.
  if (!Accept(slot, on <= 1 && !Privacy() && Lm() != nullptr)) return;
  if (on == 1) {
    Store(&LastMemRecord::pt_limit_enable, static_cast<uint8_t>(1));
    return;
  }
  {
    LastMemLock lock;
    memcpy(reinterpret_cast<uint8_t *>(Lm()) + kLimitFirst,
           reinterpret_cast<const uint8_t *>(&kLastMemFactoryDefault) + kLimitFirst,
           kLimitEnd - kLimitFirst);
  }
  SendPTCmd(slot, PT_CODE_OSD_LIMIT_OFF);
}

void Pan_OSD_Right_Limit_Set(CmdSlot *slot) {
  OsdLimit(slot, &LastMemRecord::pan_limit_right_deg, 1, 0, 170, 0);
}
void Pan_OSD_Left_Limit_Set(CmdSlot *slot) {
  // The offset of 170 maps -170..0 onto 0..170 for the byte sent on.
  OsdLimit(slot, &LastMemRecord::pan_limit_left_deg, 2, -170, 0, 170);
}
void Tilt_OSD_Up_Limit_Set(CmdSlot *slot) {
  OsdLimit(slot, &LastMemRecord::tilt_limit_up_deg, 3, 0, 90, 0);
}
void Tilt_OSD_Down_Limit_Set(CmdSlot *slot) {
  // The offset of 30 maps -30..0 onto 0..30.
  OsdLimit(slot, &LastMemRecord::tilt_limit_down_deg, 4, -30, 0, 30);
}

// ---- Reversal and settings ----------------------------------------------------------------------

void Pan_Flip_OnOff(CmdSlot *slot) {
  Flip(slot, &LastMemRecord::pan_flip, PT_CODE_PAN_FLIP);
}
void Tilt_Flip_OnOff(CmdSlot *slot) {
  Flip(slot, &LastMemRecord::tilt_flip, PT_CODE_TILT_FLIP);
}
void Pan_Flip_OnOff_Sony(CmdSlot *slot) {
  FlipOneZero(slot, &LastMemRecord::pan_flip, PT_CODE_PAN_FLIP);
}
void Tilt_Flip_OnOff_Sony(CmdSlot *slot) {
  FlipOneZero(slot, &LastMemRecord::tilt_flip, PT_CODE_TILT_FLIP);
}

// The speed arrives as two nibbles; 0 to 8 is valid.
void PanTilt_Speed(CmdSlot *slot) {
  uint8_t v = Byte2(slot->cmd.param);
  Setting(slot, &LastMemRecord::pt_speed, v, v <= 8);
}
void PanTilt_Speed_Comp(CmdSlot *slot) {
  uint8_t v = slot->cmd.param[0];
  Setting(slot, &LastMemRecord::pt_speed_comp, v, v <= 1);
}
void PanTilt_Preset_Speed(CmdSlot *slot) {
  uint8_t v = slot->cmd.param[0];
  Setting(slot, &LastMemRecord::pt_preset_speed, v, v <= 7);
}
void PanTilt_Control_Device(CmdSlot *slot) {
  uint8_t v = slot->cmd.param[0];
  Setting(slot, &LastMemRecord::pt_control_device, v, v <= 1);
}
void vFunTb_PT_StandbyMode(CmdSlot *slot) {
  uint8_t v = slot->cmd.param[0];
  Setting(slot, &LastMemRecord::pt_standby_mode, v, v == 2 || v == 3);
}

// Copies the current position into the home position with acquire loads of pan_pos and tilt_pos.
// Nothing is forwarded.
void PT_Set_Home(CmdSlot *slot) {
  if (!Accept(slot, !PtMotionLockedOut(slot->cmd, PT_LOCKOUT_IR_SELECTOR) && Lm() != nullptr)) {
    return;
  }
  LastMemLock lock;
  Lm()->home_pan = __atomic_load_n(&Lm()->pan_pos, __ATOMIC_ACQUIRE);
  Lm()->home_tilt = __atomic_load_n(&Lm()->tilt_pos, __ATOMIC_ACQUIRE);
}

// This mode is always answered as not executable.
void CAM_ePT_Mode(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
}

// Pelco-D commands have no effect here: the dispatcher's initial state stands.
void PelcoD_Stop_CMD(CmdSlot *) {}
void PelcoD_Standard_CMD(CmdSlot *) {}
void PelcoD_Standard_CMD_OSD(CmdSlot *) {}
void PelcoD_Murror_Flip(CmdSlot *) {}

// ---- Speed tables -------------------------------------------------------------------------------

void vFunTb_PAN_SPDTAB_UPDATE(CmdSlot *slot) {
  // The table has 100 entries only when pt_speed_steps is 100, otherwise 24, also without a last
  // memory. The index must be 1 to that size.
  uint8_t steps = Lm() != nullptr && Lm()->pt_speed_steps == 100 ? 100 : 24;
  uint8_t idx = Byte2(slot->cmd.param);
  if (!Accept(slot, idx >= 1 && idx <= steps)) return;
  SendPTCmd(slot, PT_CODE_PAN_SPDTAB_UPDATE);
}
void vFunTb_TLT_SPDTAB_UPDATE(CmdSlot *slot) {
  uint8_t steps = Lm() != nullptr && Lm()->pt_speed_steps == 100 ? 100 : 24;
  uint8_t idx = Byte2(slot->cmd.param);
  if (!Accept(slot, idx >= 1 && idx <= steps)) return;
  SendPTCmd(slot, PT_CODE_TILT_SPDTAB_UPDATE);
}
void vFunTb_PT_SPDTAB_LD_DEF(CmdSlot *slot) {
  uint8_t n = Byte2(slot->cmd.param);
  // Only the two table sizes, 24 and 100, are accepted.
  if (!Accept(slot, n == 24 || n == 100)) return;
  SendPTCmd(slot, PT_CODE_SPDTAB_LOAD_DEFAULT);
}
void vFunTb_PT_SPDTAB_SIZE(CmdSlot *slot) {
  uint8_t n = Byte2(slot->cmd.param);
  if (!Accept(slot, n == 24 || n == 100)) return;
  SendPTCmd(slot, PT_CODE_SPDTAB_SIZE);
}
void vFunTb_PT_SPDTAB_SAVE(CmdSlot *slot) {
  if (!Accept(slot, true)) return;
  SendPTCmd(slot, PT_CODE_SPDTAB_SAVE);
}

// ---- Raw positions and start-up -----------------------------------------------------------------

void PT_Pan_Position_Raw(CmdSlot *slot, int32_t pan) {
  SendRaw(slot, PT_CODE_PAN_POS_RAW, pan);
}

void PT_Tilt_Position_Raw(CmdSlot *slot, int32_t tilt) {
  SendRaw(slot, PT_CODE_TILT_POS_RAW, tilt);
}

// Takes a snapshot under the lock, then calls the handlers after releasing it, since they take the
// same mutex themselves.
void PT_ApplyLastMemory() {
  if (Lm() == nullptr) return;
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  uint8_t enable = 0;
  int16_t deg[4] = {};
  int32_t pan = 0;
  int32_t tilt = 0;
  {
    LastMemLock lock;
    enable = Lm()->pt_limit_enable;
    deg[0] = Lm()->pan_limit_right_deg;
    deg[1] = Lm()->pan_limit_left_deg;
    deg[2] = Lm()->tilt_limit_up_deg;
    deg[3] = Lm()->tilt_limit_down_deg;
    pan = Lm()->pan_pos;
    tilt = Lm()->tilt_pos;
  }
  // The limits: each menu setter with its "set only" selector, or all limits off.
  if (enable == 1) {
    void (*const setters[4])(CmdSlot *) = {Pan_OSD_Right_Limit_Set, Pan_OSD_Left_Limit_Set,
                                           Tilt_OSD_Up_Limit_Set, Tilt_OSD_Down_Limit_Set};
    for (int i = 0; i < 4; ++i) {
      memset(slot.cmd.param, 0, sizeof slot.cmd.param);
      // 5 + i is the setter's selector plus 4. OsdLimit accepts it, and PtLink_Awaited does not
      // wait for it.
      slot.cmd.param[0] = static_cast<uint8_t>(5 + i);
      // The degrees are sent big-endian, as OsdLimit reads them.
      slot.cmd.param[1] = static_cast<uint8_t>(static_cast<uint16_t>(deg[i]) >> 8);
      slot.cmd.param[2] = static_cast<uint8_t>(deg[i] & 0xFF);
      // Reset every round, since each setter overwrites ack_state.
      slot.cmd.ack_state = ACK_STATE_UNSET;
      setters[i](&slot);
    }
  } else {
    memset(slot.cmd.param, 0, sizeof slot.cmd.param);
    // With enable 0 this clears the limits. Any value other than 0 or 1 is rejected by
    // PanTilt_OSD_Limit_OnOff.
    slot.cmd.param[0] = enable;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    PanTilt_OSD_Limit_OnOff(&slot);
  }
  // Then the saved position.
  memset(slot.cmd.param, 0, sizeof slot.cmd.param);
  // SendRaw overwrites the first eight parameter bytes with each position.
  PT_Pan_Position_Raw(&slot, pan);
  PT_Tilt_Position_Raw(&slot, tilt);
}
