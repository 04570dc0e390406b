// The monitor task (polls the controller every 8 ms, ends moves, publishes positions, reacts to
// the home switches) and the execution task (runs reset, home, absolute, relative and
// synchronized requests one at a time and acknowledges them).
#include "pt_tasks.h"

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "board/errcode.h"
#include "pt_motion.h"
#include "pt_regs.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/pt_link.h"
#include "runtime/shm.h"

// Shared by the posting threads and the execution task: req has one slot per request kind at index
// kind-1, pending has one bit per kind, and ready holds back both tasks until it is set.
PtAppParam PT_App_Paraml;

namespace {

constexpr uint32_t kMonitorPeriodMs = 8;
constexpr uint32_t kExecIdleMs = 8;
constexpr uint32_t kExecNotReadyMs = 4;
constexpr uint32_t kWaitPollMs = 4;
constexpr uint32_t kResetPolls = 7500;  // 30 s
constexpr uint32_t kHomePolls = 500;    // 2 s
constexpr uint32_t kMovePolls = 30000;  // 120 s
constexpr uint32_t kStopPolls = 300;    // 3 s
// These two limits count 1 ms polls in vPT_APP_WaitEventDone. The other poll limits count 4 ms or
// 10 ms sleeps.
constexpr uint32_t kPostWaitPolls = 300000;
constexpr uint32_t kPostHomeWaitPolls = 15000;
constexpr uint32_t kAiInfoWaitMs = 100;
constexpr uint32_t kHomeVelocity = 80000;
// Offsets and positions in position-register counts, used by RunReset for the move off a flag and
// for the homing run.
constexpr int32_t kPanAwayFromFlag = 7921;
constexpr int32_t kTiltAwayFromFlag = 11946;
constexpr int32_t kPanHomingRun = 570368;
constexpr int32_t kTiltHomingRun = 268800;
constexpr int32_t kPanRightReference = 269340;
constexpr int32_t kPanBackFromRight = 256666;
constexpr int kErrPanLostSteps = 24;
constexpr int kErrTiltLostSteps = 25;

uint8_t gDelay[2];       // per-axis status-poll delay
uint8_t gLastSwitch[2];  // switch states at the previous home-switch check
sem_t *gAiInfoSem = nullptr;

// Holds PT_Motion_mutex for its scope. The monitor and the execution task take it before changing
// the non-atomic MotorInfo fields.
class MotionLock {
 public:
  MotionLock() { pthread_mutex_lock(&PT_Motion_mutex); }
  ~MotionLock() { pthread_mutex_unlock(&PT_Motion_mutex); }
};

// Kind 1 maps to bit 0; kind 3, for example, gives 0x04. Every caller checks the kind range first.
uint8_t Bit(uint8_t kind) {
  return static_cast<uint8_t>(1u << (kind - 1));
}

bool AnyMoving() {
  return __atomic_load_n(&MotorInfo[0].moving, __ATOMIC_ACQUIRE) != 0 ||
         __atomic_load_n(&MotorInfo[1].moving, __ATOMIC_ACQUIRE) != 0;
}

bool AnyHoming() {
  return __atomic_load_n(&MotorInfo[0].homing, __ATOMIC_ACQUIRE) != 0 ||
         __atomic_load_n(&MotorInfo[1].homing, __ATOMIC_ACQUIRE) != 0;
}

void DefaultRamps() {
  PT_SetAccelerateDefalt(0);
  PT_SetAccelerateDefalt(1);
}

// Both axes get a1 500 and amax 1000, lower than the PT_DEF_ defaults of 2000 and 5235.
void SlowStartRamps() {
  for (uint8_t a = 0; a < 2; ++a) PT_SetAccelerateCurve(a, 500, 1000);
}

// Waits while an axis moves (polls of 4 ms); an abort stops both axes and ends the wait.
void WaitMotion(uint32_t polls) {
  // On timeout it simply returns, so callers acknowledge even if an axis is still moving.
  for (uint32_t i = 0; i < polls && AnyMoving(); ++i) {
    if (PT_AbortRequested()) {
      PT_Stop(2, 1);
      return;
    }
    PT_Sleep(kWaitPollMs);
  }
}

// Drops every pending bit and ack flag and the stop-request bit, so nothing in the slots is
// acknowledged later.
void ClearAllRequests() {
  for (PtRequest &r : PT_App_Paraml.req) r.ack = 0;
  __atomic_store_n(&PT_App_Paraml.pending, 0, __ATOMIC_RELEASE);
  PT_SysBitsClear(SYSINFO_PT_STOP_REQ);
}

// Holds "/AI_Info" for a moment so that the monitor pauses while the AI process holds it.
void TouchAiInfo() {
  // The deadline is absolute on CLOCK_REALTIME. For example, tv_nsec 950000000 plus 100000000 is
  // 1050000000, which is normalized to one more second and 50000000 ns.
  if (gAiInfoSem == nullptr) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(kAiInfoWaitMs) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(gAiInfoSem, &ts) != 0) {
    if (errno != EINTR) return;  // not taken within the bound: go on
  }
  sem_post(gAiInfoSem);
}

