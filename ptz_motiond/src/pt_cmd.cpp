// The pan/tilt command codes and inquiries.
#include "pt_cmd.h"

#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "pt_motion.h"
#include "pt_regs.h"
#include "pt_tasks.h"
#include "runtime/msgq.h"
#include "runtime/pt_link.h"

namespace {

// EEPROM item from which PT_Current_Load reads the four current bytes.
constexpr int kCurrentItem = 37;
// Speed used on both axes for IR moves, in place of the command's own speed bytes.
constexpr uint8_t kIrDriveStep = 18;
int32_t gRawPanTarget = 0;  // code 204, used by the next 205

// Joins the low nibbles of four bytes, most significant first, into a signed 16-bit value: 0F 0F
// 0F 0E gives 0xFFFE, which is -2.
int16_t N16(const uint8_t *p) {
  return static_cast<int16_t>(((p[0] & 0xF) << 12) | ((p[1] & 0xF) << 8) | ((p[2] & 0xF) << 4) |
                              (p[3] & 0xF));
}

// The same nibble packing for n nibbles, unsigned; eight nibbles fill all 32 bits.
uint32_t NibblesU(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | (p[i] & 0xF);
  return v;
}

uint8_t Byte2(const uint8_t *p) {
  return static_cast<uint8_t>(((p[0] & 0xF) << 4) | (p[1] & 0xF));
}

bool ResetPending() {
  return u8PT_APP_EventCheck(PT_EV_RESET);
}

// Keeps a ramp value in 1 to 65535, so a zero or negative parameter never reaches the motor
// settings as 0.
uint32_t ClampRamp(int32_t v) {
  if (v < 1) return 1;
  if (v > 65535) return 65535;
  return static_cast<uint32_t>(v);
}

// which 1 takes the pan limit[0] and tilt limit[1] from the saved settings, which 0 the pan
// limit[1] and tilt limit[0]; other values or a missing settings block change nothing. A saved up
// limit outside 0 to PT_TILT_MAX - 1 becomes PT_TILT_MAX.
void LimitsFromSettings(uint8_t which) {
  if (PT_LastMem == nullptr) return;
  if (which == 1) {
    MotorInfo[0].limit[0] = PT_Clamp(PT_LastMem->pan_limit_right, 0, PT_PAN_MAX);
    int32_t up = PT_LastMem->tilt_limit_up;
    MotorInfo[1].limit[1] = up >= 0 && up <= PT_TILT_MAX - 1 ? up : PT_TILT_MAX;
  } else if (which == 0) {
    MotorInfo[0].limit[1] = PT_Clamp(PT_LastMem->pan_limit_left, PT_PAN_MIN, 0);
    MotorInfo[1].limit[0] = PT_Clamp(PT_LastMem->tilt_limit_down, PT_TILT_MIN, 0);
  }
}

// Returns the same limits LimitsFromSettings sets for which to the full mechanical range.
void LimitsClear(uint8_t which) {
  if (which == 1) {
    MotorInfo[0].limit[0] = PT_PAN_MAX;
    MotorInfo[1].limit[1] = PT_TILT_MAX;
  } else if (which == 0) {
    MotorInfo[0].limit[1] = PT_PAN_MIN;
    MotorInfo[1].limit[0] = PT_TILT_MIN;
  }
}

// Inverse of NibblesU: writes v as n nibbles, one per byte, highest first, so 0x7B with n 4 gives
// 00 00 07 0B.
void PutNibbles(uint8_t *out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((v >> (4 * (n - 1 - i))) & 0xF);
}

}  // namespace

// Each axis packs two PT_Current entries, hold then run, into one word: pan 4 and 7 give 0x0704.
// The mask 0x1F1F covers exactly the IHOLD and IRUN fields, leaving IHOLDDELAY out.
void PT_Current_Apply() {
  for (uint8_t a = 0; a < 2; ++a) {
    uint32_t bits = (PT_Current[a * 2] & 0x1Fu) | ((PT_Current[a * 2 + 1] & 0x1Fu) << 8);
    PT_RegUpdate(TMC_IHOLD_IRUN, a, 0x1F1Fu, bits);
  }
}

void PT_Current_Load() {
  uint8_t c[4] = {0, 0, 0, 0};
  // When the read returns 1, each byte is kept only in 1 to 30 and otherwise replaced by its
  // default; any other result takes all four defaults.
  if (Orvane_EEPROM_ID_Read(kCurrentItem, 0, 4, c) == 1) {
    if (c[0] < 1 || c[0] > 30) c[0] = 4;
    if (c[1] == 0 || c[1] > 30) c[1] = 7;
    if (c[2] == 0 || c[2] > 30) c[2] = 6;
  } else {
    c[0] = 4;
    c[1] = 7;
    c[2] = 6;
    c[3] = 9;
  }
  // Sits outside both branches, so the fourth byte is checked after a read as well.
  if (c[3] == 0 || c[3] > 30) c[3] = 9;
  memcpy(PT_Current, c, 4);
  printf("[PT] Current P:%d, %d T:%d, %d\n", c[0], c[1], c[2], c[3]);
  fflush(stdout);
}

