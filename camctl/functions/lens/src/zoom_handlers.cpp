// Zoom handlers: continuous and direct zoom through the image processor's zoom control, the
// zoom mailbox, zoom settings, digital-zoom limits and the optical zoom limit.
#include <stdio.h>

#include "board/eeprom.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "isp_link.h"
#include "lens/lens.h"
#include "lens_internal.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "sysinfo_access.h"

namespace {

// kSpeedStandard serves bytes 2/3, and kDirectSpeed serves Zoom_Direct. kDZoomLimitMax caps the
// digital-zoom limit, and kDZoomReapplyMode is written to dzoom_mode. kOpticalZoomItem is EEPROM
// identity item 0.
constexpr uint8_t kSpeedStandard = 3;
constexpr uint8_t kDirectSpeed = 5;
constexpr uint8_t kDZoomLimitMax = 12;
constexpr uint8_t kDZoomReapplyMode = 5;
constexpr int kOpticalZoomItem = 0;

bool ZoomLockedOut() {
  return LensPrivacyActive() || LensAiTracking();
}

bool ValidSpeed(uint8_t speed) {
  // Speeds 0..7, or the image processor's default speed code.
  return speed <= 7 || speed == ISP_ZOOM_SPEED_DEFAULT;
}

uint16_t FocusTarget() {
  // Low byte first, the same layout SetFocusTarget writes. Each zoom request carries the pending
  // focus target.
  return static_cast<uint16_t>(SysInfoGet(SYSINFO_OFF(focus_req_target)) |
                               SysInfoGet(SYSINFO_OFF(focus_req_target) + 1) << 8);
}

bool ValidZoomCtrl(uint8_t b) {
  return b == 0 || b == 2 || b == 3 || b == 4 || b == 5 || (b >= 0x20 && b <= 0x27) ||
         (b >= 0x30 && b <= 0x37);
}

void Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
}

void ZoomTo(CmdSlot *slot, uint16_t target, uint8_t speed) {
  // On failure Lens_ZoomControl has already failed the completion, so no wait or prompt follows.
  if (Lens_ZoomControl(slot, target, speed, FocusTarget(), ISP_ZOOM_TARGET) != 1) return;
  LensZoomWaitAndPrompt(slot, CM_WAIT_ZOOM);
}

}  // namespace

void CAM_Zoom_Ctrl(CmdSlot *slot) {
  uint8_t b = slot->cmd.param[0];
  // Unlike focus, zoom needs no particular focus mode, only the lock-out and a valid byte.
  Accept(slot, !ZoomLockedOut() && ValidZoomCtrl(b));
  if (HandlerAcceptOnly(slot)) return;
  bool moving = false;
  if (b == 4 || b == 5) {
    if (LensFromIrSocket1(slot)) slot->cmd.param[0] = 0;
    // Steps go to the module as lens command 10. The zoom counts as moving while zoom_req_speed is
    // not 255 afterwards.
    SendCMCmd(slot, LENS_CMD_ZOOM_STEP);
    moving = SysInfoGet(SYSINFO_OFF(zoom_req_speed)) != 255;
  } else {
    if (LensFromIrSocket1(slot) || b == 0) {
      // Stop writes 255 to the request speed.
      SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
    } else if (b == 2 || b == 3) {
      Lens_ZoomControl(slot, b == 2 ? LENS_ZOOM_TELE_END : 0, kSpeedStandard, FocusTarget(),
                       b == 2 ? ISP_ZOOM_TELE : ISP_ZOOM_WIDE);
    } else {
      // Example: 0x26 zooms tele at speed 6, and 0x31 zooms wide at speed 1.
      const bool tele = (b & 0xF0) == 0x20;
      Lens_ZoomControl(slot, tele ? LENS_ZOOM_TELE_END : 0, b & 0x0F, FocusTarget(),
                       tele ? ISP_ZOOM_TELE : ISP_ZOOM_WIDE);
    }
    // A stop just wrote 255 here, so the prompt reports not moving.
    moving = SysInfoGet(SYSINFO_OFF(zoom_req_speed)) < 255;
  }
  // Every accepted control byte ends with a prompt.
  LensPrompt(moving);
}

void CAM_Zoom_Direct(CmdSlot *slot) {
  const uint16_t target = LensNibbles(slot->cmd.param);
  // Targets up to LENS_ZOOM_TELE_END (0x7AC0); 0x7AC1 is rejected.
  Accept(slot, target <= LENS_ZOOM_TELE_END && !ZoomLockedOut());
  if (HandlerAcceptOnly(slot)) return;
  ZoomTo(slot, target, kDirectSpeed);
}

void CAM_ZoomSpeed_Direct(CmdSlot *slot) {
  const uint16_t target = LensNibbles(slot->cmd.param);
  const uint8_t speed = slot->cmd.param[4];
  Accept(slot, target <= LENS_ZOOM_TELE_END && ValidSpeed(speed) && !ZoomLockedOut());
  if (HandlerAcceptOnly(slot)) return;
  ZoomTo(slot, target, speed);
}

