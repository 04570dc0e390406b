// Focus handlers: manual focus moves through the focus mailbox, focus mode, one-push focus,
// autofocus options and lens initialisation through lens commands.
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "lens/lens.h"
#include "lens_internal.h"
#include "sysinfo_access.h"

namespace {

// Request byte that stops a focus move. It is written for command byte 0 and for any non-step byte
// from IR socket 1. Other request values are a speed (0..7, standard 3) or kFocusDirect for an
// absolute target.
constexpr uint8_t kFocusStop = 255;
constexpr uint8_t kFocusStandardSpeed = 3;
constexpr uint8_t kFocusDirect = 128;
// On/off codes as stored in last memory. kToggle selects the opposite of the stored value.
constexpr uint8_t kOn = 2;
constexpr uint8_t kOff = 3;
constexpr uint8_t kToggle = 16;
constexpr uint8_t kFrameNext = 16;

// Each handler sets the ack state from its checks and returns at HandlerAcceptOnly. This keeps the
// checks ahead of every side effect.
void Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
}

bool MotionLockedOut() {
  return LensPrivacyActive() || LensAiTracking();
}

void SetFocusTarget(uint16_t target) {
  SysInfoSet(SYSINFO_OFF(focus_req_target), static_cast<uint8_t>(target));
  SysInfoSet(SYSINFO_OFF(focus_req_target) + 1, static_cast<uint8_t>(target >> 8));
}

// Target before the request byte that makes it valid.
void FocusRequest(uint16_t target, uint8_t request) {
  SetFocusTarget(target);
  SysInfoSet(SYSINFO_OFF(focus_req), request);
}

// Accepted bytes: 0 stop, 2/3 standard speed, 4/5 step through the module, and 0x20..0x27 or
// 0x30..0x37 variable speed in the low nibble.
bool ValidFocusCtrl(uint8_t b) {
  return b == 0 || b == 2 || b == 3 || b == 4 || b == 5 || (b >= 0x20 && b <= 0x27) ||
         (b >= 0x30 && b <= 0x37);
}

}  // namespace

void CAM_Focus_Ctrl(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  // Only in manual focus, and never while privacy or AI tracking locks motion out.
  Accept(slot, LensManualFocus() && !MotionLockedOut() && ValidFocusCtrl(b));
  if (HandlerAcceptOnly(slot)) return;
  // Steps go to the module as lens command 19. When they come from IR socket 1, the byte is first
  // rewritten to 0.
  if (b == 4 || b == 5) {
    if (LensFromIrSocket1(slot)) slot->cmd.param[0] = 0;
    SendCMCmd(slot, LENS_CMD_FOCUS_STEP);
    return;
  }
  if (LensFromIrSocket1(slot) || b == 0) {
    SysInfoSet(SYSINFO_OFF(focus_req), kFocusStop);
  } else if (b == 2) {
    FocusRequest(0, kFocusStandardSpeed);
  } else if (b == 3) {
    FocusRequest(u16FocusPosMax, kFocusStandardSpeed);
  } else if ((b & 0xF0) == 0x20) {
    FocusRequest(0, b & 0x0F);
  } else {
    FocusRequest(u16FocusPosMax, b & 0x0F);
  }
}

void CAM_Focus_Direct(CmdSlot *slot) {
  // Four low nibbles, most significant first: 0x01 0x02 0x03 0x04 gives 0x1234, which must not
  // exceed u16FocusPosMax.
  const uint16_t target = LensNibbles(slot->cmd.param);
  Accept(slot, LensManualFocus() && !MotionLockedOut() && target <= u16FocusPosMax);
  if (HandlerAcceptOnly(slot)) return;
  FocusRequest(target, kFocusDirect);
  Wait_CM_Complete(CM_WAIT_FOCUS, slot, CM_WAIT_DEFAULT_MS);
}

void Focus_ABS_NoWait(CmdSlot *slot) {
  Accept(slot, true);
  if (HandlerAcceptOnly(slot)) return;
  SendCMCmd(slot, LENS_CMD_FOCUS_ABS);
}

