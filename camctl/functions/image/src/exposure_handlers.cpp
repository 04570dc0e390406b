// Exposure: mode, shutter, gain, iris and their limits, compensation and brightness, backlight,
// spot metering, wide dynamic range, flicker, sharpness and the manual exposure sets. Each
// valid command stores its field and sends one image-processor command (no answer awaited).
#include <initializer_list>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "image_internal.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// These are the AE modes CAM_AE_Mode accepts: 0 auto, 3 manual, 10 shutter priority and 11 iris
// priority.
constexpr uint8_t kModeAuto = 0, kModeManual = 3, kModeShutter = 10, kModeIris = 11;
// The shutter index tops out at 21 and resets to 6. Its lower end comes from ImgShutterFloor for
// the video format.
constexpr uint8_t kShutterTop = 21, kShutterReset = 6;
// Gain runs from 0 to 15 and the iris index from 7 to 15.
constexpr uint8_t kGainTop = 15, kIrisLow = 7, kIrisTop = 15;
constexpr uint8_t kExpCompTop = 10, kExpCompReset = 5;
constexpr uint8_t kApertureTop = 14, kApertureReset = 7;
// This position value is sent when spot metering is switched off.
constexpr uint8_t kSpotOff = 0xAA;

uint8_t AeMode() {
  return ImgLmGet(IMG_LM(ae_mode));
}
uint8_t P0(const CmdSlot *slot) {
  return slot->cmd.param[0];
}
bool ModeIn(std::initializer_list<uint8_t> modes) {
  const uint8_t m = AeMode();
  for (uint8_t x : modes) {
    if (x == m) return true;
  }
  return false;
}

// Up/down within [low, top] or reset: the new value, or -1 when at the end of the range.
int Step(uint8_t cur, uint8_t op, int low, int top, int reset) {
  // Reset ignores low and top. For example, cur 7 with low 7 going down gives -1.
  if (op == IMG_RESET) return reset;
  if (op == IMG_UP) return cur < top ? cur + 1 : -1;
  return cur > low ? cur - 1 : -1;
}

size_t ShutterField() {
  // Manual mode has its own shutter value. Every other mode uses the shutter-priority field, but
  // the shutter handlers accept only manual or shutter priority.
  return AeMode() == kModeManual ? IMG_LM(shutter_manual) : IMG_LM(shutter_spriority);
}
size_t IrisField() {
  // Manual mode has its own iris value; the iris handlers otherwise run only in iris priority.
  return AeMode() == kModeManual ? IMG_LM(iris_manual) : IMG_LM(iris_ipriority);
}

void SetAndSend(size_t field, uint8_t value, uint16_t code) {
  ImgLmSet(field, value);
  ImgIspSend(code, value);
}

void SendBacklight(uint8_t value) {
  ImgLmSet(IMG_LM(backlight), value);
  ImgIspSend(ISP_BACKLIGHT, value);
  // After the backlight, the stored compensation level is resent.
  ImgIspSend(ISP_EXPCOMP, ImgLmGet(IMG_LM(expcomp_level)));
}

uint8_t FlickerValue(uint8_t cancel, uint8_t flickerless) {
  // Cancel 3 (off) gives 0. Otherwise flickerless 1 gives 1 and any other value gives 2: for
  // example, cancel 2 with flickerless 0 gives 2.
  if (cancel == 3) return 0;
  return flickerless == 1 ? 1 : 2;
}

bool ValidateOnOffInModes(CmdSlot *slot, std::initializer_list<uint8_t> modes) {
  // Callers only validate. The ImgAccept result is returned and nothing is stored or sent.
  return ImgAccept(slot, ImgOnOff(P0(slot)) && ModeIn(modes));
}

}  // namespace

void CAM_AE_Mode(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v == kModeAuto || v == kModeManual || v == kModeShutter || v == kModeIris))
    return;
  // The gain limit goes before the mode. Manual sends 15 without storing it, and the other modes
  // resend the stored limit. For example, switching to manual sends gain limit 15, then mode 3.
  ImgIspSend(ISP_GAIN_LIMIT, v == kModeManual ? kGainTop : ImgLmGet(IMG_LM(gain_limit)));
  SetAndSend(IMG_LM(ae_mode), v, ISP_AE_MODE);
}

