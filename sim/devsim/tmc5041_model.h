// Register-level model of the TMC5041 dual motion controller with the pan/tilt head's mechanics:
// datagrams, positioning ramps, reference switches and the physical shaft positions.
// Time is given by the caller (seconds of simulated time), so the mechanics can be tested
// without a clock.
#pragma once

#include <stdint.h>

#include <string>

#include "ptz/tmc5041_regs.h"

// Positions of the head's flags and hard ends, in logical microsteps (the negated counter).
constexpr int32_t TMC_SIM_PAN_FLAG = 270930;      // pan flag active at |position| >= this
constexpr int32_t TMC_SIM_PAN_HARD_END = 276930;  // shaft cannot pass |position| > this
constexpr int32_t TMC_SIM_TILT_FLAG = 134400;     // tilt flag active at position >= this
constexpr int32_t TMC_SIM_TILT_HARD_TOP = 140400;
constexpr int32_t TMC_SIM_TILT_HARD_BOTTOM = -50800;

enum class TmcSwitchFault : uint8_t { kNormal, kStuck, kMissing };

struct TmcSimMotor {
  uint32_t regs[TMC_REG_COUNT];  // last value written per register
  double x;                      // counter (XACTUAL), microsteps
  double v;                      // signed velocity, microsteps per second
  double phys;                   // shaft position, logical microsteps
  uint32_t events;               // RAMP_STAT bits kept until read
  bool landed;                   // at rest on XTARGET
  TmcSwitchFault sw_fault;
};

struct TmcSim {
  TmcSimMotor m[2];
  uint32_t answer;       // data returned with the next datagram
  bool driver_disabled;  // enable line high: the shafts do not follow the counter
  uint32_t gstat;
};

void TmcSim_Reset(TmcSim *s, double pan_phys, double tilt_phys);
// Advances the mechanics by dt seconds of simulated time.
void TmcSim_Advance(TmcSim *s, double dt);
// One 5-byte datagram: tx in, rx out (status byte, then the previous read's data).
void TmcSim_Datagram(TmcSim *s, const uint8_t *tx, uint8_t *rx);
// Register value as a read would return it (RAMP_STAT events are cleared only when clear is set).
uint32_t TmcSim_ReadReg(TmcSim *s, int motor, int reg, bool clear);
bool TmcSim_FlagActive(const TmcSim *s, int motor);
int32_t TmcSim_Counter(const TmcSim *s, int motor);
