// Preset recall: the stored settings back into the last memory and the image processor, the
// lens and limit settings replayed through their handlers, then zoom, focus, pan and tilt to
// the stored positions (optionally zooming out first, arriving together, picture frozen). A
// cancel of the command or a newer recall stops it between any two steps.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "ai/ai_memory.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "image/image.h"
#include "isp_link.h"
#include "lens/lens.h"
#include "preset/preset.h"
#include "preset_internal.h"
#include "ptz/pt_link.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/pt_link.h"
#include "settings/last_mem_store.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace {

constexpr uint16_t kIspImageApply =
    3;  // the image processor follows the last memory's image fields
constexpr uint8_t kOn = 2, kOff = 3;
constexpr uint16_t kOpticalEnd = 16384;
constexpr uint32_t kZoomModeRecall = 7, kZoomModeRecallFrozen = 8;
constexpr uint8_t kDZoomRecallMode = 8;
constexpr uint32_t kPtStartPollMs = 10;
constexpr uint32_t kSyncSpeeds[8] = {100, 200, 300, 400, 500, 600, 700, 800};

uint64_t RealNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int RealWait(CmdSlot *slot, uint32_t timeout_ms) {
  return Wait_CM_Complete(CM_WAIT_LENS_PT, slot, timeout_ms);
}

void RealCall(void (*handler)(CmdSlot *), CmdSlot *slot) {
  handler(slot);
}

PresetPort Defaults() {
  PresetPort p{};
  p.isp_no_ack = SendISPCmdNoAck;
  p.pt_cmd = SendPTCmd;
  p.zoom_control = Lens_ZoomControl;
  p.wait_lens_pt = RealWait;
  p.call = RealCall;
  p.now_ms = RealNowMs;
  p.sleep_ms = OS_msleep;
  return p;
}

PresetPort g_port = Defaults();

template <typename T>
void Take(T *entry, T given, T fallback) {
  *entry = given != nullptr ? given : fallback;
}

// The preset speed index: an imported value above 7 counts as 7.
uint8_t SpeedIndex(uint8_t speed) {
  return speed > 7 ? 7 : speed;
}

// Bytes 0..8 of the recall's private slot, and its parameters for the handlers it runs.
void Nibbles(uint8_t *p, uint32_t v, int count) {
  for (int i = 0; i < count; ++i) p[i] = static_cast<uint8_t>((v >> (4 * (count - 1 - i))) & 15);
}

uint16_t NibblesValue(const uint8_t *p) {
  return static_cast<uint16_t>((p[0] & 15) << 12 | (p[1] & 15) << 8 | (p[2] & 15) << 4 |
                               (p[3] & 15));
}

void Call(void (*handler)(CmdSlot *), CmdSlot *work, std::initializer_list<uint8_t> params) {
  memset(work->cmd.param, 0, sizeof work->cmd.param);
  size_t i = 0;
  for (uint8_t p : params) work->cmd.param[i++] = p;
  work->cmd.ack_state = ACK_STATE_UNSET;
  g_port.call(handler, work);
}

// The command was cancelled or cleared, or a newer recall waits for this one.
bool Stopped(const CmdSlot *slot) {
  return SlotGet(slot, SLOT_CANCEL) != 0 || SlotGet(slot, SLOT_CLEAR) != 0 ||
         RecallInterruptRequested();
}

// What the recall reads of the live settings before it changes them.
struct Live {
  uint16_t zoom_pos;
  int32_t pan_pos, tilt_pos;
  uint8_t zoom_out_first, preset1_zoom_out_first, preset2_zoom_out_first;
  uint8_t motionless, motion_sync, pt_preset_speed, preset_af;
};

Live ReadLive() {
  Live l{};
  LastMemRecord *lm = pOrvane_LastMemroy;
  if (lm == nullptr) return l;
  OSMutexLock(&Last_mem_mutex);
  l.zoom_pos = lm->zoom_pos;
  l.pan_pos = lm->pan_pos;
  l.tilt_pos = lm->tilt_pos;
  l.zoom_out_first = lm->zoom_out_first;
  l.preset1_zoom_out_first = lm->preset1_zoom_out_first;
  l.preset2_zoom_out_first = lm->preset2_zoom_out_first;
  l.motionless = lm->motionless_preset;
  l.motion_sync = lm->ptz_motion_sync;
  l.pt_preset_speed = lm->pt_preset_speed;
  l.preset_af = lm->preset_af;
  OSMutexUnlock(&Last_mem_mutex);
  return l;
}

