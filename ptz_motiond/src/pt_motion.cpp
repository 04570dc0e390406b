// Pan/tilt motion planning: units, limits, the zoom divisor and the moves.
#include "pt_motion.h"

#include <math.h>
#include <stdio.h>

#include "pt_regs.h"
#include "pt_tasks.h"

PtMotorInfo MotorInfo[2];
PtParam PT_Param;
// These are the start-up values. PT_Driver_Init keeps only the low 5 bits of each when it packs
// IHOLD_IRUN.
uint8_t PT_Current[4] = {4, 7, 6, 9};
uint32_t PT_PresetZoomTime = 0;
// The mutex is made recursive, so a thread that already holds it can lock it again without
// deadlock. Each lock must be paired with its own unlock.
pthread_mutex_t PT_Motion_mutex = [] {
  pthread_mutex_t m;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
  return m;
}();

LastMemRecord *PT_LastMem = nullptr;
SystemInfoRecord *PT_SysInfo = nullptr;
uint8_t *PT_AiLastMem = nullptr;

// PT_Unit_GotoPos indexes this with the preset speed setting (capped at 7, and 7 when no segment
// is attached). It multiplies the entry by the per-degree-per-second velocity factors, so each
// entry acts as a speed in degrees per second.
const uint16_t u16Preset_Speed[8] = {5, 25, 50, 80, 120, 160, 200, 300};

namespace {

// Anchors must rise in index, and the last one must sit at PT_ZOOM_TABLE_SIZE - 1, so that every
// table slot gets filled.
struct ZoomAnchor {
  int index;
  double ratio;
};
// Optical magnification of the lens at the characterised zoom positions.
constexpr ZoomAnchor kZoomAnchors[] = {{0, 1.0},      {100, 1.063},   {1000, 2.03},
                                       {2000, 5.905}, {2500, 11.178}, {2784, 20.56}};

// The constructor locks PT_Motion_mutex and the destructor unlocks it, so every return path of the
// enclosing scope releases it.
class MotionLock {
 public:
  MotionLock() { pthread_mutex_lock(&PT_Motion_mutex); }
  ~MotionLock() { pthread_mutex_unlock(&PT_Motion_mutex); }
};

// A value inside the range is truncated toward zero. For example, 3.9 with range 1..10 gives 3,
// and -5 gives 1.
uint32_t Clamp32(double v, uint32_t lo, uint32_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<uint32_t>(v);
}

// Negates in 64 bits, so INT32_MIN yields 2147483648 instead of overflowing.
uint32_t Abs32(int32_t v) {
  return v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
}

}  // namespace

// Loads one byte of the system record at a byte offset with acquire ordering. It returns 0 while
// the segment is not attached.
uint8_t PT_SysByte(size_t offset) {
  if (PT_SysInfo == nullptr) return 0;
  return __atomic_load_n(reinterpret_cast<uint8_t *>(PT_SysInfo) + offset, __ATOMIC_ACQUIRE);
}

void PT_SysBitsSet(uint8_t bits) {
  if (PT_SysInfo != nullptr) __atomic_fetch_or(&PT_SysInfo->pt_bits, bits, __ATOMIC_ACQ_REL);
}

void PT_SysBitsClear(uint8_t bits) {
  if (PT_SysInfo != nullptr) {
    __atomic_fetch_and(&PT_SysInfo->pt_bits, static_cast<uint8_t>(~bits), __ATOMIC_ACQ_REL);
  }
}

bool PT_AbortRequested() {
  return (PT_SysByte(offsetof(SystemInfoRecord, pt_bits)) & SYSINFO_PT_STOP_REQ) != 0;
}

