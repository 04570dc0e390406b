// The step sequences of the two run-in modes, as data.
#pragma once

#include <stdint.h>

enum class RunInAction : uint8_t {
  kZoomSpeedDirect,   // CAM_ZoomSpeed_Direct with params[0..4]
  kAbsolutePosition,  // Absoluteposition, pan and tilt below, both speeds 100
  kPowerOff,          // vFunTb_PowerOnOff with 0
  kPowerOnCycleEnd,   // vFunTb_PowerOnOff with 1, then the end of one cycle
};

// Where a position's four nibbles come from.
enum class RunInPos : uint8_t {
  kFixed,     // the nibbles given
  kPanDiv10,  // pan_pos (last memory byte 68) / 10
  kTiltDiv5,  // tilt_pos (last memory byte 72) / 5
};

struct RunInStepDef {
  RunInAction action;
  uint8_t params[5];  // zoom parameters
  RunInPos pan;
  uint8_t pan_nibbles[4];
  RunInPos tilt;
  uint8_t tilt_nibbles[4];
  uint8_t wait_s;  // seconds before the next step
};

constexpr uint8_t RUN_IN_PT_SPEED = 100;

extern const RunInStepDef kRunInEndurance[];
extern const int kRunInEnduranceSteps;  // 9
extern const RunInStepDef kRunInProduction[];
extern const int kRunInProductionSteps;  // 20