// Stops both axes and reads the switches. Any axis already on its flag is moved off it with its
// switch disabled, and pan is checked once more for the right end. Then the switches are enabled
// and both axes run toward them; PT_HomeSensorHandler redirects each axis when its flag is hit.
void RunReset(PtRequest req) {
  // Read before first_reset is cleared further down, because it decides whether an ack or the
  // ready bit follows.
  bool first = PT_App_Paraml.first_reset != 0;
  PT_Stop(2, 1);
  DefaultRamps();
  {
    MotionLock lock;
    // Cleared so that a 1 below can only come from the status read that follows. An axis whose
    // read is still held off by gDelay keeps 0.
    MotorInfo[0].switch_state = 0;
    MotorInfo[1].switch_state = 0;
  }
  PT_Sleep(9);
  PT_Update_DriverState();
  uint32_t pan_v = 60000;
  uint32_t tilt_v = 60000;
  {
    MotionLock lock;
    // An axis starting on its flag later homes at the low speed set here (2080 or 2038) instead of
    // 60000.
    if (MotorInfo[0].switch_state == 1) {
      PT_Driver_Sensor_EN(0, 0, 0);
      MotorInfo[0].moving = 1;
      MotorInfo[0].target = MotorInfo[0].position + kPanAwayFromFlag;
      // Skips the status read for 125 monitor passes, about 1 s at the 8 ms period, while the axis
      // leaves the flag.
      gDelay[0] = 125;
      PT_SetTargetSpeed(0, kHomeVelocity);
      PT_WriteTarget(0, MotorInfo[0].target);
      pan_v = 2080;
    }
    if (MotorInfo[1].switch_state == 1) {
      PT_Driver_Sensor_EN(1, 0, 0);
      MotorInfo[1].moving = 1;
      MotorInfo[1].target = MotorInfo[1].position - kTiltAwayFromFlag;
      gDelay[1] = 125;
      PT_SetTargetSpeed(1, kHomeVelocity);
      PT_WriteTarget(1, MotorInfo[1].target);
      tilt_v = 2038;
    }
  }
  // Waits up to 300 polls of 10 ms, about 3 s, for both axes.
  PT_Wait_Stop(2, kStopPolls);
  PT_Update_DriverState();
  bool pan_still = false;
  {
    MotionLock lock;
    if (MotorInfo[0].switch_state == 1) {
      // Still on the flag after moving away: the head is at the right end.
      pan_still = true;
      // The counter is reset to the right-end reference and pan is driven back to
      // kPanBackFromRight. With the axis no longer on the flag, it homes at the normal 60000.
      PT_WriteActual(0, kPanRightReference);
      MotorInfo[0].position = kPanRightReference;
      gDelay[0] = 125;
      MotorInfo[0].moving = 1;
      MotorInfo[0].target = kPanBackFromRight;
      PT_SetTargetSpeed(0, kHomeVelocity);
      PT_WriteTarget(0, kPanBackFromRight);
    }
  }
  if (pan_still) {
    PT_Wait_Stop(0, kStopPolls);
    pan_v = 60000;
  }
  // Pan uses only its right switch and tilt only its left one, matching the STOP_R and STOP_L bits
  // that PT_Update_DriverState checks per axis.
  PT_Driver_Sensor_EN(0, 1, 0);
  PT_Driver_Sensor_EN(1, 0, 1);
  PT_Sleep(9);
  {
    MotionLock lock;
    MotorInfo[0].homing = 1;
    MotorInfo[1].homing = 1;
    // Pan runs kPanHomingRun counts down and tilt kTiltHomingRun counts up from where they stand.
    // The homing marks tell PT_HomeSensorHandler to send each axis to its reset target when its
    // flag is hit.
    PT_GotoPos_PPS(pan_v, tilt_v, MotorInfo[0].position - kPanHomingRun,
                   MotorInfo[1].position + kTiltHomingRun);
  }
  // Only an acknowledged reset waits for the end of homing, up to 7500 polls of 4 ms (30 s). An
  // abort stops both axes and ends the wait early.
  if (req.ack) {
    uint32_t i = 0;
    for (; i < kResetPolls && (AnyHoming() || AnyMoving()); ++i) {
      if (PT_AbortRequested()) {
        PT_Stop(2, 1);
        break;
      }
      PT_Sleep(kWaitPollMs);
    }
    // The counter reaches kResetPolls only on timeout, because the abort path breaks out before
    // that.
    if (i == kResetPolls) {
      printf("[PT]Reset timeout %X,%X,%X\n", MotorInfo[0].homing, MotorInfo[1].homing,
             AnyMoving() ? 1 : 0);
      fflush(stdout);
    }
  }
  {
    // However the reset ended, the homing marks go.
    MotionLock lock;
    MotorInfo[0].homing = 0;
    MotorInfo[1].homing = 0;
  }
  // The first reset sends no ack; it sets SYSINFO_PT_READY instead.
  if (req.ack && !first) PT_SendAck(req.tag);
  if (first) {
    PT_SysBitsSet(SYSINFO_PT_READY);
    PT_App_Paraml.first_reset = 0;
    printf("\033[1;33m[PT]first reset done\n\033[1;37m");
    fflush(stdout);
  }
  // Position saving is switched on after a reset unless the privacy bit is set.
  if (!PT_Param.pos_saving &&
      (PT_SysByte(offsetof(SystemInfoRecord, pt_bits)) & SYSINFO_PT_PRIVACY) == 0) {
    PT_Param.pos_saving = 1;
  }
}