// The table is built once, on first use. Between neighbouring anchors the logarithm of the ratio
// is linear in the index, i.e. geometric interpolation. For example, index 50 between (0, 1.0) and
// (100, 1.063) gives exp(0.5·ln 1.063) ≈ 1.031. Shared anchor indices are written twice with the
// same value.
double ZoomRatioTable(int index) {
  static const double *table = [] {
    static double t[PT_ZOOM_TABLE_SIZE];
    for (size_t a = 0; a + 1 < sizeof kZoomAnchors / sizeof kZoomAnchors[0]; ++a) {
      const ZoomAnchor &lo = kZoomAnchors[a];
      const ZoomAnchor &hi = kZoomAnchors[a + 1];
      double l0 = log(lo.ratio);
      double l1 = log(hi.ratio);
      for (int i = lo.index; i <= hi.index; ++i) {
        double f = static_cast<double>(i - lo.index) / (hi.index - lo.index);
        t[i] = exp(l0 + (l1 - l0) * f);
      }
    }
    return t;
  }();
  // An index out of range is clamped to the first or last entry rather than rejected.
  if (index < 0) index = 0;
  if (index >= PT_ZOOM_TABLE_SIZE) index = PT_ZOOM_TABLE_SIZE - 1;
  return table[index];
}

// Returns the divisor applied to axis speeds. It is 1.0 when compensation is off, when the segment
// is absent, or while a home, sync or reset event is pending.
double f64SpeedRatioMappingZoom() {
  if (PT_LastMem == nullptr || PT_LastMem->pt_speed_comp != 1) return 1.0;
  if (u8PT_APP_EventCheck(PT_EV_HOME) || u8PT_APP_EventCheck(PT_EV_SYNC) ||
      u8PT_APP_EventCheck(PT_EV_RESET)) {
    return 1.0;
  }
  // Maps zoom_pos to a table index as zoom_pos·2775/16384. For example, zoom_pos 5905 gives 1000,
  // ratio 2.03, so the divisor is 4.06.
  uint32_t k = (static_cast<uint32_t>(PT_LastMem->zoom_pos) * 2775u) >> 14;
  // At index 0 the divisor stays 1.0; from index 1 upward it is twice the ratio.
  if (k < 1) return 1.0;
  if (k > PT_ZOOM_TABLE_SIZE - 1) k = PT_ZOOM_TABLE_SIZE - 1;
  return 2.0 * ZoomRatioTable(static_cast<int>(k));
}

