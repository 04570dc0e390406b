// Factory endurance tests (run-in): task 37 ("Function_RunIn") and the run-in command
// (FuncId 263). The run-in mode and the cycles still to run live in the SystemInfoRecord
// (bytes 26 and 28); the current step and the countdown to the next step live here.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/system_info.h"

constexpr uint8_t RUN_IN_OFF = 0;
constexpr uint8_t RUN_IN_ENDURANCE = 1;   // TST_RunIn
constexpr uint8_t RUN_IN_PRODUCTION = 2;  // PE_RunIn
constexpr uint8_t RUN_IN_MODE_MAX = 4;    // modes 3 and 4 are accepted and do nothing
constexpr uint32_t RUN_IN_ENDLESS = 0xFFFFFFFFu;
constexpr uint32_t RUN_IN_INITIAL_CYCLES = 80;
constexpr uint32_t RUN_IN_TICK_MS = 1000;

// The handlers the steps call directly (internal slot: source 2, socket 0, acknowledgement
// state 1, slot byte 10 = 0). Empty entries are skipped; the sequence does not check results.
struct RunInHandlers {
  void (*zoom_speed_direct)(CmdSlot *slot);    // CAM_ZoomSpeed_Direct
  void (*absolute_position)(CmdSlot *slot);    // Absoluteposition
  void (*power_on_off)(CmdSlot *slot);         // vFunTb_PowerOnOff
  void (*pt_speed_table_size)(CmdSlot *slot);  // vFunTb_PT_SPDTAB_SIZE
};
void RunIn_SetHandlers(const RunInHandlers *handlers);

// One second of the run-in task on the given records (the camera's own in the task).
void RunIn_Tick(SystemInfoRecord *sys, const LastMemRecord *last_mem);
uint8_t RunIn_CurrentStep();
uint32_t RunIn_Countdown();
// Forgets the step and the countdown (what a restart forgets).
void RunIn_ResetState();

// Task 37: sets the cycle count to 80, then a tick every second, forever.
void *Function_RunIn_Task(void *task_entry);

// FuncId 263: parameter byte 14 = mode (0..4, others refused as not executable); for modes 0
// and 2 bytes 15..18 are the four nibbles of a cycle count, most significant first.
void vRun_In_Set(CmdSlot *slot);