// Without shared memory the home target is 0,0. With ack it waits up to 500 polls of 4 ms (2 s)
// and acknowledges either way.
void RunHome(PtRequest req) {
  PT_Stop(2, 1);
  DefaultRamps();
  SlowStartRamps();
  int32_t hp = PT_LastMem != nullptr ? PT_LastMem->home_pan : 0;
  int32_t ht = PT_LastMem != nullptr ? PT_LastMem->home_tilt : 0;
  PT_Unit_GotoPos(hp, ht);
  if (req.ack) {
    WaitMotion(kHomePolls);
    PT_SendAck(req.tag);
  }
}

// ABS and REL pass the step indexes through. The synchronized move uses the slow start ramps while
// a preset recall is flagged or while position saving is off, and it clears mech_range afterwards.
void RunMove(uint8_t kind, PtRequest req) {
  switch (kind) {
    case PT_EV_ABS:
      PT_GotoPos_Index(req.pan_step, req.tilt_step, req.pan, req.tilt);
      break;
    case PT_EV_REL:
      PT_MoveStep_Index(req.pan_step, req.tilt_step, req.pan, req.tilt);
      break;
    default:
      DefaultRamps();
      if (PT_SysByte(offsetof(SystemInfoRecord, preset_recall)) != 0 || !PT_Param.pos_saving) {
        SlowStartRamps();
      }
      PT_Unit_GotoPos(req.pan, req.tilt);
      break;
  }
  if (req.ack) {
    WaitMotion(kMovePolls);
    PT_SendAck(req.tag);
  }
  if (kind == PT_EV_SYNC) PT_Param.mech_range = 0;
}

// Posts a request, first aborting one of the same kind that is still pending.
void Post(uint8_t kind, const PtRequest &r, uint32_t wait_polls) {
  // If a request of the same kind is still pending, the stop-request bit is raised and this waits
  // up to wait_polls ms for the execution task to clear it. The slot is overwritten whatever the
  // wait returns.
  if (u8PT_APP_EventCheck(kind)) {
    PT_SysBitsSet(SYSINFO_PT_STOP_REQ);
    vPT_APP_WaitEventDone(kind, wait_polls);
  }
  // The slot is filled before the pending bit is set. The acq_rel fetch_or pairs with the acquire
  // load in u8PT_APP_EventCheck, so the execution task sees the new request.
  PT_App_Paraml.req[kind - 1] = r;
  vPT_APP_EventPost(kind);
}

}  // namespace

