// White balance, colour matrix, gamma, black level and the image-quality settings of the
// current image mode (brightness, saturation, hue, gamma level, noise reduction).
#include <stdio.h>

#include "handler_contract.h"
#include "handlers.h"
#include "image_internal.h"
#include "settings/last_mem_store.h"

namespace {

// White-balance mode 5 is manual and 3 is one-push; modes 0 to 11 are accepted.
constexpr uint8_t kWbManual = 5, kWbOnePush = 3, kWbModes = 12;
// Red and blue gains run from 0 to 128, and reset sets 64.
constexpr int kWbGainTop = 128, kWbGainReset = 64;
// Image-quality levels run from 0 to 15, and reset sets 7.
constexpr int kIqTop = 15, kIqReset = 7;

uint8_t P0(const CmdSlot *slot) {
  return slot->cmd.param[0];
}
bool Advanced() {
  // These settings need the advanced image setting to equal 2.
  return ImgLmGet(IMG_LM(image_advanced)) == 2;
}
// Reset returns the reset value. Up returns cur+1 below top, and any other op is treated as down
// and returns cur-1 above 0. At an end the result is -1: for example, cur 128 going up gives -1.
int Step(uint8_t cur, uint8_t op, int top, int reset) {
  if (op == IMG_RESET) return reset;
  if (op == IMG_UP) return cur < top ? cur + 1 : -1;
  return cur > 0 ? cur - 1 : -1;
}
bool BothNibbles(const uint8_t *p) {
  // Each of the two parameter bytes must be a single nibble.
  return p[0] < 16 && p[1] < 16;
}

void GainControl(CmdSlot *slot, size_t field, uint16_t code) {
  // Only up, down or reset is accepted, and only while white balance is manual. At the end of the
  // range nothing is stored or sent.
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && ImgLmGet(IMG_LM(wb_mode)) == kWbManual)) return;
  const int v = Step(ImgLmGet(field), P0(slot), kWbGainTop, kWbGainReset);
  if (v < 0) return;
  ImgLmSet(field, static_cast<uint8_t>(v));
  ImgIspSend(code, static_cast<uint32_t>(v));
}

void GainDirect(CmdSlot *slot, size_t field, uint16_t code) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  // Besides the nibble and ≤128 checks, white balance must be manual. The value is computed before
  // validation but used only after acceptance.
  if (ImgAccept(slot, BothNibbles(slot->cmd.param) && v <= kWbGainTop &&
                          ImgLmGet(IMG_LM(wb_mode)) == kWbManual))
    return;
  ImgLmSet(field, static_cast<uint8_t>(v));
  ImgIspSend(code, static_cast<uint32_t>(v));
}

// Image-quality record settings: saved at the next tick when they change.
void IqSet(size_t field, uint8_t v, uint16_t code, bool send) {
  if (ImgIqGet(field) == v) return;  // unchanged: nothing sent, nothing saved
  ImgIqSet(field, v);
  // The black-level callers pass send=false, so their change is stored and saved but no
  // image-processor command goes out.
  if (send) ImgIspSend(code, v);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}

void CcmDirect(CmdSlot *slot, int k) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  // Any value up to 0xFF is accepted, and unchanged values are skipped by IqSet.
  if (ImgAccept(slot, v <= 0xFF)) return;
  // The code is ISP_CCM_RG + k, so k from 0 to 5 maps to codes 31 to 36 in the order RG, RB, GR,
  // GB, BR, BG.
  IqSet(IMG_IQ(ccm_rg) + static_cast<size_t>(k), static_cast<uint8_t>(v),
        static_cast<uint16_t>(ISP_CCM_RG + k), true);
}

void GammaPoint(CmdSlot *slot, int k) {
  const uint8_t *p = slot->cmd.param;
  // Each coordinate is three nibbles, or 12 bits. For example, bytes {1, 2, 3} give 0x123.
  const uint16_t x = static_cast<uint16_t>((p[0] & 15) << 8 | (p[1] & 15) << 4 | (p[2] & 15));
  const uint16_t y = static_cast<uint16_t>((p[3] & 15) << 8 | (p[4] & 15) << 4 | (p[5] & 15));
  // Every point is accepted, since nothing is range-checked.
  if (ImgAccept(slot, true)) return;
  // Each point takes four bytes, x low and high then y low and high. Point 3 (k = 2) starts 8
  // bytes in.
  const size_t at = IMG_IQ(gamma_point) + 4 * static_cast<size_t>(k);
  const uint16_t old_x = static_cast<uint16_t>(ImgIqGet(at) | ImgIqGet(at + 1) << 8);
  const uint16_t old_y = static_cast<uint16_t>(ImgIqGet(at + 2) | ImgIqGet(at + 3) << 8);
  // An unchanged point is not saved. A changed point is only stored and saved, with no
  // image-processor command.
  if (old_x == x && old_y == y) return;
  ImgIqSet16(at, x);
  ImgIqSet16(at + 2, y);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}