void CAM_AE_Shutter_Value(CmdSlot *slot) {
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ModeIn({kModeManual, kModeShutter}))) return;
  const size_t field = ShutterField();
  const uint8_t floor = ImgShutterFloor(ImgLmGet(IMG_LM(video_format)));
  const int v = Step(ImgLmGet(field), P0(slot), floor, kShutterTop, kShutterReset);
  // At the end of the range nothing is stored or sent.
  if (v >= 0) SetAndSend(field, static_cast<uint8_t>(v), ISP_SHUTTER);
}

void CAM_AE_Shutter_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  const uint8_t floor = ImgShutterFloor(ImgLmGet(IMG_LM(video_format)));
  if (ImgAccept(slot, v >= floor && v <= kShutterTop && ModeIn({kModeManual, kModeShutter})))
    return;
  SetAndSend(ShutterField(), static_cast<uint8_t>(v), ISP_SHUTTER);
}

void CAM_AE_Gain_Value(CmdSlot *slot) {
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ModeIn({kModeManual}))) return;
  // For gain, reset goes to 0.
  const int v = Step(ImgLmGet(IMG_LM(gain_manual)), P0(slot), 0, kGainTop, 0);
  if (v >= 0) SetAndSend(IMG_LM(gain_manual), static_cast<uint8_t>(v), ISP_GAIN);
}

void CAM_AE_Gain_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  if (ImgAccept(slot, v <= kGainTop && ModeIn({kModeManual}))) return;
  SetAndSend(IMG_LM(gain_manual), static_cast<uint8_t>(v), ISP_GAIN);
}

void CAM_AE_Gain_Limit(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  // The limit must be 3 to 15 and is refused in manual mode.
  if (ImgAccept(slot, v >= 3 && v <= kGainTop && AeMode() != kModeManual)) return;
  SetAndSend(IMG_LM(gain_limit), v, ISP_GAIN_LIMIT);
}

void FunTbl_SetIrisCtrl(CmdSlot *slot) {
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ModeIn({kModeManual, kModeIris}))) return;
  const size_t field = IrisField();
  // For the iris, reset goes to the top index, 15.
  const int v = Step(ImgLmGet(field), P0(slot), kIrisLow, kIrisTop, kIrisTop);
  if (v >= 0) SetAndSend(field, static_cast<uint8_t>(v), ISP_IRIS);
}

void FunTbl_SetIrisDirect(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  if (ImgAccept(slot, v >= kIrisLow && v <= kIrisTop && ModeIn({kModeManual, kModeIris}))) return;
  // A non-zero iris_calibration in system info hands the value to the lens controller instead.
  if (SysInfoGet(SYSINFO_OFF(iris_calibration)) != 0) {
    // Calibration: the lens controller drives the iris itself; nothing is stored.
    if (Image_Port().cm_command(slot, LENS_CMD_IRIS_DIRECT_CAL) != 1) {
      // A failed lens command changes the completion to not executable.
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    }
    return;
  }
  SetAndSend(IrisField(), static_cast<uint8_t>(v), ISP_IRIS);
}

void CAM_IRIS_Direct(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  // Byte 0 is the high byte and bytes 1 and 2 add one nibble each. For example, {0x01, 0x0A, 0x03}
  // gives 0x1A3 = 419. Staying below 0x400 limits byte 0 to 3.
  const int v = (static_cast<int>(p[0]) << 8) | ((p[1] & 0x0F) << 4) | (p[2] & 0x0F);
  if (ImgAccept(slot, v < 0x400 && ModeIn({kModeManual, kModeIris}))) return;
  // Only an index the up/down steps and the inquiries understand is kept as the mode's iris.
  if (v >= kIrisLow && v <= kIrisTop) ImgLmSet(IrisField(), static_cast<uint8_t>(v));
  // Every accepted value is sent raw, even when it is not stored.
  ImgIspSend(ISP_IRIS, static_cast<uint32_t>(v));
}

void FunTbl_SetIrisLimit_Min(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  // The minimum must be 7 to 15 and at most the stored maximum. It is accepted only outside manual
  // and iris priority.
  if (ImgAccept(slot, v >= kIrisLow && v <= kIrisTop && v <= ImgLmGet(IMG_LM(iris_limit_max)) &&
                          !ModeIn({kModeManual, kModeIris})))
    return;
  SetAndSend(IMG_LM(iris_limit_min), v, ISP_IRIS_LIMIT_MIN);
}

void FunTbl_SetIrisLimit_Max(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  // The maximum must be 7 to 15 and at least the stored minimum, under the same mode rule.
  if (ImgAccept(slot, v >= kIrisLow && v <= kIrisTop && v >= ImgLmGet(IMG_LM(iris_limit_min)) &&
                          !ModeIn({kModeManual, kModeIris})))
    return;
  SetAndSend(IMG_LM(iris_limit_max), v, ISP_IRIS_LIMIT_MAX);
}