void PT_Sleep(uint32_t ms) {
  OS_msleep(ms);
}

void vPT_APP_EventPost(uint8_t kind) {
  // Kinds outside RESET..SYNC are ignored.
  if (kind < PT_EV_RESET || kind > PT_EV_SYNC) return;
  __atomic_fetch_or(&PT_App_Paraml.pending, Bit(kind), __ATOMIC_ACQ_REL);
}

// PT_EV_ALL clears every kind. A single kind also drops its ack flag and the stop-request bit.
void vPT_APP_EventClear(uint8_t kind) {
  if (kind == PT_EV_ALL) {
    ClearAllRequests();
    return;
  }
  if (kind < PT_EV_RESET || kind > PT_EV_SYNC) return;
  PT_App_Paraml.req[kind - 1].ack = 0;
  __atomic_fetch_and(&PT_App_Paraml.pending, static_cast<uint8_t>(~Bit(kind)), __ATOMIC_ACQ_REL);
  PT_SysBitsClear(SYSINFO_PT_STOP_REQ);
}

bool u8PT_APP_EventCheck(uint8_t kind) {
  uint8_t p = __atomic_load_n(&PT_App_Paraml.pending, __ATOMIC_ACQUIRE);
  if (kind == PT_EV_ALL) return p != 0;
  if (kind < PT_EV_RESET || kind > PT_EV_SYNC) return false;
  return (p & Bit(kind)) != 0;
}

// Polls every 1 ms up to limit and checks once more afterwards. Returns true once the kind is no
// longer pending and false on timeout, after logging it.
bool vPT_APP_WaitEventDone(uint8_t kind, uint32_t limit) {
  for (uint32_t i = 0; i < limit; ++i) {
    if (!u8PT_APP_EventCheck(kind)) return true;
    PT_Sleep(1);
  }
  if (!u8PT_APP_EventCheck(kind)) return true;
  printf("PT Event timeout %X\n", kind);
  fflush(stdout);
  return false;
}

// Reads both position counters and publishes them to shared memory only when the system is ready,
// no factory reset or module work is flagged, and position saving is on. It then updates each
// axis's switch and move state from RAMP_STAT.
void PT_Update_DriverState() {
  MotionLock lock;
  int32_t pos[2] = {PT_ReadActual(0), PT_ReadActual(1)};
  MotorInfo[0].position = pos[0];
  MotorInfo[1].position = pos[1];
  if (PT_LastMem != nullptr && PT_SysByte(offsetof(SystemInfoRecord, system_ready)) == 1 &&
      PT_SysByte(offsetof(SystemInfoRecord, outside_ready)) == 1 &&
      PT_SysByte(offsetof(SystemInfoRecord, factory_reset)) == 0 &&
      PT_SysByte(offsetof(SystemInfoRecord, module_busy)) == 0 && PT_Param.pos_saving) {
    __atomic_store_n(&PT_LastMem->pan_pos, pos[0], __ATOMIC_RELEASE);
    __atomic_store_n(&PT_LastMem->tilt_pos, pos[1], __ATOMIC_RELEASE);
  }
  uint32_t stat[2] = {0, 0};
  bool evaluated[2];
  for (uint8_t a = 0; a < 2; ++a) {
    // While gDelay is non-zero, RAMP_STAT is not read for that axis and its switch and stop
    // handling is skipped.
    if (gDelay[a] != 0) {
      --gDelay[a];
    } else {
      stat[a] = Send_PT_Driver_CMD(TMC_RAMP_STAT, a, PT_OP_READ);
    }
    evaluated[a] = gDelay[a] == 0;
  }
  for (uint8_t a = 0; a < 2; ++a) {
    if (!evaluated[a]) continue;
    PtMotorInfo &m = MotorInfo[a];
    uint32_t sw_bit = a == 0 ? TMC_RS_STATUS_STOP_R : TMC_RS_STATUS_STOP_L;
    // The switch state is 1 while the axis's stop-switch bit is set and 3 otherwise.
    m.switch_state = (stat[a] & sw_bit) != 0 ? 1 : 3;
    // Only an axis at zero velocity is handled, so a move is never ended while the ramp is still
    // running.
    if ((stat[a] & TMC_RS_VZERO) == 0) continue;
    // A move ends when the target is reached or a stop was requested. The target is realigned to
    // the position, except on the switch, where PT_HomeSensorHandler sets the target.
    if (m.moving && ((stat[a] & TMC_RS_POSITION_REACHED) != 0 || m.stop_req)) {
      if (m.switch_state != 1) {
        m.target = m.position;
        PT_WriteTarget(a, m.target);
      }
      m.stop_req = 0;
      __atomic_store_n(&m.moving, 0, __ATOMIC_RELEASE);
    } else if (!m.moving && m.stop_req) {
      if (m.switch_state != 1) {
        m.target = m.position;
        PT_WriteTarget(a, m.target);
        __atomic_store_n(&m.moving, 1, __ATOMIC_RELEASE);
      }
      m.stop_req = 0;
    }
  }
  // An axis whose status read was skipped does not count toward SYSINFO_PT_MOVING.
  bool moving = (evaluated[0] && MotorInfo[0].moving) || (evaluated[1] && MotorInfo[1].moving);
  if (moving) {
    PT_SysBitsSet(SYSINFO_PT_MOVING);
  } else {
    PT_SysBitsClear(SYSINFO_PT_MOVING);
  }
  MotorInfo[0].reported_pos = pos[0];
  MotorInfo[1].reported_pos = pos[1];
}

