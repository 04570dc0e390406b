// TMC5041 mechanics: positioning-mode ramps (RAMPMODE 0) integrated in small steps, landing
// exactly on XTARGET; reference switches configured by SW_MODE; shafts that stop at the hard
// ends while the counter runs on (lost steps).
#include "tmc5041_model.h"

#include <math.h>
#include <string.h>

namespace {

constexpr double kStep = 0.0005;  // integration step, seconds

// Microsteps per second of one velocity unit and microsteps per second squared of one
// acceleration unit (a = v_unit^2 * 2^7 for the controller's clock scaling).
double VelUnit(int motor) {
  return motor == 0 ? PT_PAN_USTEPS_PER_DEG / PT_PAN_VEL_PER_DEG_S
                    : PT_TILT_USTEPS_PER_DEG / PT_TILT_VEL_PER_DEG_S;
}
double AccUnit(int motor) {
  double v = VelUnit(motor);
  return v * v * 128.0;
}

int32_t Signed(uint32_t value, int bits) {
  uint32_t sign = 1u << (bits - 1);
  uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  value &= mask;
  return static_cast<int32_t>((value ^ sign) - sign);
}

// The flag's pin level (REFL): pan sensor active high, tilt sensor active low.
bool FlagAt(int motor, double phys) {
  if (motor == 0) return phys <= -TMC_SIM_PAN_FLAG || phys >= TMC_SIM_PAN_FLAG;
  return phys >= TMC_SIM_TILT_FLAG;
}

bool RefLevel(const TmcSimMotor &m, int motor, bool right_pin) {
  if (right_pin) return false;  // REFR is not connected on either motor
  bool flag = m.sw_fault == TmcSwitchFault::kStuck     ? true
              : m.sw_fault == TmcSwitchFault::kMissing ? false
                                                       : FlagAt(motor, m.phys);
  return motor == 0 ? flag : !flag;
}

// Effective switch states after swap and polarity.
void SwitchStates(const TmcSimMotor &m, int motor, bool *left, bool *right) {
  uint32_t sw = m.regs[TMC_SW_MODE];
  bool swap = Tmc5041_Get(sw, TMC_F_SWAP_LR) != 0;
  bool l = RefLevel(m, motor, swap);
  bool r = RefLevel(m, motor, !swap);
  if (Tmc5041_Get(sw, TMC_F_POL_STOP_L) != 0) l = !l;
  if (Tmc5041_Get(sw, TMC_F_POL_STOP_R) != 0) r = !r;
  *left = l;
  *right = r;
}

void MoveShaft(TmcSimMotor &m, int motor, double dx_counter, bool follow) {
  m.x += dx_counter;
  if (!follow) return;
  double p = m.phys - dx_counter;  // logical position is the negated counter
  if (motor == 0) {
    if (p > TMC_SIM_PAN_HARD_END) p = TMC_SIM_PAN_HARD_END;
    if (p < -TMC_SIM_PAN_HARD_END) p = -TMC_SIM_PAN_HARD_END;
  } else {
    if (p > TMC_SIM_TILT_HARD_TOP) p = TMC_SIM_TILT_HARD_TOP;
    if (p < TMC_SIM_TILT_HARD_BOTTOM) p = TMC_SIM_TILT_HARD_BOTTOM;
  }
  m.phys = p;
}

void StepMotor(TmcSim *s, int motor, double h) {
  TmcSimMotor &m = s->m[motor];
  if (Tmc5041_Get(m.regs[TMC_RAMPMODE], TMC_F_RAMPMODE) != 0) return;  // only positioning mode
  double vu = VelUnit(motor);
  double au = AccUnit(motor);
  double vmax = static_cast<double>(m.regs[TMC_VMAX] & 0x7FFFFF) * vu;
  double amax = static_cast<double>(m.regs[TMC_AMAX] & 0xFFFF) * au;
  double dmax = static_cast<double>(m.regs[TMC_DMAX] & 0xFFFF) * au;
  if (dmax <= 0) dmax = amax;
  double target = static_cast<double>(Signed(m.regs[TMC_XTARGET], 32));
  double dist = target - m.x;
  if (dist == 0 && m.v == 0) {
    if (!m.landed) m.events |= TMC_RS_EVENT_POS_REACHED;
    m.landed = true;
    return;
  }
  m.landed = false;
  bool left = false;
  bool right = false;
  SwitchStates(m, motor, &left, &right);
  bool stop_l = left && Tmc5041_Get(m.regs[TMC_SW_MODE], TMC_F_STOP_L_ENABLE) != 0;
  bool stop_r = right && Tmc5041_Get(m.regs[TMC_SW_MODE], TMC_F_STOP_R_ENABLE) != 0;

  double dir = dist > 0 ? 1.0 : -1.0;
  double speed = fabs(m.v);
  double vsign = m.v > 0 ? 1.0 : (m.v < 0 ? -1.0 : dir);
  double nv;  // new signed velocity
  if (speed > 0 && vsign != dir) {
    // Moving away from the target: decelerate, then turn.
    double ns = speed - dmax * h;
    nv = ns > 0 ? vsign * ns : 0.0;
  } else {
    double allowed = sqrt(2.0 * dmax * fabs(dist));
    double floor_v = fmax(static_cast<double>(m.regs[TMC_VSTOP] & 0x3FFFF) * vu, sqrt(2.0 * dmax));
    double ns;
    if (speed > vmax) {
      ns = fmax(speed - dmax * h, vmax);
    } else {
      ns = fmin(speed + amax * h, vmax);
    }
    if (vmax > 0) ns = fmin(ns, fmax(allowed, floor_v));
    // Catch up with the braking curve when the last acceleration step went just past it; a
    // target moved much closer is overshot instead, as on the chip.
    ns = fmax(ns, speed - 2.0 * dmax * h - amax * h);
    if (ns < 0) ns = 0;
    nv = dir * ns;
  }
  // Hard stop at an enabled, active switch in the direction of motion.
  if ((nv < 0 && stop_l) || (nv > 0 && stop_r)) {
    m.v = 0;
    return;
  }
  double dx = nv * h;
  bool toward = nv * dist > 0;
  if (toward && fabs(dx) >= fabs(dist) &&
      fabs(nv) <= sqrt(2.0 * dmax * fabs(dist)) + dmax * h + sqrt(2.0 * dmax) + 1e-9) {
    MoveShaft(m, motor, dist, !s->driver_disabled);
    m.x = target;
    m.v = 0;
    return;
  }
  m.v = nv;
  MoveShaft(m, motor, dx, !s->driver_disabled);
}

uint32_t RampStat(TmcSim *s, int motor) {
  TmcSimMotor &m = s->m[motor];
  bool left = false;
  bool right = false;
  SwitchStates(m, motor, &left, &right);
  uint32_t st = m.events;
  if (left) st |= TMC_RS_STATUS_STOP_L;
  if (right) st |= TMC_RS_STATUS_STOP_R;
  uint32_t sw = m.regs[TMC_SW_MODE];
  if (left && Tmc5041_Get(sw, TMC_F_STOP_L_ENABLE) != 0) st |= TMC_RS_EVENT_STOP_L;
  if (right && Tmc5041_Get(sw, TMC_F_STOP_R_ENABLE) != 0) st |= TMC_RS_EVENT_STOP_R;
  double vmax = static_cast<double>(m.regs[TMC_VMAX] & 0x7FFFFF) * VelUnit(motor);
  if (fabs(fabs(m.v) - vmax) < 1e-6) st |= TMC_RS_VELOCITY_REACHED;
  if (m.v == 0) st |= TMC_RS_VZERO;
  if (m.x == static_cast<double>(Signed(m.regs[TMC_XTARGET], 32))) st |= TMC_RS_POSITION_REACHED;
  return st;
}

}  // namespace