void CAM_AE_ExpComp_OnOff(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, ImgOnOff(v))) return;
  if (ImgLmGet(IMG_LM(expcomp_mode)) == v) return;  // only a change acts
  ImgLmSet(IMG_LM(expcomp_mode), v);
  // Off (3) sends the reset level 5 and keeps the stored level. On sends the stored level.
  ImgIspSend(ISP_EXPCOMP, v == 3 ? kExpCompReset : ImgLmGet(IMG_LM(expcomp_level)));
}

void CAM_AE_ExpComp_Value(CmdSlot *slot) {
  // Stepping needs compensation on (2).
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ImgLmGet(IMG_LM(expcomp_mode)) == 2)) return;
  const int v = Step(ImgLmGet(IMG_LM(expcomp_level)), P0(slot), 0, kExpCompTop, kExpCompReset);
  if (v >= 0) SetAndSend(IMG_LM(expcomp_level), static_cast<uint8_t>(v), ISP_EXPCOMP);
  ImgSaveMode(slot);  // also at the end of the range
}

void CAM_AE_ExpComp_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  // The level must be 0 to 10, with compensation on.
  if (ImgAccept(slot, v <= kExpCompTop && ImgLmGet(IMG_LM(expcomp_mode)) == 2)) return;
  SetAndSend(IMG_LM(expcomp_level), static_cast<uint8_t>(v), ISP_EXPCOMP);
  ImgSaveMode(slot);
}

void CAM_AE_Bright_Ctrl(CmdSlot *slot) {
  // Any AE mode except manual may step the brightness.
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && AeMode() != kModeManual)) return;
  // Brighter switches the compensation on; darker and reset leave its on/off state.
  if (P0(slot) == IMG_UP && ImgLmGet(IMG_LM(expcomp_mode)) != 2) {
    ImgLmSet(IMG_LM(expcomp_mode), 2);
  }
  // With the shared Step, down at level 0 or up at 10 stores and sends nothing.
  const int v = Step(ImgLmGet(IMG_LM(expcomp_level)), P0(slot), 0, kExpCompTop, kExpCompReset);
  if (v >= 0) SetAndSend(IMG_LM(expcomp_level), static_cast<uint8_t>(v), ISP_EXPCOMP);
}

void CAM_AE_BackLight(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, ImgOnOff(v) && AeMode() != kModeManual)) return;
  SendBacklight(v);
}

void IR_Hot_Key_BackLight(CmdSlot *slot) {
  // The command is accepted only from IR socket 1 and outside manual mode.
  if (ImgAccept(slot, ImgFromIrSocket1(slot) && AeMode() != kModeManual)) return;
  // This toggles the backlight: stored 3 becomes 2, and any other value becomes 3.
  SendBacklight(ImgLmGet(IMG_LM(backlight)) == 3 ? 2 : 3);
}

void CAM_AE_Spot_Mode(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, ImgOnOff(v) && ModeIn({kModeAuto, kModeShutter, kModeIris}))) return;
  ImgLmSet(IMG_LM(spot_ae_mode), v);
  const uint8_t x = ImgLmGet(IMG_LM(spot_x)), y = ImgLmGet(IMG_LM(spot_y));
  // X goes in the high nibble and y in the low one. For example, x 3 and y 2 give 0x32.
  ImgIspSend(ISP_SPOT_POSITION, v == 2 ? static_cast<uint32_t>(x << 4 | y) : kSpotOff);
}

void CAM_AE_Spot_Position(CmdSlot *slot) {
  const int x = ImgTwoNibbles(&slot->cmd.param[0]), y = ImgTwoNibbles(&slot->cmd.param[2]);
  // X must be 0 to 6 and y 0 to 4, with spot metering on and an automatic mode.
  if (ImgAccept(slot, x <= 6 && y <= 4 && ImgLmGet(IMG_LM(spot_ae_mode)) == 2 &&
                          ModeIn({kModeAuto, kModeShutter, kModeIris})))
    return;
  ImgLmSet(IMG_LM(spot_x), static_cast<uint8_t>(x));
  ImgLmSet(IMG_LM(spot_y), static_cast<uint8_t>(y));
  ImgIspSend(ISP_SPOT_POSITION, static_cast<uint32_t>(x << 4 | y));
}