// Acts only when an axis's switch state changes to 1 since the previous call, so a flag held down
// is handled once.
void PT_HomeSensorHandler() {
  MotionLock lock;
  uint8_t power = PT_SysByte(offsetof(SystemInfoRecord, power));
  const PtRequest &reset = PT_App_Paraml.req[PT_EV_RESET - 1];
  // Pan flag.
  PtMotorInfo &p = MotorInfo[0];
  if (p.switch_state == 1 && gLastSwitch[0] != 1) {
    PT_Stop(0, 0);
    int32_t before = p.position;
    PT_WriteActual(0, PT_PAN_HOME_REF);
    p.position = PT_PAN_HOME_REF;
    // While homing, the first reset sends pan to the home reference and any later reset sends it
    // to the pan of the reset request. gDelay 12 then skips about 12 monitor passes.
    if (p.homing) {
      p.target = PT_App_Paraml.first_reset ? PT_PAN_HOME_REF : reset.pan;
      p.moving = 1;
      PT_WriteTarget(0, p.target);
      PT_SetTargetSpeed(0, kHomeVelocity);
      p.stop_req = 0;
      p.homing = 0;
      gDelay[0] = 12;
    } else if (p.target != PT_PAN_MIN) {
      if (before != PT_PAN_MIN && power == 1) ErrorCode_Add(kErrPanLostSteps);
      p.target = PT_PAN_HOME_REF;
      p.moving = 1;
      PT_WriteTarget(0, p.target);
    }
  }
  // Tilt flag.
  PtMotorInfo &t = MotorInfo[1];
  if (t.switch_state == 1 && gLastSwitch[1] != 1) {
    PT_Stop(1, 0);
    int32_t before = t.position;
    PT_WriteActual(1, PT_TILT_HOME_REF);
    t.position = PT_TILT_HOME_REF;
    if (t.homing) {
      // While homing, the first reset sends tilt to 0 and a later reset sends it to the tilt of
      // the reset request.
      t.target = PT_App_Paraml.first_reset ? 0 : reset.tilt;
      t.moving = 1;
      PT_WriteTarget(1, t.target);
      PT_SetTargetSpeed(1, kHomeVelocity);
      t.stop_req = 0;
      t.homing = 0;
      gDelay[1] = 12;
    } else if (t.target != PT_TILT_MAX) {
      if (before != PT_TILT_MAX && power == 1) {
        printf("\033[0;31mT error %X %X %X\n\033[1;37m", PT_TILT_MAX, t.target, before);
        fflush(stdout);
        ErrorCode_Add(kErrTiltLostSteps);
      }
      t.target = PT_TILT_HOME_REF;
      t.moving = 1;
      PT_WriteTarget(1, t.target);
    }
  }
  // Stored after both checks so that the next call sees only new transitions.
  gLastSwitch[0] = p.switch_state;
  gLastSwitch[1] = t.switch_state;
}