void TmcSim_Reset(TmcSim *s, double pan_phys, double tilt_phys) {
  memset(s, 0, sizeof *s);
  s->m[0].phys = pan_phys;
  s->m[1].phys = tilt_phys;
  s->gstat = 1;  // reset flag
}

void TmcSim_Advance(TmcSim *s, double dt) {
  int steps = static_cast<int>(dt / kStep);
  if (steps > 400000) steps = 400000;
  double rest = dt - steps * kStep;
  for (int i = 0; i < steps; ++i) {
    StepMotor(s, 0, kStep);
    StepMotor(s, 1, kStep);
  }
  if (rest > 0) {
    StepMotor(s, 0, rest);
    StepMotor(s, 1, rest);
  }
}

int32_t TmcSim_Counter(const TmcSim *s, int motor) {
  return static_cast<int32_t>(llround(s->m[motor].x));
}

bool TmcSim_FlagActive(const TmcSim *s, int motor) {
  const TmcSimMotor &m = s->m[motor];
  if (m.sw_fault != TmcSwitchFault::kNormal) return m.sw_fault == TmcSwitchFault::kStuck;
  return FlagAt(motor, m.phys);
}

uint32_t TmcSim_ReadReg(TmcSim *s, int motor, int reg, bool clear) {
  TmcSimMotor &m = s->m[motor];
  switch (reg) {
    case TMC_XACTUAL:
      return static_cast<uint32_t>(TmcSim_Counter(s, motor));
    case TMC_VACTUAL: {
      int32_t v = static_cast<int32_t>(lround(m.v / VelUnit(motor)));
      return static_cast<uint32_t>(v) & 0xFFFFFF;
    }
    case TMC_RAMP_STAT: {
      uint32_t st = RampStat(s, motor);
      if (clear) m.events &= ~TMC_RS_CLEAR_ON_READ;
      return st;
    }
    case TMC_GSTAT: {
      uint32_t g = s->gstat;
      if (clear) s->gstat = 0;
      return g;
    }
    default:
      break;
  }
  if ((TMC5041_RegAddr[reg].access & TMC_R) == 0) return 0;
  return m.regs[reg];
}

void TmcSim_Datagram(TmcSim *s, const uint8_t *tx, uint8_t *rx) {
  uint32_t data = (static_cast<uint32_t>(tx[1]) << 24) | (static_cast<uint32_t>(tx[2]) << 16) |
                  (static_cast<uint32_t>(tx[3]) << 8) | tx[4];
  rx[0] = static_cast<uint8_t>(s->gstat & 1);
  rx[1] = static_cast<uint8_t>(s->answer >> 24);
  rx[2] = static_cast<uint8_t>(s->answer >> 16);
  rx[3] = static_cast<uint8_t>(s->answer >> 8);
  rx[4] = static_cast<uint8_t>(s->answer);
  bool write = (tx[0] & TMC_WRITE_BIT) != 0;
  int motor = 0;
  int reg = Tmc5041_RegAt(static_cast<uint8_t>(tx[0] & 0x7F), &motor);
  if (!write) {
    s->answer = reg < 0 ? 0 : TmcSim_ReadReg(s, motor, reg, true);
    return;
  }
  s->answer = data;  // a write mirrors its data in the next answer
  if (reg < 0 || (TMC5041_RegAddr[reg].access & TMC_W) == 0) return;
  TmcSimMotor &m = s->m[motor];
  if (reg == TMC_XACTUAL) {
    // The counter jumps; the shaft stays where it is.
    m.x = static_cast<double>(static_cast<int32_t>(data));
  }
  m.regs[reg] = data;
  if (reg == TMC_XTARGET || reg == TMC_XACTUAL) m.landed = false;
}
