// Re-application of the stored settings to the lens controller, the pan/tilt process and the
// other executors: once at start-up (mode 0) and after a factory reset without reboot (mode 1).
// Each step writes its parameters into the slot and calls the handler that owns the setting.
#include <string.h>

#include <initializer_list>

#include "board/gpio.h"
#include "handler_contract.h"
#include "handlers.h"
#include "identity/identity.h"
#include "lens/lens.h"
#include "net/json_settings.h"
#include "net/stream_ctl.h"
#include "power_internal.h"
#include "ptz/pt_handlers.h"
#include "runtime/log.h"
#include "sysinfo_access.h"

namespace {

// The zoom_memory value that makes ZoomMemory drive the lens back to the stored zoom and focus.
// Any other value skips to restoring the focus mode.
constexpr uint8_t kZoomMemoryOn = 2;
// The focus mode forced while the stored position is re-applied. It is sent through
// CAM_Focus_Auto_Manual like any other focus request.
constexpr uint8_t kFocusManual = 3;
// Written to osd_prompt for the duration of the lens move, then the value read before it is put
// back.
constexpr uint8_t kPromptOff = 3;

// The same slot serves every step of Apply_LastMemory. So all parameters are zeroed, the list is
// copied from index 0 in order, and ack_state goes back to ACK_STATE_UNSET. That way no handler
// sees values or an acknowledgement left by the previous one. The lists passed here hold at most
// three values.
void Call(void (*handler)(CmdSlot *), CmdSlot *slot, std::initializer_list<uint8_t> params) {
  memset(slot->cmd.param, 0, sizeof slot->cmd.param);
  size_t i = 0;
  for (uint8_t p : params) slot->cmd.param[i++] = p;
  slot->cmd.ack_state = ACK_STATE_UNSET;
  handler(slot);
}

// Splits v into four nibbles, most significant first. For example, 0x4000 gives 4, 0, 0, 0.
void Nibbles4(uint8_t *p, uint16_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (12 - 4 * i) & 0x0F);
}

// focus_mode is read before anything changes, so the closing call restores the user's mode even
// though the lens was forced to manual meanwhile.
void ZoomMemory(CmdSlot *slot, uint8_t mode) {
  const PowerOps &ops = PowerOpsInUse();
  const uint8_t focus_mode = PowerLmGet(PWR_LM(focus_mode));
  if (PowerLmGet(PWR_LM(zoom_memory)) == kZoomMemoryOn) {
    Call(CAM_Focus_Auto_Manual, slot, {kFocusManual});
    const uint8_t prompt = PowerLmGet(PWR_LM(osd_prompt));
    PowerLmSet(PWR_LM(osd_prompt), kPromptOff);
    const uint16_t zoom = PowerLmGet16(PWR_LM(zoom_pos));
    const uint16_t focus = PowerLmGet16(PWR_LM(focus_pos));
    // For example, a stored zoom of 20000 sends a lens target of 16384, while dzoom_position keeps
    // the full 20000.
    const uint16_t t = zoom < DZOOM_OPTICAL_MAX ? zoom : DZOOM_OPTICAL_MAX;
    // Each 16-bit value goes into two SystemInfo bytes, low byte first.
    SysInfoSet(SYSINFO_OFF(zoom_req_target), static_cast<uint8_t>(t));
    SysInfoSet(SYSINFO_OFF(zoom_req_target) + 1, static_cast<uint8_t>(t >> 8));
    SysInfoSet(SYSINFO_OFF(dzoom_position), static_cast<uint8_t>(zoom));
    SysInfoSet(SYSINFO_OFF(dzoom_position) + 1, static_cast<uint8_t>(zoom >> 8));
    SysInfoSet(SYSINFO_OFF(focus_req_target), static_cast<uint8_t>(focus));
    SysInfoSet(SYSINFO_OFF(focus_req_target) + 1, static_cast<uint8_t>(focus >> 8));
    // The digital zoom mode and the pending flag are set here even when the stored zoom lies
    // within the optical range.
    SysInfoSet(SYSINFO_OFF(dzoom_mode), 1);
    SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
    SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
    SysInfoSet(SYSINFO_OFF(focus_req), 255);
    memset(slot->cmd.param, 0, sizeof slot->cmd.param);
    Nibbles4(slot->cmd.param, t);
    // Mode 1 sends only the zoom nibbles, with 7 at index 4, as the memory command. Mode 0 adds
    // the focus nibbles at 4..7, with 7 at index 8.
    if (mode == 1) {
      slot->cmd.param[4] = 7;
      ops.lens_cmd(slot, LENS_CMD_ZOOM_ABS_MEMORY);
    } else {
      Nibbles4(slot->cmd.param + 4, focus);
      slot->cmd.param[8] = 7;
      ops.lens_cmd(slot, LENS_CMD_ZOOM_FOCUS_ABS);
    }
    PowerLmSet(PWR_LM(osd_prompt), prompt);
  }
  // Runs whether zoom memory is on or off.
  Call(CAM_Focus_Auto_Manual, slot, {focus_mode});
}

}  // namespace

