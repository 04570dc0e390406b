// Standby and power-on (vFunTb_PowerOnOff, FuncIds 1, 45 and 242).
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "power_internal.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// Pauses in standby: after the OSD command, and after the lens command before the streams stop.
constexpr uint32_t kStandbyOsdPauseMs = 1000;
constexpr uint32_t kStandbyLensPauseMs = 2000;
// The menu_state value on which standby closes the on-screen menu first.
constexpr uint8_t kMenuOpen = 2;
// Written to dzoom_mode when the initial position lies beyond the optical zoom range.
constexpr uint8_t kDZoomReapplyMode = 1;

void SysInfoSet16(size_t offset, uint16_t value) {
  SysInfoSet(offset, static_cast<uint8_t>(value));
  SysInfoSet(offset + 1, static_cast<uint8_t>(value >> 8));
}

// Image-processor request 54: byte 3 = 1, 16-bit 1 at 4, 32-bit power value at 8.
void SendPowerToIsp(uint8_t on) {
  // Only a return of 1 from isp_with_ack counts as answered. Any other result is logged and the
  // sequence goes on without retrying.
  uint8_t request[72] = {};
  uint8_t answer[72] = {};
  request[3] = 1;
  request[4] = 1;
  request[8] = on;
  if (PowerOpsInUse().isp_with_ack(answer, request, ISP_REQ_POWER) != 1)
    CAM_LOG("image processor did not answer the power request (%u)", on);
}

// For example, 16384 (0x4000) becomes 4, 0, 0, 0.
void PutNibbles(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 12 & 0x0F);
  p[1] = static_cast<uint8_t>(v >> 8 & 0x0F);
  p[2] = static_cast<uint8_t>(v >> 4 & 0x0F);
  p[3] = static_cast<uint8_t>(v & 0x0F);
}

// Power-on with the initial position: preset 0 into the last memory, then zoom and focus there.
void InitialPosition() {
  const PowerOps &ops = PowerOpsInUse();
  // Preset 0 must be in the last memory before zoom_pos and focus_pos are read below. The result
  // of the load is not checked.
  ops.load_preset0();
  uint8_t request[72] = {};
  request[3] = 1;
  ops.isp_no_ack(request, ISP_REQ_IMAGE_APPLY);
  const uint16_t zoom = PowerLmGet16(PWR_LM(zoom_pos));
  const uint16_t focus = PowerLmGet16(PWR_LM(focus_pos));
  uint16_t target = zoom;
  // Only a zoom strictly above 16384 uses digital zoom. For example, 20000 sends a lens target of
  // 16384 and records 20000 as the dzoom position with the pending flag.
  if (zoom > DZOOM_OPTICAL_MAX) {
    target = DZOOM_OPTICAL_MAX;
    SysInfoSet(SYSINFO_OFF(dzoom_mode), kDZoomReapplyMode);
    SysInfoSet16(SYSINFO_OFF(dzoom_position), zoom);
    SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
  }
  SysInfoSet16(SYSINFO_OFF(zoom_req_target), target);
  SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
  SysInfoSet(SYSINFO_OFF(focus_req), 255);
  SysInfoSet16(SYSINFO_OFF(focus_req_target), focus);
  // A slot of its own, since InitialPosition is not given the command's slot.
  CmdSlot lens;
  PowerInternalSlot(&lens);
  PutNibbles(&lens.cmd.param[0], target);
  PutNibbles(&lens.cmd.param[4], focus);
  lens.cmd.param[8] = 7;
  ops.lens_cmd(&lens, LENS_CMD_ZOOM_FOCUS_ABS);
}

}  // namespace

// For example, format 12 gives 41 ms. Any format not listed, 0 included, gives 17 ms.
uint32_t Power_FramePeriodMs(uint8_t video_format) {
  switch (video_format) {
    case 9:
    case 15:
    case 23:
      return 21;
    case 10:
    case 11:
    case 16:
    case 17:
      return 34;
    case 12:
    case 18:
      return 41;
    default:
      return 17;
  }
}

// For example, formats 12 and 23 give 1, while 9 and 16 give 0.
int Power_ChipMode(uint8_t video_format) {
  return (video_format >= 10 && video_format <= 15) || video_format == 23 ? 1 : 0;
}