// An image setting of the current mode: advanced only; stored, sent, and the mode file written.
void ModeSetting(CmdSlot *slot, bool valid, size_t field, uint8_t v, uint16_t code) {
  // The setting is refused when the value is invalid or the advanced setting is off. Otherwise it
  // is stored and sent, and ImgSaveMode writes the mode file.
  if (ImgAccept(slot, valid && Advanced())) return;
  ImgLmSet(field, v);
  ImgIspSend(code, v);
  ImgSaveMode(slot);
}

bool Nr3dValid(uint8_t v) {
  // Valid 3D noise levels are 0 to 3, plus 0x70, 0x80, 0x90 and 0xA0.
  return v <= 3 || v == 0x70 || v == 0x80 || v == 0x90 || v == 0xA0;
}

}  // namespace

// ---- White balance ------------------------------------------------------------------------------

void CAM_WB_Mode_Direct(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v < kWbModes)) return;
  ImgLmSet(IMG_LM(wb_mode), v);
  ImgIspSend(ISP_WB_MODE, v);
  // Entering manual resends the stored red and blue gains after the mode, so the processor uses
  // the saved gains.
  if (v == kWbManual) {
    ImgIspSend(ISP_WB_RGAIN, ImgLmGet(IMG_LM(wb_rgain)));
    ImgIspSend(ISP_WB_BGAIN, ImgLmGet(IMG_LM(wb_bgain)));
  }
}

void CAM_WB_Rgain_Control(CmdSlot *slot) {
  GainControl(slot, IMG_LM(wb_rgain), ISP_WB_RGAIN);
}
void CAM_WB_Bgain_Control(CmdSlot *slot) {
  GainControl(slot, IMG_LM(wb_bgain), ISP_WB_BGAIN);
}
void CAM_WB_Rgain_Direct(CmdSlot *slot) {
  GainDirect(slot, IMG_LM(wb_rgain), ISP_WB_RGAIN);
}
void CAM_WB_Bgain_Direct(CmdSlot *slot) {
  GainDirect(slot, IMG_LM(wb_bgain), ISP_WB_BGAIN);
}

void CAM_WB_OnePush(CmdSlot *slot) {
  // The one-push trigger needs parameter 5 and white balance in one-push mode.
  if (ImgAccept(slot, P0(slot) == 5 && ImgLmGet(IMG_LM(wb_mode)) == kWbOnePush)) return;
  ImgIspSend(ISP_WB_ONE_PUSH, 5);
}

void CAM_WB_Tool(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  // Every value is accepted, but only parameter 15 acts. It sends param[1] as field B on channel 1
  // and waits for the acknowledgement.
  if (P0(slot) != 15) return;
  const uint32_t fields[4] = {0, slot->cmd.param[1], 0, 0};
  ImgIspSendFields(slot, 1, ISP_WB_TOOL, fields, true);
}

// ---- Colour matrix, gamma, black level ----------------------------------------------------------

void FUNC_Set_CCM_Mode(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  const uint8_t v = P0(slot);
  // An unchanged mode returns here, before the print. IqSet would also skip it.
  if (ImgIqGet(IMG_IQ(ccm_mode)) == v) return;
  IqSet(IMG_IQ(ccm_mode), v, ISP_CCM_MODE, true);
  printf("%s %u\n", __func__, static_cast<unsigned>(v));
  fflush(stdout);
}
void FUNC_Set_CCM_RG_Direct(CmdSlot *slot) {
  CcmDirect(slot, 0);
}
void FUNC_Set_CCM_RB_Direct(CmdSlot *slot) {
  CcmDirect(slot, 1);
}
void FUNC_Set_CCM_GR_Direct(CmdSlot *slot) {
  CcmDirect(slot, 2);
}
void FUNC_Set_CCM_GB_Direct(CmdSlot *slot) {
  CcmDirect(slot, 3);
}
void FUNC_Set_CCM_BR_Direct(CmdSlot *slot) {
  CcmDirect(slot, 4);
}
void FUNC_Set_CCM_BG_Direct(CmdSlot *slot) {
  CcmDirect(slot, 5);
}

void FUNC_Set_Gamma_Mode(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  // The mode is the low nibble of byte 0 and the value is byte 1.
  const uint8_t mode = P0(slot) & 0x0F, value = slot->cmd.param[1];
  ImgIqSet(IMG_IQ(gamma_mode), mode);
  // Mode 4 sends a gamma value and mode 5 a curve. Any other mode is stored only. The save is
  // requested in every case, changed or not.
  if (mode == 4) {
    ImgIqSet(IMG_IQ(gamma_value), value);
    ImgIspSend(ISP_GAMMA_VALUE, value);
    printf("run value mode\n");
  } else if (mode == 5) {
    ImgIqSet(IMG_IQ(gamma_curve), value);
    ImgIspSend(ISP_GAMMA_CURVE, value);
    printf("run Curve mode\n");
  }
  fflush(stdout);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}