void CAM_Focus_Auto_Manual(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  Accept(slot, !LensFromIrSocket1(slot) && (b == kOn || b == kOff || b == kToggle));
  if (HandlerAcceptOnly(slot)) return;
  // The stored mode is read before sending, so a toggle is computed from the value before this
  // command. The new mode is stored only when the module returns 1.
  const uint8_t stored = LensLmGet(LM_FIELD(focus_mode));
  if (SendCMCmd(slot, LENS_CMD_FOCUS_MODE) != 1) return;
  uint8_t mode = b;
  // Toggle: stored 2 becomes 3, and any other stored value becomes 2.
  if (b == kToggle) mode = stored == kOn ? kOff : kOn;
  LensLmSet(LM_FIELD(focus_mode), mode);
}

void CAM_Focus_OnePushInf(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  const bool manual = LensManualFocus();
  // Byte 4 also needs PTZ assist on. It is the byte the PTZ-assist thread sends through this
  // handler.
  Accept(slot, ((b == 0 || b == 1) && manual) ||
                   (b == 4 && manual && LensLmGet(LM_FIELD(ptz_assist)) == kOn));
  if (HandlerAcceptOnly(slot)) return;
  SendCMCmd(slot, LENS_CMD_ONE_PUSH);
}

void CAM_PTZ_Assist(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  Accept(slot, LensManualFocus() && (b == kOn || b == kOff || b == kToggle));
  if (HandlerAcceptOnly(slot)) return;
  // Turning assist on from off sends one one-push (byte 4) straight to the module before storing
  // on. A repeated on only rewrites the stored value.
  const bool on = LensLmGet(LM_FIELD(ptz_assist)) == kOn;
  if (b == kOff || (b == kToggle && on)) {
    LensLmSet(LM_FIELD(ptz_assist), kOff);
    return;
  }
  if (!on) {
    slot->cmd.param[0] = 4;
    SendCMCmd(slot, LENS_CMD_ONE_PUSH);
  }
  LensLmSet(LM_FIELD(ptz_assist), kOn);
}

void CAM_Curve_Mode(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  Accept(slot, LensManualFocus() && b >= 2 && b <= 4);
  if (HandlerAcceptOnly(slot)) return;
  LensLmSet(LM_FIELD(curve_mode), b);
  SendCMCmd(slot, LENS_CMD_CURVE);
}

void CAM_AF_Sensitivity(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  // AF sensitivity 1..3 is accepted in auto focus, or in manual focus during a preset recall.
  Accept(slot, b >= 1 && b <= 3 && (!LensManualFocus() || LensPresetRecall()));
  if (HandlerAcceptOnly(slot)) return;
  LensLmSet(LM_FIELD(af_sensitivity), b);
  SendCMCmd(slot, LENS_CMD_AF_SENSITIVITY);
}

void CAM_AF_Frame(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  const bool allowed =
      !LensManualFocus() || LensLmGet(LM_FIELD(ptz_assist)) == kOn || LensPresetRecall();
  Accept(slot, allowed && ((b >= 1 && b <= 3) || b == kFrameNext));
  if (HandlerAcceptOnly(slot)) return;
  uint8_t frame = b;
  if (b == kFrameNext) {
    const uint8_t stored = LensLmGet(LM_FIELD(af_frame));
    // Frame cycling: 1→2, 2→3, and any other stored value →1. The result is written back into the
    // parameter so the module receives a concrete frame, never 16.
    frame = stored == 1 ? 2 : stored == 2 ? 3 : 1;
    slot->cmd.param[0] = frame;
  }
  LensLmSet(LM_FIELD(af_frame), frame);
  SendCMCmd(slot, LENS_CMD_AF_FRAME);
}

void CAM_Preset_AF(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  Accept(slot, b == kOn || b == kOff);
  if (HandlerAcceptOnly(slot)) return;
  // The module is told only during a preset recall. The setting is stored either way.
  if (LensPresetRecall()) SendCMCmd(slot, LENS_CMD_PRESET_AF);
  LensLmSet(LM_FIELD(preset_af), b);
}

void CAM_Focus_Near_Limit(CmdSlot *slot) {
  // Always answered not executable; there are no side effects.
  Accept(slot, false);
}

void CAM_AF_Smart_Mode(CmdSlot *slot) {
  Accept(slot, false);
}

void CAM_Initialize(CmdSlot *slot) {
  const uint8_t b = slot->cmd.param[0];
  Accept(slot, b == 0 || b == 1);
  if (HandlerAcceptOnly(slot)) return;
  SendCMCmd(slot, LENS_CMD_INITIALIZE);
}