void PT_ExecuteCommand(FuncCmdMsg *rec) {
  const uint8_t *P = rec->param;
  uint16_t tag = PtTagOf(*rec);
  uint16_t code = rec->func_id;
  bool from_ir = rec->source == SRC_IR;
  switch (code) {
    case PT_CODE_POWER_ON:
    case PT_CODE_RESET:
      // With a reset already pending only the acknowledgement goes out; otherwise power-on returns
      // to the saved pan and tilt, while reset, or power-on without saved settings, uses the
      // current motor positions.
      if (!ResetPending()) {
        int32_t pan = code == PT_CODE_POWER_ON && PT_LastMem != nullptr ? PT_LastMem->pan_pos
                                                                        : MotorInfo[0].position;
        int32_t tilt = code == PT_CODE_POWER_ON && PT_LastMem != nullptr ? PT_LastMem->tilt_pos
                                                                         : MotorInfo[1].position;
        PT_PostReset(pan, tilt, 1, tag, 0);
      } else {
        PT_SendAck(tag);  // the pending reset does the work; the sender must not wait on
      }
      break;
    case PT_CODE_POWER_STANDBY: {
      // Standby turns position saving off, parks pan at its minimum and tilt at its maximum when
      // the saved standby mode is 3, otherwise at its minimum.
      PT_Param.pos_saving = 0;
      PT_Param.mech_range = 1;
      int32_t tilt =
          PT_LastMem != nullptr && PT_LastMem->pt_standby_mode == 3 ? PT_TILT_MAX : PT_TILT_MIN;
      PT_UnitGoPos(PT_PAN_MIN, tilt, 1, tag);
      break;
    }
    case PT_CODE_TILT_UP:
    case PT_CODE_TILT_DOWN:
    case PT_CODE_PAN_LEFT:
    case PT_CODE_PAN_RIGHT:
    case PT_CODE_UP_LEFT:
    case PT_CODE_UP_RIGHT:
    case PT_CODE_DOWN_LEFT:
    case PT_CODE_DOWN_RIGHT: {
      // The direction number is the code minus 117, so these eight codes and the directions
      // PT_MoveStart expects are tied together.
      uint8_t dir = static_cast<uint8_t>(code - 117);
      // IR moves use the fixed speed and are dropped while a reset is pending; other sources give
      // pan and tilt speed in P[0] and P[1] and are never dropped here.
      if (from_ir) {
        if (!ResetPending()) PT_MoveStart(kIrDriveStep, kIrDriveStep, dir, 0);
      } else {
        PT_MoveStart(P[0], P[1], dir, 1);
      }
      break;
    }
    case PT_CODE_STOP:
      // An IR stop is ignored while a reset is pending; stops from any other source always go
      // through.
      if (!(from_ir && ResetPending())) PT_Stop(2, 0);
      break;
    case PT_CODE_ABSOLUTE:
      // Pan and tilt come as signed four-nibble groups scaled by 10 and 5, the inverse of the
      // division in the position inquiry.
      PT_Absolute_Position(P[0], P[1], N16(P + 2) * 10, N16(P + 6) * 5, 1, tag);
      break;
    case PT_CODE_RELATIVE:
      PT_Relative_Position(P[0], P[1], N16(P + 2) * 10, N16(P + 6) * 5, 1, tag);
      break;
    case PT_CODE_HOME:
      // Selector 1 calls PT_GoHome with 0 and acknowledges at once; any other selector passes 1
      // and sends no acknowledgement here.
      PT_GoHome(P[0] == 1 ? 0 : 1, tag);
      if (P[0] == 1) PT_SendAck(tag);
      break;
    case PT_CODE_LIMIT_SET:
      LimitsFromSettings(P[0]);
      break;
    case PT_CODE_LIMIT_CLEAR:
      LimitsClear(P[0]);
      break;
    case PT_CODE_ABS_NOWAIT:
      PT_GotoPos_Index(P[0], P[1], N16(P + 2) * 10, N16(P + 6) * 5);
      break;
    case PT_CODE_PAN_SPDTAB_UPDATE:
    case PT_CODE_TILT_SPDTAB_UPDATE: {
      int axis = code == PT_CODE_PAN_SPDTAB_UPDATE ? 0 : 1;
      // Index 0 is never written; values are stored doubled, so four nibbles of 0x1000 are kept as
      // 0x2000.
      int idx = Byte2(P);
      if (idx >= 1 && idx <= PT_ActiveSteps()) {
        PT_ActiveTable(axis)[idx] = NibblesU(P + 2, 4) * 2;
      }
      break;
    }
    case PT_CODE_SPDTAB_LOAD_DEFAULT:
      PT_LoadDefSpdTable(Byte2(P));
      break;
    case PT_CODE_SPDTAB_SIZE: {
      uint8_t n = Byte2(P);
      // Only the two step counts PT_SPD_STEPS_24 and PT_SPD_STEPS_100 are accepted; any other
      // value leaves the setting unchanged.
      if (PT_LastMem != nullptr && (n == PT_SPD_STEPS_24 || n == PT_SPD_STEPS_100)) {
        PT_LastMem->pt_speed_steps = n;
      }
      break;
    }
    case PT_CODE_SPDTAB_SAVE: {
      int steps = PT_ActiveSteps();
      PT_SpdTab_save(steps, 0, PT_ActiveTable(0));
      PT_SpdTab_save(steps, 1, PT_ActiveTable(1));
      break;
    }
    case PT_CODE_OSD_LIMIT_OFF:
      LimitsClear(0);
      LimitsClear(1);
      break;
    case PT_CODE_OSD_LIMIT_SET:
      // The sender waits for selectors below 5; a posted move acknowledges when it ends.
      if (!OSD_Pan_Tilt_Limit_Set(*rec) && rec->param[0] < 5) PT_SendAck(tag);
      break;
    case PT_CODE_PAN_POS_RAW:
      gRawPanTarget = static_cast<int32_t>(NibblesU(P, 8));
      break;
    case PT_CODE_TILT_POS_RAW:
      // The stored pan is reset to 0 after each use, so a tilt raw code without a pan raw code
      // before it moves pan to 0.
      PT_UnitGoPos(gRawPanTarget, static_cast<int32_t>(NibblesU(P, 8)), 0, 0);
      gRawPanTarget = 0;
      break;
    case PT_CODE_PRESET_ZOOM_TIME:
      PT_PresetZoomTime = NibblesU(P, 8);
      break;
    case PT_CODE_PRIVACY:
      // Selector 2 goes to minimum pan and tilt with position saving off, 3 returns to the saved
      // pan and tilt with saving on, and any other value is only acknowledged.
      if (P[0] == 2) {
        PT_Param.pos_saving = 0;
        PT_Param.mech_range = 1;
        PT_UnitGoPos(PT_PAN_MIN, PT_TILT_MIN, 1, tag);
      } else if (P[0] == 3) {
        PT_Param.pos_saving = 1;
        PT_Param.mech_range = 1;
        int32_t pan = PT_LastMem != nullptr ? PT_LastMem->pan_pos : 0;
        int32_t tilt = PT_LastMem != nullptr ? PT_LastMem->tilt_pos : 0;
        PT_UnitGoPos(pan, tilt, 1, tag);
      } else {
        PT_SendAck(tag);
      }
      break;
    case PT_CODE_CURRENT:
      // Handled only when the first parameter's low nibble and the second byte are 0; items 4 and
      // above are ignored yet the current is still reapplied, and values above 30 become 31.
      if ((P[0] & 0xF) == 0 && P[1] == 0) {
        uint8_t item = Byte2(P + 2);
        uint8_t v = Byte2(P + 4);
        if (v > 30) v = 31;
        if (item < 4) PT_Current[item] = v;
        PT_Current_Apply();
      }
      break;
    case PT_CODE_ABS_PPS: {
      // Two six-nibble speeds, each capped at its axis's VMAX.
      uint32_t pv = NibblesU(P, 6);
      uint32_t tv = NibblesU(P + 6, 6);
      MotorInfo[0].direct_speed = pv > PT_PAN_VMAX ? PT_PAN_VMAX : pv;
      MotorInfo[1].direct_speed = tv > PT_TILT_VMAX ? PT_TILT_VMAX : tv;
      break;
    }
    case PT_CODE_ABS_ACCDEC:
      MotorInfo[0].track_acc = ClampRamp(N16(P));
      // Decelerations come from two nibbles doubled, so they reach at most 510 before the 1 to
      // 65535 clamp.
      MotorInfo[0].track_dec = ClampRamp(Byte2(P + 4) * 2);
      MotorInfo[1].track_acc = ClampRamp(N16(P + 6));
      MotorInfo[1].track_dec = ClampRamp(Byte2(P + 10) * 2);
      break;
    case PT_CODE_ABS_POS:
      PT_PPS_ABS(N16(P) * 10, N16(P + 4) * 5);
      break;
    default:
      // Codes the sender waits for without a motion behind them are acknowledged at once.
      if (code >= 99 && code <= 104) PT_SendAck(tag);
      break;
  }
}