// Step 7: the preset's exposure, colour and speed settings and the image preset's fields.
void CopyIntoLastMem(const LastMemRecord &p, const uint8_t image[IMAGE_PRESET_SIZE]) {
  LastMemRecord *lm = pOrvane_LastMemroy;
  if (lm == nullptr) return;
  const auto *src = reinterpret_cast<const uint8_t *>(&p);
  OSMutexLock(&Last_mem_mutex);
  auto *dst = reinterpret_cast<uint8_t *>(lm);
  memcpy(dst + 0, src + 0, 4);
  memcpy(dst + 6, src + 6, 11);
  memcpy(dst + 18, src + 18, 9);
  lm->zoom_speed = p.zoom_speed;
  lm->pt_speed = p.pt_speed;
  ImagePreset_ToLastMem(image, lm);
  OSMutexUnlock(&Last_mem_mutex);
}

void SetLm(uint8_t LastMemRecord::*field, uint8_t value) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  pOrvane_LastMemroy->*field = value;
  OSMutexUnlock(&Last_mem_mutex);
}

// Step 10: the stored pan/tilt limits, or the default limits.
void ReplayLimits(CmdSlot *work, const LastMemRecord &p) {
  if (p.pt_limit_enable != 1) {
    Call(PanTilt_OSD_Limit_OnOff, work, {p.pt_limit_enable});
    return;
  }
  SetLm(&LastMemRecord::pt_limit_enable, 1);
  void (*const setters[4])(CmdSlot *) = {Pan_OSD_Right_Limit_Set, Pan_OSD_Left_Limit_Set,
                                         Tilt_OSD_Up_Limit_Set, Tilt_OSD_Down_Limit_Set};
  const int16_t deg[4] = {p.pan_limit_right_deg, p.pan_limit_left_deg, p.tilt_limit_up_deg,
                          p.tilt_limit_down_deg};
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<uint16_t>(deg[i]);
    Call(setters[i], work,
         {static_cast<uint8_t>(5 + i), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
}

// Waits (bounded) until ptz_motiond reports the head moving, so that the wait for the end of
// the move cannot end before it began. Not when the head already stands on the targets.
void WaitPanTiltStart(const CmdSlot *slot, const LastMemRecord &p) {
  const Live now = ReadLive();
  if (now.pan_pos == p.pan_pos && now.tilt_pos == p.tilt_pos) return;
  const uint64_t start = g_port.now_ms();
  while ((SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING) == 0 && !Stopped(slot)) {
    if (g_port.now_ms() - start >= PRESET_PT_START_MS) {
      CAM_LOG("preset recall: the head did not start within %u ms", PRESET_PT_START_MS);
      return;
    }
    g_port.sleep_ms(kPtStartPollMs);
  }
}

// Zoom, focus, pan and tilt together; slot is the command's own (its cancel ends the wait),
// work the recall's private slot (bytes 4..8: focus, speed).
void Recall_PTZ_Direct(CmdSlot *slot, CmdSlot *work, const LastMemRecord &p, const Live &before) {
  if (RecallInterruptRequested()) return;
  const uint64_t start = g_port.now_ms();
  const uint32_t speed = (work->cmd.param[8] & 15u) | ISP_ZOOM_WITH_FOCUS;
  const uint16_t focus = NibblesValue(work->cmd.param + 4);
  g_port.zoom_control(work, p.zoom_pos, speed, focus,
                      before.motionless == kOn ? kZoomModeRecallFrozen : kZoomModeRecall);
  if (Stopped(slot)) return;
  memset(work->cmd.param, 0, sizeof work->cmd.param);
  Nibbles(work->cmd.param, static_cast<uint32_t>(p.pan_pos), 8);
  g_port.pt_cmd(work, PT_CODE_PAN_POS_RAW);
  if (Stopped(slot)) return;
  memset(work->cmd.param, 0, sizeof work->cmd.param);
  Nibbles(work->cmd.param, static_cast<uint32_t>(p.tilt_pos), 8);
  g_port.pt_cmd(work, PT_CODE_TILT_POS_RAW);
  WaitPanTiltStart(slot, p);
  g_port.wait_lens_pt(slot, PRESET_RECALL_WAIT_MS);
  // A stopped recall leaves the head where it is (the wait may have ended before it looked at
  // the head).
  if (Stopped(slot) && (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING) != 0) {
    SysInfoOr(SYSINFO_OFF(pt_bits), SYSINFO_PT_STOP_REQ);
  }
  if (before.motionless == kOn && (before.zoom_pos > kOpticalEnd || p.zoom_pos > kOpticalEnd)) {
    SysInfoSet(SYSINFO_OFF(dzoom_position), static_cast<uint8_t>(p.zoom_pos));
    SysInfoSet(SYSINFO_OFF(dzoom_position) + 1, static_cast<uint8_t>(p.zoom_pos >> 8));
    SysInfoSet(SYSINFO_OFF(dzoom_mode), kDZoomRecallMode);
    SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
  }
  SysInfoSet(SYSINFO_OFF(zoom_req_speed), 255);
  printf("PTZ recall [%u] time=%d\n", static_cast<unsigned>(SpeedIndex(before.pt_preset_speed)),
         static_cast<int>(g_port.now_ms() - start));
  fflush(stdout);
}

void Freeze(CmdSlot *work, uint8_t value) {
  Call(CAM_PICT_Freeze_OnOff, work, {value});
}

// Steps 7..17; false when the recall stopped between two of them.
bool RunSteps(CmdSlot *slot, CmdSlot *work, const LastMemRecord &p,
              const uint8_t image[IMAGE_PRESET_SIZE], const Live &before, bool zoom_out_first) {
  CopyIntoLastMem(p, image);
  if (Stopped(slot)) return false;
  uint8_t request[ISP_MSG_SIZE] = {};
  request[3] = 1;
  g_port.isp_no_ack(request, kIspImageApply);
  if (Stopped(slot)) return false;
  Call(CAM_Focus_Auto_Manual, work, {kOff});
  if (Stopped(slot)) return false;
  ReplayLimits(work, p);
  if (Stopped(slot)) return false;
  // Manual focus and the running recall let the AF option handlers take their values.
  void (*const replays[5])(CmdSlot *) = {CAM_Curve_Mode, CAM_AF_Sensitivity, CAM_AF_Frame,
                                         CAM_ICR_OnOff, CAM_AutoICR_OnOff};
  const uint8_t values[5] = {p.curve_mode, p.af_sensitivity, p.af_frame, p.icr_mode, p.auto_icr};
  for (int i = 0; i < 5; ++i) {
    Call(replays[i], work, {values[i]});
    if (Stopped(slot)) return false;
  }
  const auto threshold = static_cast<uint8_t>(p.auto_icr_threshold);
  Call(CAM_AutoICR_Threshold, work,
       {static_cast<uint8_t>(threshold >> 4), static_cast<uint8_t>(threshold & 15)});
  if (Stopped(slot)) return false;
  if (!zoom_out_first && before.motion_sync == kOn) {
    const uint32_t t = Preset_MotionSyncTimeMs(p.zoom_pos, before.zoom_pos, before.pt_preset_speed);
    memset(work->cmd.param, 0, sizeof work->cmd.param);
    Nibbles(work->cmd.param + 2, t, 6);
    g_port.pt_cmd(work, PT_CODE_PRESET_ZOOM_TIME);
    if (Stopped(slot)) return false;
  }
  memset(work->cmd.param, 0, sizeof work->cmd.param);
  Nibbles(work->cmd.param, p.zoom_pos, 4);
  Nibbles(work->cmd.param + 4, p.focus_pos, 4);
  work->cmd.param[8] = SpeedIndex(before.pt_preset_speed);
  if (zoom_out_first) {
    work->cmd.ack_state = ACK_STATE_UNSET;
    g_port.call(CAM_Zoom_Focus_Direct, work);
    if (Stopped(slot)) return false;
    // The handler's prompt may have used the bytes: the focus and speed again.
    memset(work->cmd.param, 0, sizeof work->cmd.param);
    Nibbles(work->cmd.param, p.zoom_pos, 4);
    Nibbles(work->cmd.param + 4, p.focus_pos, 4);
    work->cmd.param[8] = SpeedIndex(before.pt_preset_speed);
  }
  Recall_PTZ_Direct(slot, work, p, before);
  if (Stopped(slot)) return false;
  SetLm(&LastMemRecord::ptz_assist, p.ptz_assist);
  if (Stopped(slot)) return false;
  if (p.focus_mode == kOn) {
    if (before.preset_af == kOff) Call(CAM_Preset_AF, work, {kOff});
    Call(CAM_Focus_Auto_Manual, work, {kOn});
  }
  return true;
}

}  // namespace

void Preset_SetPort(const PresetPort *port) {
  const PresetPort d = Defaults();
  if (port == nullptr) {
    g_port = d;
    return;
  }
  Take(&g_port.isp_no_ack, port->isp_no_ack, d.isp_no_ack);
  Take(&g_port.pt_cmd, port->pt_cmd, d.pt_cmd);
  Take(&g_port.zoom_control, port->zoom_control, d.zoom_control);
  Take(&g_port.wait_lens_pt, port->wait_lens_pt, d.wait_lens_pt);
  Take(&g_port.call, port->call, d.call);
  Take(&g_port.now_ms, port->now_ms, d.now_ms);
  Take(&g_port.sleep_ms, port->sleep_ms, d.sleep_ms);
}

const PresetPort &PresetPortInUse() {
  return g_port;
}

uint32_t Preset_MotionSyncTimeMs(uint16_t preset_zoom, uint16_t current_zoom, uint8_t speed) {
  const uint32_t a = preset_zoom < kOpticalEnd ? preset_zoom : kOpticalEnd;
  const uint32_t b = current_zoom < kOpticalEnd ? current_zoom : kOpticalEnd;
  if (a == b) return 0;
  const uint32_t diff = a > b ? a - b : b - a;
  return ((diff * 2775u) >> 14) * 1000u / kSyncSpeeds[speed > 7 ? 7 : speed] + 500u;
}

int PresetRecall(CmdSlot *slot, int n) {
  SysInfoSet(SYSINFO_OFF(preset_recall), 1);
  CmdSlot work;
  SlotSnapshot(slot, &work);
  LastMemRecord p;
  u8ReadUserPreset(&p, n);
  uint8_t image[IMAGE_PRESET_SIZE];
  u8ReadImagePreset(image, n);
  const Live before = ReadLive();
  const uint8_t bank_flag =
      n < PRESET_BANK_SIZE ? before.preset1_zoom_out_first : before.preset2_zoom_out_first;
  const bool zoom_out_first =
      before.zoom_out_first == kOn && n != 0 && bank_flag == kOn && before.zoom_pos > p.zoom_pos;
  if (before.motionless == kOn && gFreeze_onoff == kOff) Freeze(&work, kOn);
  vAICfg_Set_TrackingOnOff(AI_OFF);
  bool completed = false;
  if (!Stopped(slot)) completed = RunSteps(slot, &work, p, image, before, zoom_out_first);
  if (before.motionless == kOn) Freeze(&work, kOff);
  if (!completed) CAM_LOG("preset %d recall stopped early", n);
  const int result = RecallInterruptRequested() ? 0 : 1;
  SetRecallInterrupt(0);
  SysInfoSet(SYSINFO_OFF(preset_recall), 0);
  return result;
}

void Preset_Prompt(uint8_t kind, int n) {
  CmdSlot prompt;
  memset(&prompt, 0, sizeof prompt);
  prompt.cmd.source = SRC_INTERNAL;
  prompt.cmd.kind = KIND_COMMAND;
  prompt.cmd.param[0] = kind;
  prompt.cmd.param[2] = static_cast<uint8_t>(n);
  prompt.cmd.param[3] = 0;
  prompt.cmd.ack_state = ACK_STATE_UNSET;
  g_port.call(vOSD_DrawPromptMessage, &prompt);
}
