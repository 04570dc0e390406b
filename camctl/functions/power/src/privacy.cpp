// Privacy monitor: with privacy mode on and nobody watching a stream for PRIVACY_PARK_TICKS
// ticks, the head turns to its parking position; it comes back as soon as a stream starts. The
// parking and the return can wait long for the lens and the pan/tilt process, so they run on a
// thread of their own, one at a time, never on the polling task.
#include <pthread.h>

#include <atomic>

#include "handler_contract.h"
#include "power_internal.h"
#include "runtime/log.h"
#include "sysinfo_access.h"

namespace {

constexpr uint8_t kFocusAuto = 2;
constexpr uint8_t kFocusManual = 3;
constexpr uint8_t kTrackingOn = 2;
constexpr uint8_t kTrackingPause = 3;
constexpr uint8_t kPrivacyOn = 2;

std::atomic<bool> g_busy{false};

bool Parked() {
  return (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_PRIVACY) != 0;
}

void LensFocus(uint8_t mode) {
  CmdSlot slot;
  PowerInternalSlot(&slot);
  slot.cmd.param[0] = mode;
  PowerOpsInUse().lens_cmd(&slot, LENS_CMD_FOCUS_MODE_SET);
}

void Privacy338(uint8_t what) {
  CmdSlot slot;
  PowerInternalSlot(&slot);
  slot.cmd.param[0] = what;
  PowerOpsInUse().pt_cmd(&slot, PT_CODE_PRIVACY);
}

void *Worker(void *arg) {
  const bool enter = arg != nullptr;
  if (enter) {
    Privacy_Enter();
  } else {
    Privacy_Leave();
  }
  g_busy = false;
  return nullptr;
}

void Start(bool enter) {
  bool idle = false;
  if (!g_busy.compare_exchange_strong(idle, true)) return;  // the running one finishes first
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  static int token;
  if (pthread_create(&t, &attr, Worker, enter ? &token : nullptr) != 0) {
    CAM_ERROR("privacy mode thread could not start");
    g_busy = false;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

// The monitor's state (power_internal.h).
PrivacyState g_privacy_state;

PrivacyAction Privacy_Tick(PrivacyState *st, const PrivacyInputs &in) {
  if (in.resetting) {
    st->count = 0;
    return PrivacyAction::kNone;
  }
  if (!in.enabled) {
    st->count = 0;
    st->pre_uvc = 0;
    st->pre_rtsp = 0;
    return in.parked ? PrivacyAction::kLeave : PrivacyAction::kNone;
  }
  const uint8_t s = in.ip_stream ? 1 : 0;
  const uint8_t u = in.uvc_stream ? 1 : 0;
  if (st->pre_rtsp == 1) {
    if (s == 0) st->count = 1;
  } else if (st->count != 0) {
    if (st->count <= PRIVACY_PARK_TICKS && (s == 0 || st->pre_uvc == 0)) ++st->count;
  } else if (st->pre_uvc == 0) {
    st->count = 1;
  }
  PrivacyAction action = PrivacyAction::kNone;
  if (s == 1 || u == 1) {
    if (in.parked) action = PrivacyAction::kLeave;
  } else {
    if (st->pre_uvc == 1 && st->count >= PRIVACY_PARK_TICKS) st->count = PRIVACY_PARK_TICKS;
    if (!in.parked && st->count >= PRIVACY_PARK_TICKS) action = PrivacyAction::kEnter;
  }
  st->pre_rtsp = s;
  st->pre_uvc = u;
  return action;
}

void Privacy_Enter() {
  const PowerOps &ops = PowerOpsInUse();
  CAM_LOG("privacy mode: parking the head");
  if (PowerLmGet(PWR_LM(focus_mode)) == kFocusAuto) LensFocus(kFocusManual);
  if (ops.tracking_on() == kTrackingOn) ops.tracking(kTrackingPause);
  Privacy338(PT_PRIVACY_PARK);
  SysInfoOr(SYSINFO_OFF(pt_bits), SYSINFO_PT_PRIVACY);
}

void Privacy_Leave() {
  const PowerOps &ops = PowerOpsInUse();
  // In standby the pan/tilt process takes no code but power-on (which brings the head back
  // anyway) and never acknowledges: no return move then.
  if (SysInfoGet(SYSINFO_OFF(power)) != 0) {
    CAM_LOG("privacy mode: returning the head");
    Privacy338(PT_PRIVACY_RETURN);
  } else {
    CAM_LOG("privacy mode left in standby: the head returns at power-on");
  }
  if (PowerLmGet(PWR_LM(focus_mode)) == kFocusAuto) LensFocus(kFocusAuto);
  if (ops.tracking_on() == kTrackingOn) ops.tracking(kTrackingOn);
  SysInfoClearBits(SYSINFO_OFF(pt_bits), SYSINFO_PT_PRIVACY);
}

void PrivacyModeHandler() {
  const uint8_t streams = SysInfoGet(SYSINFO_OFF(stream_state));
  PrivacyInputs in{};
  in.resetting = SysInfoGet(SYSINFO_OFF(factory_reset)) == 1;
  in.enabled =
      PowerLmGet(PWR_LM(privacy_mode)) == kPrivacyOn && SysInfoGet(SYSINFO_OFF(power)) != 0;
  in.ip_stream = PowerOpsInUse().ip_stream_running() != 0;
  in.uvc_stream = (streams & 0x04) != 0;
  in.parked = Parked();
  switch (Privacy_Tick(&g_privacy_state, in)) {
    case PrivacyAction::kEnter:
      Start(true);
      break;
    case PrivacyAction::kLeave:
      Start(false);
      break;
    case PrivacyAction::kNone:
      break;
  }
}

bool Privacy_Busy() {
  return g_busy;
}
