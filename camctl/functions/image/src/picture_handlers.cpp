// Picture: effects, mirror and flip, freeze (with the audio volume), the infrared-cut filter
// through the lens controller, and the video output settings.
#include "handler_contract.h"
#include "handlers.h"
#include "image_internal.h"
#include "sysinfo_access.h"

namespace {

constexpr uint8_t kFrozen = 2, kLive = 3;

uint8_t P0(const CmdSlot *slot) {
  return slot->cmd.param[0];
}
bool Frozen() {
  return __atomic_load_n(&gFreeze_onoff, __ATOMIC_ACQUIRE) == kFrozen;
}

void SendEffect(uint8_t v) {
  ImgLmSet(IMG_LM(picture_effect), v);
  ImgIspSend(ISP_PICTURE_EFFECT, v);
}

// Command 39 carries both: field 4 = 2, mirror at 8, flip at 12. Acknowledged.
void SendMirrorFlip(CmdSlot *slot) {
  const uint32_t fields[4] = {2, ImgLmGet(IMG_LM(pict_mirror)), ImgLmGet(IMG_LM(pict_flip)), 0};
  ImgIspSendFields(slot, 1, ISP_MIRROR_FLIP, fields, true);
}

void Freeze(CmdSlot *slot, uint8_t v) {
  __atomic_store_n(&gFreeze_onoff, v, __ATOMIC_RELEASE);
  const uint32_t freeze[4] = {0, v, 0, 0};
  ImgIspSendFields(slot, 1, ISP_FREEZE, freeze, true);
  // The sound follows the picture: silent while frozen or muted.
  const bool muted = ImgLmGet(IMG_LM(audio_mute)) == 2 ||
                     __atomic_load_n(&g8ImageAdio_Mute, __ATOMIC_ACQUIRE) == 2;
  const uint32_t volume = v == kFrozen || muted ? 0 : ImgLmGet(IMG_LM(audio_volume));
  const uint32_t audio[4] = {0, volume, 0, 0};
  ImgIspSendFields(slot, 2, ISP2_AUDIO_VOLUME, audio, true);
}

void LensSetting(CmdSlot *slot, size_t field, uint8_t v, uint16_t code) {
  ImgLmSet(field, v);
  if (Image_Port().cm_command(slot, code) != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

}  // namespace

void CAM_PICT_Effect_Direct(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v == 0 || v == 2 || v == 4)) return;
  SendEffect(v);
}

void IR_Hot_Key_PICT(CmdSlot *slot) {
  if (ImgAccept(slot, ImgFromIrSocket1(slot))) return;
  SendEffect(ImgLmGet(IMG_LM(picture_effect)) == 0 ? 4 : 0);
}

void CAM_PICT_Mirror_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)) && !Frozen())) return;
  ImgLmSet(IMG_LM(pict_mirror), P0(slot));
  SendMirrorFlip(slot);
}

void CAM_PICT_Flip_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)) && !Frozen())) return;
  ImgLmSet(IMG_LM(pict_flip), P0(slot));
  SendMirrorFlip(slot);
}

// The picture turned upside down: ptz_motiond is told (it keeps the head's directions matching
// the picture); a repeat of the current state changes nothing.
void CAM_PICT_Rotation_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)) && !Frozen())) return;
  if (ImgLmGet(IMG_LM(pict_rotation)) == P0(slot)) return;
  ImgLmSet(IMG_LM(pict_rotation), P0(slot));
  const auto send = Image_Port().pt_command;
  if (send == nullptr || send(slot, PT_CMD_ROTATION) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}

void IR_Hot_Key_MIRROR(CmdSlot *slot) {
  if (ImgAccept(slot, ImgFromIrSocket1(slot))) return;
  // off/off → on/off → off/on → on/on → off/off; any other pair → off/off.
  static constexpr uint8_t kCycle[4][2] = {{3, 3}, {2, 3}, {3, 2}, {2, 2}};
  const uint8_t m = ImgLmGet(IMG_LM(pict_mirror)), f = ImgLmGet(IMG_LM(pict_flip));
  int next = 0;
  for (int i = 0; i < 4; ++i) {
    if (kCycle[i][0] == m && kCycle[i][1] == f) next = (i + 1) % 4;
  }
  ImgLmSet(IMG_LM(pict_mirror), kCycle[next][0]);
  ImgLmSet(IMG_LM(pict_flip), kCycle[next][1]);
  SendMirrorFlip(slot);
}

void CAM_PICT_Freeze_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)))) return;
  Freeze(slot, P0(slot));
}

void IR_Hot_Key_FREEZE(CmdSlot *slot) {
  if (ImgAccept(slot, ImgFromIrSocket1(slot))) return;
  Freeze(slot, Frozen() ? kLive : kFrozen);
}

void CAM_ICR_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)))) return;
  LensSetting(slot, IMG_LM(icr_mode), P0(slot), LENS_CMD_ICR);
}

void CAM_AutoICR_OnOff(CmdSlot *slot) {
  if (ImgAccept(slot, ImgOnOff(P0(slot)))) return;
  LensSetting(slot, IMG_LM(auto_icr), P0(slot), LENS_CMD_AUTO_ICR);
}

void CAM_AutoICR_Threshold(CmdSlot *slot) {
  const int v = ImgTwoNibbles(slot->cmd.param);
  if (ImgAccept(slot, v <= 0xFF && ImgLmGet(IMG_LM(auto_icr)) == 2)) return;
  ImgLmSet(IMG_LM(auto_icr_threshold) + 1, 0);
  LensSetting(slot, IMG_LM(auto_icr_threshold), static_cast<uint8_t>(v),
              LENS_CMD_AUTO_ICR_THRESHOLD);
}

void CAM_HDMI_Format(CmdSlot *slot) {
  const uint8_t v = P0(slot);
  if (ImgAccept(slot, v == 0 || v == 2)) return;
  // An output-change request for the process that drives the video output.
  if (ImgLmGet(IMG_LM(hdmi_format)) != v) SysInfoSet(SYSINFO_OFF(video_format_changed), 1);
  ImgLmSet(IMG_LM(hdmi_format), v);
}

void CAM_HDMI_Output_Range(CmdSlot *slot) {
  ImgAccept(slot, P0(slot) == 1 || P0(slot) == 2);
}
