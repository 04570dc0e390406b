// The pan/tilt handlers of the function table and their helpers.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// 1 while AI tracking runs (AI last memory byte 49 is 2); 0 while the AI memory is absent.
int s32AICfg_Get_LstTrackingStatus();

enum PtLockOut : uint8_t {
  PT_LOCKOUT_MOTION,        // AI tracking, privacy, infrared socket selector 1
  PT_LOCKOUT_MOTION_NO_AI,  // privacy, infrared socket selector 1
  PT_LOCKOUT_IR_SELECTOR,   // infrared socket selector 1 only
};
bool PtMotionLockedOut(const FuncCmdMsg &cmd, PtLockOut rule);

// Start-up and preset recall: a synchronized move to a position in motor steps.
void PT_Pan_Position_Raw(CmdSlot *slot, int32_t pan);
void PT_Tilt_Position_Raw(CmdSlot *slot, int32_t tilt);
// Start-up: the saved limits, then the saved position (steps 7-8 of applying the last memory).
void PT_ApplyLastMemory();