// Known inquiries start with 0x90 0x50 and end with 0xFF, and reply_len counts every byte up to
// that end mark; an unknown inquiry zeroes the two header bytes and leaves reply_len 0.
void PT_BuildInquiryAnswer(const FuncCmdMsg &rec, FuncAckMsg *answer) {
  memset(answer, 0, sizeof *answer);
  answer->source = rec.source;
  answer->kind = rec.kind;
  answer->inq_id = rec.func_id;
  PtSetTag(answer, PtTagOf(rec));
  uint8_t *a = answer->answer;
  a[0] = 0x90;
  a[1] = 0x50;
  // Both positions are read atomically from the saved settings block and are 0 when there is none.
  int32_t pan = PT_LastMem != nullptr ? __atomic_load_n(&PT_LastMem->pan_pos, __ATOMIC_ACQUIRE) : 0;
  int32_t tilt =
      PT_LastMem != nullptr ? __atomic_load_n(&PT_LastMem->tilt_pos, __ATOMIC_ACQUIRE) : 0;
  uint8_t len = 0;
  switch (rec.func_id) {
    case PT_INQ_POSITION: {
      // Pan 1234 becomes 123, sent as nibbles 0 0 7 B; a negative value goes out as its 16-bit
      // two's complement, and flip bits 1 and 2 negate pan and tilt.
      int16_t p = static_cast<int16_t>(pan / 10);
      int16_t t = static_cast<int16_t>(tilt / 5);
      if (PT_Param.flip & 1) p = static_cast<int16_t>(-p);
      if (PT_Param.flip & 2) t = static_cast<int16_t>(-t);
      PutNibbles(a + 2, static_cast<uint16_t>(p), 4);
      PutNibbles(a + 6, static_cast<uint16_t>(t), 4);
      a[10] = 0xFF;
      len = 11;
      break;
    }
    case PT_INQ_PAN_RAW:
    case PT_INQ_TILT_RAW:
      // Raw answers carry the whole 32-bit position in eight nibbles, unscaled and without the
      // flip.
      PutNibbles(a + 2, static_cast<uint32_t>(rec.func_id == PT_INQ_PAN_RAW ? pan : tilt), 8);
      a[10] = 0xFF;
      len = 11;
      break;
    case PT_INQ_PAN_SPDTAB:
    case PT_INQ_TILT_SPDTAB: {
      int steps = PT_ActiveSteps();
      int s = Byte2(rec.param);
      if (s > steps) s = steps;
      // Selector 0 answers 0 and a selector above the step count is cut down to it; entries are
      // halved, and any above 131071 would need a fifth nibble, so it answers 0xFFFF.
      uint32_t entry = s == 0 ? 0 : PT_ActiveTable(rec.func_id == PT_INQ_PAN_SPDTAB ? 0 : 1)[s];
      uint32_t v = entry > 131071 ? 0xFFFF : entry / 2;
      PutNibbles(a + 2, v, 4);
      a[6] = 0xFF;
      len = 7;
      break;
    }
    case PT_INQ_SPDTAB_SIZE:
      PutNibbles(a + 2, PT_LastMem != nullptr ? PT_LastMem->pt_speed_steps : 0, 2);
      a[4] = 0xFF;
      len = 5;
      break;
    case PT_INQ_CURRENT: {
      uint8_t c[4] = {0, 0, 0, 0};
      // Answers with the bytes stored in the EEPROM rather than PT_Current, and zeros when the
      // parameters do not match or the read fails; bytes 10 to 14 stay zero from the memset.
      if ((rec.param[0] & 0xF) == 0 && rec.param[1] == 0) {
        if (Orvane_EEPROM_ID_Read(37, 0, 4, c) != 1) memset(c, 0, sizeof c);
      }
      for (int i = 0; i < 4; ++i) PutNibbles(a + 2 + 2 * i, c[i], 2);
      a[15] = 0xFF;
      len = 16;
      break;
    }
    default:
      a[0] = 0;
      a[1] = 0;
      break;
  }
  answer->reply_len = len;
}

void PT_HandleRecord(FuncCmdMsg *rec) {
  // Runs before both branches, so inquiries and commands alike see its effect.
  PT_Flip_Update();
  // Inquiries are answered whatever the power state; commands are dropped while the power byte is
  // 0, except power-on itself.
  if (rec->kind == KIND_INQUIRY) {
    FuncAckMsg answer;
    PT_BuildInquiryAnswer(*rec, &answer);
    OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_INQ, &answer, MSGSIZE_PT_ACK);
    return;
  }
  if (PT_SysByte(offsetof(SystemInfoRecord, power)) == 0 && rec->func_id != PT_CODE_POWER_ON) {
    return;
  }
  MirrorFlipStatusConvert(rec);
  PT_ExecuteCommand(rec);
}