// The handler for point N uses storage index N-1.
#define GAMMA_POINT(k)                               \
  void FUNC_Set_Gamma_Ctrl_Point##k(CmdSlot *slot) { \
    GammaPoint(slot, k - 1);                         \
  }
GAMMA_POINT(1)
GAMMA_POINT(2)
GAMMA_POINT(3)
GAMMA_POINT(4)
GAMMA_POINT(5)
GAMMA_POINT(6)
GAMMA_POINT(7)
GAMMA_POINT(8)
GAMMA_POINT(9)
GAMMA_POINT(10)
#undef GAMMA_POINT

void FUNC_Set_Black_Level_Mode(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  // Code 0 is never sent because send is false.
  IqSet(IMG_IQ(black_level_mode), P0(slot), 0, false);
}
void FUNC_Set_Black_Level(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  IqSet(IMG_IQ(black_level), P0(slot), 0, false);
}
void FUNC_Set_Black_Level_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  if (ImgAccept(slot, v <= 0xFF)) return;
  IqSet(IMG_IQ(black_level), static_cast<uint8_t>(v), 0, false);
}

// ---- Image settings of the current mode ---------------------------------------------------------

void CAM_IQ_Brightness_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  // Brightness runs from 0 to 15, only in the advanced image setting.
  ModeSetting(slot, v <= kIqTop, IMG_LM(iq_brightness), static_cast<uint8_t>(v), ISP_BRIGHTNESS);
}

void CAM_IQ_Brightness_Control(CmdSlot *slot) {
  if (ImgAccept(slot, ImgIsUpDown(P0(slot)) && Advanced())) return;
  const int v = Step(ImgLmGet(IMG_LM(iq_brightness)), P0(slot), kIqTop, kIqReset);
  if (v >= 0) {
    ImgLmSet(IMG_LM(iq_brightness), static_cast<uint8_t>(v));
    ImgIspSend(ISP_BRIGHTNESS, static_cast<uint32_t>(v));
  }
  ImgSaveMode(slot);  // also at the end of the range
}

void CAM_IQ_Saturation_Direct(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  ModeSetting(slot, v <= kIqTop, IMG_LM(iq_saturation), static_cast<uint8_t>(v), ISP_SATURATION);
}

void CAM_IQ_ColorHue_Direct(CmdSlot *slot) {
  // Only the low nibble of byte 0 is used, so any value passes except when the advanced setting is
  // off.
  ModeSetting(slot, true, IMG_LM(iq_hue), P0(slot) & 0x0F, ISP_HUE);
}

void CAM_IQ_Gamma_Direct(CmdSlot *slot) {
  // Gamma level 0 to 3 is accepted.
  ModeSetting(slot, P0(slot) <= 3, IMG_LM(iq_gamma), P0(slot), ISP_IQ_GAMMA);
}

void CAM_IQ_NR2D_Direct(CmdSlot *slot) {
  ModeSetting(slot, P0(slot) <= 3, IMG_LM(nr2d_level), P0(slot), ISP_NR2D);
}

void CAM_IQ_NR3D_Direct(CmdSlot *slot) {
  ModeSetting(slot, Nr3dValid(P0(slot)), IMG_LM(nr3d_level), P0(slot), ISP_NR3D);
}

void CAM_IQ_NR_Direct(CmdSlot *slot) {
  const uint8_t nr2d = slot->cmd.param[0], nr3d = slot->cmd.param[1];
  // Both levels must be 0 to 3. The two are set together and the mode file is written once.
  if (ImgAccept(slot, nr2d <= 3 && nr3d <= 3 && Advanced())) return;
  ImgLmSet(IMG_LM(nr2d_level), nr2d);
  ImgIspSend(ISP_NR2D, nr2d);
  ImgLmSet(IMG_LM(nr3d_level), nr3d);
  ImgIspSend(ISP_NR3D, nr3d);
  ImgSaveMode(slot);
}

void CAM_IQ_LDC_OnOff(CmdSlot *slot) {
  uint16_t zoom = 0;
  const uint8_t lo = ImgLmGet(IMG_LM(zoom_pos)), hi = ImgLmGet(IMG_LM(zoom_pos) + 1);
  // The zoom position is read little-endian from two last-memory bytes.
  zoom = static_cast<uint16_t>(lo | hi << 8);
  // The command is accepted for on or off with zoom at most 16384. Nothing is stored or sent.
  ImgAccept(slot, ImgOnOff(P0(slot)) && zoom <= 16384);
}

void CAM_IQ_SuperWhite_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)))) return;
  // Super white is stored only, with no image-processor command and no save request.
  ImgLmSet(IMG_LM(super_white), P0(slot));
}

void CAM_Color_Type(CmdSlot *slot) {
  if (ImgAccept(slot, P0(slot) >= 1 && P0(slot) <= 3)) return;
  // Colour type 1 to 3 is stored only.
  ImgLmSet(IMG_LM(color_type), P0(slot));
}