// Polls every 10 ms; 300 polls is about 3 s. Returns 1 once the axis, or both axes for 2, has
// stopped, and 0 on timeout.
int PT_Wait_Stop(uint8_t axis, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    if (!PT_CheckStatus(axis)) return 1;
    PT_Sleep(10);
  }
  if (!PT_CheckStatus(axis)) return 1;
  printf("W stop timeout\n");
  fflush(stdout);
  return 0;
}

// Any axis value of 2 or more checks both axes.
bool PT_CheckStatus(uint8_t axis) {
  if (axis >= 2) return AnyMoving();
  return __atomic_load_n(&MotorInfo[axis].moving, __ATOMIC_ACQUIRE) != 0;
}

// Only axes marked moving get stop_req, default ramps and zero velocity; the monitor ends the move
// once the axis reports zero velocity. With wait set, it returns the result of PT_Wait_Stop.
int PT_Stop(uint8_t axis, uint8_t wait) {
  {
    MotionLock lock;
    for (uint8_t a = 0; a < 2; ++a) {
      if (axis != 2 && axis != a) continue;
      if (!MotorInfo[a].moving) continue;
      MotorInfo[a].stop_req = 1;
      PT_SetAccelerateDefalt(a);
      PT_SetTargetSpeed(a, 0);
    }
  }
  if (!wait) return 1;
  return PT_Wait_Stop(axis, kStopPolls);
}

// Unlike Post, this does not wait for a pending reset, and first only ever sets first_reset.
void PT_PostReset(int32_t pan, int32_t tilt, uint8_t ack, uint16_t tag, uint8_t first) {
  PtRequest r = {ack, tag, 0, 0, pan, tilt};
  PT_App_Paraml.req[PT_EV_RESET - 1] = r;
  if (first) PT_App_Paraml.first_reset = 1;
  vPT_APP_EventPost(PT_EV_RESET);
}

void PT_Absolute_Position(uint8_t ps, uint8_t ts, int32_t pan, int32_t tilt, uint8_t ack,
                          uint16_t tag) {
  // Absolute targets are clamped to the axis ranges; relative ones are not.
  PtRequest r = {ack,
                 tag,
                 ps,
                 ts,
                 PT_Clamp(pan, PT_PAN_MIN, PT_PAN_MAX),
                 PT_Clamp(tilt, PT_TILT_MIN, PT_TILT_MAX)};
  Post(PT_EV_ABS, r, kPostWaitPolls);
}

void PT_Relative_Position(uint8_t ps, uint8_t ts, int32_t pan, int32_t tilt, uint8_t ack,
                          uint16_t tag) {
  PtRequest r = {ack, tag, ps, ts, pan, tilt};
  Post(PT_EV_REL, r, kPostWaitPolls);
}

void PT_GoHome(uint8_t ack, uint16_t tag) {
  PtRequest r = {ack, tag, 0, 0, 0, 0};
  Post(PT_EV_HOME, r, kPostHomeWaitPolls);
}

void PT_UnitGoPos(int32_t pan, int32_t tilt, uint8_t ack, uint16_t tag) {
  PtRequest r = {ack, tag, 0, 0, pan, tilt};
  Post(PT_EV_SYNC, r, kPostWaitPolls);
}

void PT_SendAck(uint16_t tag) {
  FuncAckMsg ack;
  memset(&ack, 0, sizeof ack);
  ack.inq_id = PT_ACK_ID;
  ack.reply = REPLY_COMPLETION;
  PtSetTag(&ack, tag);
  OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK);
}