void CAM_Zoom_Focus_Direct(CmdSlot *slot) {
  const uint16_t zoom = LensNibbles(slot->cmd.param);
  const uint16_t focus = LensNibbles(slot->cmd.param + 4);
  const uint8_t speed = slot->cmd.param[8];
  Accept(slot, zoom <= LENS_ZOOM_TELE_END && focus <= u16FocusPosMax && ValidSpeed(speed) &&
                   !ZoomLockedOut());
  if (HandlerAcceptOnly(slot)) return;
  // The speed is ORed with ISP_ZOOM_WITH_FOCUS so the focus value is applied too. The wait uses
  // CM_WAIT_LENS rather than CM_WAIT_ZOOM.
  if (Lens_ZoomControl(slot, zoom, speed | ISP_ZOOM_WITH_FOCUS, focus, ISP_ZOOM_TARGET) != 1) {
    return;
  }
  LensZoomWaitAndPrompt(slot, CM_WAIT_LENS);
}

void Zoom_ABS_NoWait(CmdSlot *slot) {
  const uint16_t target = LensNibbles(slot->cmd.param);
  // Only the optical range, up to LENS_ZOOM_OPTICAL_END (0x4000).
  Accept(slot, target <= LENS_ZOOM_OPTICAL_END);
  if (HandlerAcceptOnly(slot)) return;
  // The target first: the speed byte is what makes the request valid for the link.
  SysInfoSet(SYSINFO_OFF(zoom_req_target), static_cast<uint8_t>(target));
  SysInfoSet(SYSINFO_OFF(zoom_req_target) + 1, static_cast<uint8_t>(target >> 8));
  // Only the low nibble of param 4 is used as the speed.
  SysInfoSet(SYSINFO_OFF(zoom_req_speed), slot->cmd.param[4] & 0x0F);
}

void vFunc_Zoom_PPS_Direct(CmdSlot *slot) {
  Accept(slot, true);
  if (HandlerAcceptOnly(slot)) return;
  // Target and raw speed both come from nibbles. The request is not awaited and its result is
  // ignored.
  Lens_ZoomControl(slot, LensNibbles(slot->cmd.param), LensNibbles(slot->cmd.param + 4),
                   FocusTarget(), ISP_ZOOM_RAW_SPEED);
}

void CAM_Zoom_Speed(CmdSlot *slot) {
  // The low nibble 0..8 is accepted, so a high nibble in the byte is ignored.
  const uint8_t v = slot->cmd.param[0] & 0x0F;
  Accept(slot, v <= 8);
  if (HandlerAcceptOnly(slot)) return;
  LensLmSet(LM_FIELD(zoom_speed), v);
}

void CAM_Zoom_Memory_Ctrl(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  Accept(slot, v == 2 || v == 3);
  if (HandlerAcceptOnly(slot)) return;
  LensLmSet(LM_FIELD(zoom_memory), v);
}

void CAM_DZoom_Mode(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  const uint8_t fmt = LensLmGet(LM_FIELD(video_format));
  // Mode 4 needs a video format 7..18 or 20..22. Accepted modes are neither stored nor sent here.
  const bool format_allows = (fmt >= 7 && fmt <= 18) || (fmt >= 20 && fmt <= 22);
  Accept(slot, v == 2 || v == 3 || (v == 4 && format_allows));
  if (HandlerAcceptOnly(slot)) return;
}

void Orvane_DZoom_Limit(CmdSlot *slot) {
  // The byte is the limit minus one: 0 gives 1, 11 gives 12, and 12 gives 13, which is rejected.
  const uint8_t limit = static_cast<uint8_t>(slot->cmd.param[0] + 1);
  Accept(slot, limit <= kDZoomLimitMax);
  if (HandlerAcceptOnly(slot)) return;
  LensLmSet(LM_FIELD(dzoom_limit), limit);
  const uint16_t pos = LensLmGet16(LM_FIELD(zoom_pos));
  // The mode and the current zoom position are written before the pending flag, which is set last.
  SysInfoSet(SYSINFO_OFF(dzoom_mode), kDZoomReapplyMode);
  SysInfoSet(SYSINFO_OFF(dzoom_position), static_cast<uint8_t>(pos));
  SysInfoSet(SYSINFO_OFF(dzoom_position) + 1, static_cast<uint8_t>(pos >> 8));
  SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
  if (LensLmGet(LM_FIELD(osd_prompt)) == 2) OS_msleep(LENS_PROMPT_HOLD_MS);
  LensPrompt(false);
}

void FunTbl_Optical_Zoom_Set(CmdSlot *slot) {
  Accept(slot, true);
  if (HandlerAcceptOnly(slot)) return;
  // Two nibbles form the stored byte: 0x0A, 0x03 gives 0xA3.
  const uint8_t value =
      static_cast<uint8_t>((slot->cmd.param[0] & 0x0F) << 4 | (slot->cmd.param[1] & 0x0F));
  // EEPROM first. The system info and the module are updated only when the write returns 1.
  if (Orvane_EEPROM_ID_Write(kOpticalZoomItem, 0, 1, &value) != 1) {
    printf("[%s] Write Zoom Limit Fail!!\n", __func__);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  SysInfoSet(SYSINFO_OFF(optical_zoom_limit), value);
  SendCMCmd(slot, LENS_CMD_OPTICAL_ZOOM);
}

void FunTbl_Optical_Zoom_Get(uint8_t *value) {
  // A failed read reports 255.
  if (Orvane_EEPROM_ID_Read(kOpticalZoomItem, 0, 1, value) != 1) *value = 255;
}