// Assumes lo <= hi. Otherwise hi wins for any v above hi.
int32_t PT_Clamp(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Stores the limits in the order PT_GotoPos_PPS reads them: pan as (highest, lowest), tilt as
// (lowest, highest).
void PT_InitMotionParams() {
  MotorInfo[0].limit[0] = PT_PAN_MAX;
  MotorInfo[0].limit[1] = PT_PAN_MIN;
  MotorInfo[1].limit[0] = PT_TILT_MIN;
  MotorInfo[1].limit[1] = PT_TILT_MAX;
  PT_Param.acc_param = 100;
}

// Each axis's speed is its active table entry at the step, capped at PT_ActiveSteps, divided by
// the zoom divisor.
void PT_Accelerated_Calculation(uint8_t pan_step, uint8_t tilt_step, uint32_t *pan_v,
                                uint32_t *tilt_v) {
  double div = f64SpeedRatioMappingZoom();
  int steps = PT_ActiveSteps();
  uint8_t step[2] = {pan_step, tilt_step};
  uint32_t *out[2] = {pan_v, tilt_v};
  for (uint8_t axis = 0; axis < 2; ++axis) {
    // A step of 0 gives speed 0 and leaves that axis's ramp registers as they were.
    int s = step[axis] > steps ? steps : step[axis];
    if (s == 0) {
      *out[axis] = 0;
      continue;
    }
    uint32_t v = static_cast<uint32_t>(PT_ActiveTable(axis)[s] / div);
    *out[axis] = v;
    uint32_t amax = 10000;
    // With a control device set, AMAX follows the speed: at acc_param 100, AMAX ≈ v·0.006787,
    // floored at 1. For example, v 200000 gives 1357. Without one, AMAX is 10000.
    if (PT_LastMem != nullptr && PT_LastMem->pt_control_device != 0) {
      double c = PT_Param.acc_param / 100.0 / 0.006787108813432099;
      amax = static_cast<uint32_t>(v / c);
      if (amax < 1) amax = 1;
    }
    PT_RegWrite(TMC_V1, axis, 0);
    PT_SetAccelerateCurve(axis, 10, amax);
    PT_SetDecelerateCurve(axis, PT_DEF_DMAX, PT_DEF_D1);
  }
}

// Everything below runs under the motion lock, so a concurrent stop or monitor write cannot
// interleave with this sequence.
void PT_GotoPos_PPS(uint32_t pan_v, uint32_t tilt_v, int32_t pan_t, int32_t tilt_t) {
  MotionLock lock;
  int32_t t[2] = {pan_t, tilt_t};
  for (int a = 0; a < 2; ++a) {
    PtMotorInfo &m = MotorInfo[a];
    if (m.homing) continue;
    // A homing axis skips clamping. Otherwise the target is clamped to the mechanical range when
    // mech_range is set, or else to the stored limits.
    if (PT_Param.mech_range) {
      t[a] = a == 0 ? PT_Clamp(t[a], PT_PAN_MIN, PT_PAN_MAX)
                    : PT_Clamp(t[a], PT_TILT_MIN, PT_TILT_MAX);
    } else {
      t[a] =
          a == 0 ? PT_Clamp(t[a], m.limit[1], m.limit[0]) : PT_Clamp(t[a], m.limit[0], m.limit[1]);
    }
  }
  // Direction changes only when the target differs from the position, so a zero-length move keeps
  // the last direction.
  if (t[0] != MotorInfo[0].position) {
    MotorInfo[0].direction = t[0] < MotorInfo[0].position ? PT_DIR_LEFT : PT_DIR_RIGHT;
  }
  if (t[1] != MotorInfo[1].position) {
    MotorInfo[1].direction = t[1] > MotorInfo[1].position ? PT_DIR_UP : PT_DIR_DOWN;
  }
  // Stop requests are cleared before the new speeds and targets go out.
  MotorInfo[0].stop_req = 0;
  MotorInfo[1].stop_req = 0;
  // VMAX is written before XTARGET for both axes, so each axis ramps to its new target at the new
  // speed.
  PT_SetTargetSpeed(0, pan_v);
  PT_SetTargetSpeed(1, tilt_v);
  for (uint8_t a = 0; a < 2; ++a) {
    MotorInfo[a].target = t[a];
    MotorInfo[a].moving = 1;
    PT_WriteTarget(a, t[a]);
  }
}

void PT_GotoPos_Index(uint8_t pan_step, uint8_t tilt_step, int32_t pan_t, int32_t tilt_t) {
  uint32_t pv = 0;
  uint32_t tv = 0;
  PT_Accelerated_Calculation(pan_step, tilt_step, &pv, &tv);
  PT_GotoPos_PPS(pv, tv, pan_t, tilt_t);
}

// The offset is added in 64 bits, so a large offset cannot overflow before the result is clamped
// to the mechanical range.
void PT_MoveStep_Index(uint8_t pan_step, uint8_t tilt_step, int32_t pan_off, int32_t tilt_off) {
  PT_Stop(2, 1);
  int32_t p = PT_Clamp(static_cast<int32_t>(static_cast<int64_t>(MotorInfo[0].position) + pan_off),
                       PT_PAN_MIN, PT_PAN_MAX);
  int32_t t = PT_Clamp(static_cast<int32_t>(static_cast<int64_t>(MotorInfo[1].position) + tilt_off),
                       PT_TILT_MIN, PT_TILT_MAX);
  PT_GotoPos_Index(pan_step, tilt_step, p, t);
}

// Travel time is distance divided by maximum speed. The slower axis keeps its maximum and the
// other is slowed so both arrive together. For example, dp 1000, dt 500 and mp = mt = 100 give tp
// 10 and tt 5, so tilt becomes 50 and pan stays 100.
void PT_SyncVelocities(int32_t dp, int32_t dt, uint32_t mp, uint32_t mt, uint32_t *pan_v,
                       uint32_t *tilt_v) {
  uint32_t ap = Abs32(dp);
  uint32_t at = Abs32(dt);
  double tp = mp != 0 ? static_cast<double>(ap) / mp : 0;
  double tt = mt != 0 ? static_cast<double>(at) / mt : 0;
  *pan_v = mp;
  *tilt_v = mt;
  // When the times are equal, both keep their maxima. A non-zero distance never gets speed 0,
  // because the lower bound is then 1.
  if (tp > tt) {
    *tilt_v = Clamp32(static_cast<double>(at) / tp, at != 0 ? 1 : 0, mt);
  } else if (tt > tp) {
    *pan_v = Clamp32(static_cast<double>(ap) / tt, ap != 0 ? 1 : 0, mp);
  }
}

// The target is clamped like in PT_GotoPos_PPS. The speed then comes from the first matching case:
// outside a preset recall, full or slow speeds (slow is not used while homing); during a recall in
// sync mode 2 with a zoom time, a speed that ends the move within that time; a pending reset,
// reset speeds; otherwise the preset speed table.
void PT_Unit_GotoPos(int32_t pan_t, int32_t tilt_t) {
  int32_t p;
  int32_t t;
  if (PT_Param.mech_range) {
    p = PT_Clamp(pan_t, PT_PAN_MIN, PT_PAN_MAX);
    t = PT_Clamp(tilt_t, PT_TILT_MIN, PT_TILT_MAX);
  } else {
    p = PT_Clamp(pan_t, MotorInfo[0].limit[1], MotorInfo[0].limit[0]);
    t = PT_Clamp(tilt_t, MotorInfo[1].limit[0], MotorInfo[1].limit[1]);
  }
  int32_t dp = p - MotorInfo[0].position;
  int32_t dt = t - MotorInfo[1].position;
  uint32_t mp = PT_PAN_VMAX;
  uint32_t mt = PT_TILT_VMAX;
  uint32_t zoom_time = PT_PresetZoomTime;
  PT_PresetZoomTime = 0;  // serves this move only
  // The zoom time is read and zeroed before any branch, so even a move that does not use it
  // consumes it.
  if (PT_SysByte(offsetof(SystemInfoRecord, preset_recall)) == 0) {
    if (PT_Param.slow_speeds && !u8PT_APP_EventCheck(PT_EV_HOME)) {
      mp = PT_PAN_VSLOW;
      mt = PT_TILT_VSLOW;
    }
  } else if (PT_LastMem != nullptr && PT_LastMem->ptz_motion_sync == 2 && zoom_time != 0) {
    // Distance in degrees times the per-degree-per-second factor, times 1000 over the time in ms.
    // For example, 30 degrees in 1500 ms gives 20 degrees per second.
    double pv = Abs32(dp) / PT_PAN_USTEPS_PER_DEG * PT_PAN_VEL_PER_DEG_S * 1000.0 / zoom_time;
    double tv = Abs32(dt) / PT_TILT_USTEPS_PER_DEG * PT_TILT_VEL_PER_DEG_S * 1000.0 / zoom_time;
    uint32_t upv = Clamp32(pv, dp != 0 ? 1 : 0, PT_PAN_VMAX);
    uint32_t utv = Clamp32(tv, dt != 0 ? 1 : 0, PT_TILT_VMAX);
    printf("[PT]Z:%u, P:%u, T:%u\n", zoom_time, upv, utv);
    PT_GotoPos_PPS(upv, utv, p, t);
    return;
  } else if (u8PT_APP_EventCheck(PT_EV_RESET)) {
    mp = PT_PAN_VRESET;
    mt = PT_TILT_VRESET;
  } else {
    uint8_t idx = PT_LastMem != nullptr ? PT_LastMem->pt_preset_speed : 7;
    if (idx > 7) idx = 7;
    uint32_t u = u16Preset_Speed[idx];
    mp = static_cast<uint32_t>(u * PT_PAN_VEL_PER_DEG_S);
    mt = static_cast<uint32_t>(u * PT_TILT_VEL_PER_DEG_S);
    // If a scaled preset speed is 0, the targets are written with VMAX 0 instead of going through
    // PT_SyncVelocities.
    if (mp == 0 || mt == 0) {
      PT_GotoPos_PPS(0, 0, p, t);
      return;
    }
  }
  uint32_t pv = 0;
  uint32_t tv = 0;
  PT_SyncVelocities(dp, dt, mp, mt, &pv, &tv);
  PT_GotoPos_PPS(pv, tv, p, t);
}

// This runs only when the reset event is the sole pending event. It then requests a stop, waits on
// all events with a 15000 timeout and clears them before the direct move.
void PT_PPS_ABS(int32_t pan_t, int32_t tilt_t) {
  if (PT_App_Paraml.pending == (1u << (PT_EV_RESET - 1))) {
    PT_SysBitsSet(SYSINFO_PT_STOP_REQ);
    vPT_APP_WaitEventDone(PT_EV_ALL, 15000);
    vPT_APP_EventClear(PT_EV_ALL);
  }
  // Loads each axis's tracking acceleration and deceleration, which replaces whatever ramp the
  // previous move set.
  for (uint8_t a = 0; a < 2; ++a) {
    PT_AI_TrackingAcceDece(a, MotorInfo[a].track_acc, MotorInfo[a].track_dec);
  }
  int32_t dp = pan_t - MotorInfo[0].position;
  int32_t dt = tilt_t - MotorInfo[1].position;
  uint32_t pv = MotorInfo[0].direct_speed;
  uint32_t tv = MotorInfo[1].direct_speed;
  // An axis that must move never gets speed 0, so its stored direct speed of 0 becomes 1.
  if (dp != 0 && pv == 0) pv = 1;
  if (dt != 0 && tv == 0) tv = 1;
  PT_GotoPos_PPS(pv, tv, pan_t, tilt_t);
}

// The directions are: 1 and 2 drive tilt to its upper or lower end, 3 and 4 drive pan to its
// lowest or highest end, and 5 to 8 are diagonals. Any other value returns without touching the
// motors.
void PT_MoveStart(uint8_t pan_step, uint8_t tilt_step, uint8_t dir, uint8_t table_flag) {
  PT_Update_DriverState();
  int32_t p = MotorInfo[0].position;
  int32_t t = MotorInfo[1].position;
  // For a single-axis direction, the other axis is stopped and its step is zeroed, so it holds its
  // current position.
  switch (dir) {
    case 1:
    case 2:
      PT_Stop(0, 0);
      pan_step = 0;
      t = dir == 1 ? PT_TILT_MAX : PT_TILT_MIN;
      break;
    case 3:
    case 4:
      PT_Stop(1, 0);
      tilt_step = 0;
      p = dir == 3 ? PT_PAN_MIN : PT_PAN_MAX;
      break;
    case 5:
      p = PT_PAN_MIN;
      t = PT_TILT_MAX;
      break;
    case 6:
      p = PT_PAN_MAX;
      t = PT_TILT_MAX;
      break;
    case 7:
      p = PT_PAN_MIN;
      t = PT_TILT_MIN;
      break;
    case 8:
      p = PT_PAN_MAX;
      t = PT_TILT_MIN;
      break;
    default:
      return;
  }
  uint32_t pv = 0;
  uint32_t tv = 0;
  // A non-zero table_flag uses the active tables. Otherwise the fixed 24-step tables are used,
  // where step s reads entry s-1, and V1, A1 and AMAX are derived from the speed.
  if (table_flag) {
    PT_Accelerated_Calculation(pan_step, tilt_step, &pv, &tv);
  } else {
    double d = f64SpeedRatioMappingZoom();
    const uint32_t *def[2] = {u32PAN_VISCA_SpdTab_24Sgmt_Bkup, u32TLT_VISCA_SpdTab_24Sgmt_Bkup};
    const double v1base[2] = {6934.0, 6794.0};
    uint8_t step[2] = {pan_step, tilt_step};
    uint32_t *out[2] = {&pv, &tv};
    for (uint8_t a = 0; a < 2; ++a) {
      // On this path a step of 0 leaves that axis's speed at 0.
      int s = step[a] > PT_SPD_STEPS_24 ? PT_SPD_STEPS_24 : step[a];
      if (s == 0) continue;
      uint32_t v = static_cast<uint32_t>(def[a][s - 1] / d);
      *out[a] = v;
      uint32_t v1 = static_cast<uint32_t>(v1base[a] / d);
      PT_RegWrite(TMC_V1, a, v1);
      // At divisor 1, pan V1 is 6934, so A1 = 6934/103.137 ≈ 67.
      PT_SetAccelerateCurve(a, static_cast<uint32_t>(v1 / 103.13669918105006),
                            static_cast<uint32_t>(v / 147.33814168721437));
    }
  }
  // An axis that does not take part stays where it is.
  if (pan_step == 0) p = MotorInfo[0].position;
  if (tilt_step == 0) t = MotorInfo[1].position;
  PT_GotoPos_PPS(pv, tv, p, t);
}

// Restores the default deceleration ramp on both axes.
void PT_Decelerate_Calculation() {
  for (uint8_t a = 0; a < 2; ++a) PT_SetDecelerateCurve(a, PT_DEF_DMAX, PT_DEF_D1);
}