// d joins two parameter bytes, param[1] shifted by 4 with param[2]; 1 and 2 give 18. Selectors 5
// to 8 only store the limit and return false. Selectors 1 to 4 also switch to slow speeds and move
// to the new limit with an ack.
bool OSD_Pan_Tilt_Limit_Set(const FuncCmdMsg &rec) {
  uint8_t sel = rec.param[0];
  int d = (rec.param[1] << 4) | rec.param[2];
  int32_t pan = MotorInfo[0].position;
  int32_t tilt = MotorInfo[1].position;
  switch (sel) {
    case 1:
    case 5:
      // Rounds by adding 0.5 before truncation; d 10 gives 15843.5 plus 0.5, which is 15844.
      MotorInfo[0].limit[0] =
          PT_Clamp(static_cast<int32_t>(d * 1584.3529411764705 + 0.5), 0, PT_PAN_MAX);
      pan = MotorInfo[0].limit[0];
      break;
    case 2:
    case 6:
      MotorInfo[0].limit[1] =
          PT_Clamp(static_cast<int32_t>((170 - d) * -1584.3529411764705 - 0.5), PT_PAN_MIN, 0);
      pan = MotorInfo[0].limit[1];
      break;
    case 3:
    case 7: {
      int32_t up = static_cast<int32_t>(d * 1493.3296089385474 + 0.5);
      // The up limit is capped only at PT_TILT_MAX.
      MotorInfo[1].limit[1] = up > PT_TILT_MAX ? PT_TILT_MAX : up;
      tilt = MotorInfo[1].limit[1];
      break;
    }
    case 4:
    case 8:
      MotorInfo[1].limit[0] =
          PT_Clamp(static_cast<int32_t>((30 - d) * -1493.3333333333333 - 0.5), PT_TILT_MIN, 0);
      tilt = MotorInfo[1].limit[0];
      break;
    default:
      return false;
  }
  if (sel > 4) return false;
  PT_Param.slow_speeds = 1;
  PT_UnitGoPos(pan, tilt, 1, PtTagOf(rec));
  return true;
}

// Bit 0 of the result inverts pan and bit 1 inverts tilt, as MirrorFlipStatusConvert reads it. For
// example, flip alone gives index 4, which is 2, so only tilt is inverted.
uint8_t PT_FlipState(uint8_t mirror, uint8_t flip, uint8_t pan_flip, uint8_t tilt_flip,
                     uint8_t ai49) {
  // Stored values 2 (off) and 3 (on); anything else counts as off.
  if (ai49 == 2) {
    // With ai49 at 2, flip on gives 1. With flip off, mirror on gives 2 and mirror off gives 3.
    if (flip != 3) return mirror == 3 ? 2 : 3;
    return 1;
  }
  static constexpr uint8_t kFlipTable[16] = {0, 2, 1, 3, 2, 0, 3, 1, 0, 3, 1, 2, 3, 0, 2, 1};
  int idx = ((mirror == 3) << 3) | ((flip == 3) << 2) | ((pan_flip == 3) << 1) | (tilt_flip == 3);
  return kFlipTable[idx];
}

void PT_Flip_Update() {
  if (PT_LastMem == nullptr) return;
  // Without AI memory ai49 counts as 0, so the table is used.
  uint8_t ai49 = PT_AiLastMem != nullptr ? __atomic_load_n(&PT_AiLastMem[49], __ATOMIC_ACQUIRE) : 0;
  PT_Param.flip = PT_FlipState(PT_LastMem->pict_mirror, PT_LastMem->pict_flip, PT_LastMem->pan_flip,
                               PT_LastMem->tilt_flip, ai49);
}

namespace {

// Takes the low nibble of four bytes; 0F 0F 0F 0E gives 0xFFFE, which is -2.
int16_t Nibbles16(const uint8_t *p) {
  return static_cast<int16_t>(((p[0] & 0xF) << 12) | ((p[1] & 0xF) << 8) | ((p[2] & 0xF) << 4) |
                              (p[3] & 0xF));
}

void PutNibbles16(uint8_t *p, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>((u >> 12) & 0xF);
  p[1] = static_cast<uint8_t>((u >> 8) & 0xF);
  p[2] = static_cast<uint8_t>((u >> 4) & 0xF);
  p[3] = static_cast<uint8_t>(u & 0xF);
}

// Rewrites the four nibbles with the negated value, so -2 becomes 00 00 00 02.
void Negate(uint8_t *p, const char *tag, bool log) {
  int16_t old = Nibbles16(p);
  int16_t now = static_cast<int16_t>(-old);
  PutNibbles16(p, now);
  if (log) printf("%s %d %d\n", tag, old, now);
}

// Matches in either direction; a code not in pairs comes back unchanged.
uint16_t Swap(uint16_t code, const uint16_t (*pairs)[2], int n) {
  for (int i = 0; i < n; ++i) {
    if (code == pairs[i][0]) return pairs[i][1];
    if (code == pairs[i][1]) return pairs[i][0];
  }
  return code;
}

}  // namespace