void CAM_AE_WDR_Mode(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, ImgOnOff(v))) return;
  const uint8_t cur = ImgLmGet(IMG_LM(wdr_mode));
  // Only a real change writes: off sets level 0 and on sets level 1. No image-processor command
  // goes out; only the mode file is written.
  if (cur == 2 && v == 3) {
    ImgLmSet(IMG_LM(wdr_mode), 3);
    ImgLmSet(IMG_LM(wdr_level), 0);
  } else if (cur == 3 && v == 2) {
    ImgLmSet(IMG_LM(wdr_mode), 2);
    ImgLmSet(IMG_LM(wdr_level), 1);
  }
  ImgSaveMode(slot);
}

void CAM_AE_WDR_Index(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v <= 3)) return;
  // Index 0 turns wide dynamic range off (3) and indexes 1 to 3 turn it on (2).
  ImgLmSet(IMG_LM(wdr_mode), v == 0 ? 3 : 2);
  SetAndSend(IMG_LM(wdr_level), v, ISP_WDR_LEVEL);
  ImgSaveMode(slot);
}

void CAM_AE_Flicker_Cancel(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, ImgOnOff(v))) return;
  ImgLmSet(IMG_LM(flicker_cancel), v);
  // The stored flickerless setting decides the value sent.
  ImgIspSend(ISP_FLICKER, FlickerValue(v, ImgLmGet(IMG_LM(flickerless))));
}

void CAM_AE_Flickerless(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v <= 2)) return;
  ImgLmSet(IMG_LM(flickerless), v);
  const bool mains50 = ImgMains50(ImgLmGet(IMG_LM(video_format)));
  // The value is stored as given but sent only when it matches the mains: 2 where ImgMains50
  // holds, 1 otherwise. A mismatch sends 0.
  const bool matches = (v == 2 && mains50) || (v == 1 && !mains50);
  ImgIspSend(ISP_FLICKER, matches ? v : 0);
}

void CAM_AE_Aperture_Value(CmdSlot *slot) {
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ImgLmGet(IMG_LM(image_advanced)) == 2)) return;
  const int v = Step(ImgLmGet(IMG_LM(aperture)), P0(slot), 0, kApertureTop, kApertureReset);
  if (v < 0) return;  // at the end of the range nothing at all
  SetAndSend(IMG_LM(aperture), static_cast<uint8_t>(v), ISP_APERTURE);
  ImgSaveMode(slot);
}

void CAM_AE_Aperture_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  if (ImgAccept(slot, v <= kApertureTop && ImgLmGet(IMG_LM(image_advanced)) == 2)) return;
  SetAndSend(IMG_LM(aperture), static_cast<uint8_t>(v), ISP_APERTURE);
  ImgSaveMode(slot);
}

void vFunTb_Set_Manual_Exp_Param(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  bool ok = true;
  for (int set = 0; set < 4; ++set) {
    // There are four sets of three bytes each: gain below 16, shutter below 22, iris below 16. Set
    // k uses bytes 3k to 3k+2.
    ok = ok && p[3 * set] < 16 && p[3 * set + 1] < 22 && p[3 * set + 2] < 16;
  }
  if (ImgAccept(slot, ok)) return;
  for (int set = 0; set < 4; ++set) {
    // The sets go only into the image-quality record. No command is sent; the save happens at the
    // next tick.
    ImgIqSet(IMG_IQ(me_gain) + set, p[3 * set]);
    ImgIqSet(IMG_IQ(me_shutter) + set, p[3 * set + 1]);
    ImgIqSet(IMG_IQ(me_iris) + set, p[3 * set + 2]);
  }
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}

// Settings the image processor decides by itself: validated and accepted, nothing else.
void CAM_AE_SlowShutter_OnOff(CmdSlot *slot) {
  ValidateOnOffInModes(slot, {kModeAuto});
}
void FunTbl_SetIrisIllegal_Open(CmdSlot *slot) {
  ValidateOnOffInModes(slot, {kModeAuto});
}
void CAM_AE_HighGain_OnOff(CmdSlot *slot) {
  ImgAccept(slot, ImgOnOff(P0(slot)));
}
void CAM_AE_Speed_Switch(CmdSlot *slot) {
  ImgAccept(slot, P0(slot) >= 1 && P0(slot) <= 3 && AeMode() != kModeManual);
}
void CAM_AE_Shutter_Max_Min(CmdSlot *slot) {
  // This command is refused every time.
  ImgAccept(slot, false);
}