void Power_Standby(CmdSlot *slot) {
  const PowerOps &ops = PowerOpsInUse();
  ops.ai_camera_state(0);
  SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
  SysInfoSet(SYSINFO_OFF(focus_req), 255);
  if (SysInfoGet(SYSINFO_OFF(menu_state)) == kMenuOpen) ops.menu_off(slot);
  // The record flag and LAST_MEM_SAVE_NOW make the save monitor write the last memory now, before
  // the camera goes quiet.
  ops.not_record(1);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  // Waits one frame of the stored format (e.g. 34 ms for format 10) before the output chip goes
  // into reset.
  ops.sleep_ms(Power_FramePeriodMs(PowerLmGet(PWR_LM(video_format))));
  SysInfoSet(SYSINFO_OFF(operating), 0);
  ops.chip_reset(0);
  ops.osd_cmd(slot, OSD_ARG_STANDBY);
  ops.sleep_ms(kStandbyOsdPauseMs);
  ops.pt_cmd(slot, PT_CODE_STANDBY);
  ops.lens_cmd(slot, LENS_CMD_STANDBY);
  ops.sleep_ms(kStandbyLensPauseMs);
  ops.streams(STREAMS_STOP_ALL);
  SysInfoSet(SYSINFO_OFF(power), 0);
  // A missing file is only logged, and the ISP request still follows.
  if (unlink(ops.mode_file) != 0) CAM_LOG("%s was not there", ops.mode_file);
  SendPowerToIsp(0);
}

void Power_On(CmdSlot *slot) {
  const PowerOps &ops = PowerOpsInUse();
  ops.streams(STREAMS_START_ALL);
  // The lens is powered first, since InitialPosition sends it an absolute zoom/focus move.
  ops.lens_cmd(slot, LENS_CMD_POWER_ON);
  if (PowerLmGet(PWR_LM(initial_position)) == 1) InitialPosition();
  ops.pt_cmd(slot, PT_CODE_POWER_ON);
  ops.chip_reset(1);
  ops.chip_mode(Power_ChipMode(PowerLmGet(PWR_LM(video_format))));
  ops.osd_cmd(slot, OSD_ARG_POWER_ON);
  SysInfoSet(SYSINFO_OFF(power), 1);
  SysInfoSet(SYSINFO_OFF(operating), 1);
  // Any parking bit is dropped because the pan/tilt power-on brings the head back.
  SysInfoClearBits(SYSINFO_OFF(pt_bits), SYSINFO_PT_PRIVACY);
  // Creates the file empty, or keeps an existing one unchanged (no truncation). Only its presence
  // matters.
  const int fd = open(ops.mode_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
  if (fd >= 0) {
    close(fd);
  } else {
    CAM_ERROR("%s cannot be created", ops.mode_file);
  }
  ops.ai_camera_state(1);
  SendPowerToIsp(1);
}

void vFunTb_PowerOnOff(CmdSlot *slot) {
  const uint8_t power = SysInfoGet(SYSINFO_OFF(power));
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (slot->cmd.source == SRC_IR) {
    // The remote's power key toggles, unless its socket selector is 1.
    if (slot->cmd.ir_socket == 1) {
      slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
    } else {
      // The toggled target is written into param[0] so that the dispatch below sees it.
      slot->cmd.param[0] = power == 0 ? 1 : 0;
    }
  } else {
    const uint8_t want = slot->cmd.param[0];
    // Only a real change is accepted: 1 while off, or 0 while on. A repeat of the current state,
    // or any other value, is not executable.
    const bool change = (want == 1 && power == 0) || (want == 0 && power == 1);
    if (!change) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  }
  if (HandlerAcceptOnly(slot)) return;
  if (slot->cmd.param[0] == 0) {
    CAM_LOG("standby");
    Power_Standby(slot);
  } else {
    CAM_LOG("power on");
    Power_On(slot);
  }
}

// At start-up only preset 0 is loaded; no lens move is sent, unlike InitialPosition.
void Power_InitialPositionAtStartup() {
  if (PowerLmGet(PWR_LM(initial_position)) == 1) PowerOpsInUse().load_preset0();
}