// Flip bit 0 swaps the pan command codes and negates the pan value, and bit 1 does the same for
// tilt. Only the position commands carry values to negate.
void MirrorFlipStatusConvert(FuncCmdMsg *rec) {
  static constexpr uint16_t kPan[][2] = {{120, 121}, {122, 123}, {124, 125}};
  static constexpr uint16_t kTilt[][2] = {{118, 119}, {122, 124}, {123, 125}};
  static constexpr uint16_t kBoth[][2] = {{118, 119}, {120, 121}, {122, 125}, {123, 124}};
  uint8_t f = PT_Param.flip & 3;
  if (f == 0) return;
  uint16_t code = rec->func_id;
  if (f == 1) rec->func_id = Swap(code, kPan, 3);
  if (f == 2) rec->func_id = Swap(code, kTilt, 3);
  if (f == 3) rec->func_id = Swap(code, kBoth, 4);
  uint8_t *pan = nullptr;
  uint8_t *tilt = nullptr;
  bool log = false;
  // The parameter layout is chosen from the code as received, not from the swapped code.
  if (code == PT_CODE_ABSOLUTE || code == PT_CODE_RELATIVE || code == PT_CODE_ABS_NOWAIT) {
    pan = &rec->param[2];
    tilt = &rec->param[6];
  } else if (code == PT_CODE_ABS_POS) {
    pan = &rec->param[0];
    tilt = &rec->param[4];
    log = true;
  } else {
    return;
  }
  if (f & 1) Negate(pan, "PT1", log);
  if (f & 2) Negate(tilt, "PT2", log);
}

// Each pass updates the driver state before the home-switch check, so the check sees the switch
// state read in the same pass.
void *Orvane_PT_Monitor_Task(void *) {
  Posix_mutex_get(&gAiInfoSem, NSEM_AI_INFO, 0, 1);
  while (!GetExitProecssFlg()) {
    if (!__atomic_load_n(&PT_App_Paraml.ready, __ATOMIC_ACQUIRE)) {
      PT_Sleep(kMonitorPeriodMs);
      continue;
    }
    PT_Update_DriverState();
    PT_HomeSensorHandler();
    TouchAiInfo();
    PT_Sleep(kMonitorPeriodMs);
  }
  return nullptr;
}

// Queues the first reset with ack 1 and tag 0 from the current positions; it runs once ready is
// set.
void *Orvane_PT_Execution_Task(void *) {
  PT_PostReset(MotorInfo[0].position, MotorInfo[1].position, 1, 0, 1);
  while (!GetExitProecssFlg()) {
    if (!__atomic_load_n(&PT_App_Paraml.ready, __ATOMIC_ACQUIRE)) {
      PT_Sleep(kExecNotReadyMs);
      continue;
    }
    // One request runs per pass, and lower kinds go first, so a pending reset runs before any
    // move.
    static constexpr uint8_t kOrder[] = {PT_EV_RESET, PT_EV_HOME, PT_EV_ABS, PT_EV_REL, PT_EV_SYNC};
    uint8_t kind = 0;
    for (uint8_t k : kOrder) {
      if (u8PT_APP_EventCheck(k)) {
        kind = k;
        break;
      }
    }
    if (kind == 0) {
      // An abort with nothing pending stops both axes without waiting and drops all requests.
      if (PT_AbortRequested()) {
        PT_Stop(2, 0);
        ClearAllRequests();
      }
      PT_Sleep(kExecIdleMs);
      continue;
    }
    // The slot is copied before running. Its pending bit stays set until vPT_APP_EventClear, so a
    // Post of the same kind raises the stop-request bit and waits for this request to finish.
    PtRequest req = PT_App_Paraml.req[kind - 1];
    if (kind == PT_EV_RESET) {
      RunReset(req);
    } else if (kind == PT_EV_HOME) {
      RunHome(req);
    } else {
      RunMove(kind, req);
    }
    vPT_APP_EventClear(kind);
  }
  return nullptr;
}