// For example, a limit byte of 0x2C is sent as param[0] = 2 and param[1] = 12.
void CAM_Optical_Zoom_Set(CmdSlot *slot) {
  const uint8_t limit = SysInfoGet(SYSINFO_OFF(optical_zoom_limit));
  memset(slot->cmd.param, 0, sizeof slot->cmd.param);
  slot->cmd.param[0] = static_cast<uint8_t>(limit >> 4);
  slot->cmd.param[1] = static_cast<uint8_t>(limit & 0x0F);
  PowerOpsInUse().lens_cmd(slot, LENS_CMD_OPTICAL_ZOOM);
}

void Apply_LastMemory(CmdSlot *slot, uint8_t mode) {
  const PowerOps &ops = PowerOpsInUse();
  // Without a camera module every lens command would only cost its 30 s wait.
  const bool lens = SysInfoGet(SYSINFO_OFF(module_busy)) == 0;
  if (!lens) CAM_LOG("camera module unavailable: lens settings not re-applied");
  // A parked head comes back (else the pan/tilt process would keep position saving off).
  if ((SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_PRIVACY) != 0) {
    // The head is returned synchronously on the caller's thread, not through the privacy worker.
    // The bit is cleared afterwards whether or not it was set.
    Privacy_Leave();
  }
  SysInfoClearBits(SYSINFO_OFF(pt_bits), SYSINFO_PT_PRIVACY);
  if (mode == 1) {
    // Audio: input type, volume, then on/off (which restarts the streams with it).
    Call(CAM_Audio_In_Type, slot, {PowerLmGet(PWR_LM(audio_in_type))});
    Call(CAM_Audio_Volume, slot, {PowerLmGet(PWR_LM(audio_volume))});
    Call(CAM_Audio_OnOff, slot, {PowerLmGet(PWR_LM(audio_enable))});
    // The same image-apply request as at power-on: a 72-byte buffer with byte 3 = 1, sent without
    // waiting for an answer.
    uint8_t request[72] = {};
    request[3] = 1;
    ops.isp_no_ack(request, ISP_REQ_IMAGE_APPLY);
  } else {
    // The same variable then receives the resolution limit. The initial 255 is what gets stored if
    // a getter leaves it unwritten.
    uint8_t limit = 255;
    FunTbl_Optical_Zoom_Get(&limit);
    SysInfoSet(SYSINFO_OFF(optical_zoom_limit), limit);
    // The limit is stored first because CAM_Optical_Zoom_Set reads it back from SystemInfo.
    if (lens) CAM_Optical_Zoom_Set(slot);
    FunTbl_ResolutionLimit_Get(&limit);
    SysInfoSet(SYSINFO_OFF(resolution_limit), limit);
  }
  ops.chip_mode(Power_ChipMode(PowerLmGet(PWR_LM(video_format))));
  Call(IR_ID_Set, slot, {PowerLmGet(PWR_LM(ir_id))});
  const uint8_t reg = PowerLmGet(PWR_LM(register_setting));
  // For example, a stored 0x35 is sent as {0, 3, 5}.
  Call(Register_Setting_Command, slot,
       {0, static_cast<uint8_t>(reg >> 4), static_cast<uint8_t>(reg & 0x0F)});
  Call(VISCA_ID_Set, slot, {PowerLmGet(PWR_LM(visca_id)), 0});
  Call(Serial_Ctrl_Type, slot, {PowerLmGet(PWR_LM(serial_ctrl_type))});
  // The IR receive mode is always set to 2, not taken from the last memory.
  Call(IR_Receive_Mode, slot, {2});
  PT_ApplyLastMemory();
  if (mode == 0) {
    // The camera-tracking (FreeD) receiver as the settings document wants it.
    char enabled[JSON_VALUE_BUF_SIZE] = "";
    GetDataFromJsonFile("enabletrackingdata", enabled);
    const bool on = strcmp(enabled, "1") == 0;
    // Any text other than exactly "1" selects 3.
    FreeD_Program_Ctrl(on ? 2 : 3);
    SysInfoSet(SYSINFO_OFF(freed_output), on ? 2 : 3);
  }
  // Without the camera module, the tally, zoom memory, curve, AF and ICR settings below are
  // skipped. The steps above still ran.
  if (!lens) return;
  Call(Tally_Lamp_Set, slot, {PowerLmGet(PWR_LM(tally_lamp))});
  Call(Tally_Mode_Set, slot, {0});
  ZoomMemory(slot, mode);
  const uint8_t curve = PowerLmGet(PWR_LM(curve_mode));
  // Only curve values 2..4 reach the lens; others leave its curve as it is.
  if (curve >= 2 && curve <= 4) {
    memset(slot->cmd.param, 0, sizeof slot->cmd.param);
    slot->cmd.param[0] = curve;
    ops.lens_cmd(slot, LENS_CMD_CURVE);
  }
  Call(CAM_AF_Sensitivity, slot, {PowerLmGet(PWR_LM(af_sensitivity))});
  Call(CAM_AF_Frame, slot, {PowerLmGet(PWR_LM(af_frame))});
  Call(CAM_ICR_OnOff, slot, {PowerLmGet(PWR_LM(icr_mode))});
}
