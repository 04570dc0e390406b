// The polling task of camctl (task 36, "Polling_Fun"): every 100 ms while the system is ready
// it delivers the completion of a reboot command once after the restart, watches the reset
// button for a factory reset, and runs the monitors of the other areas (PTZ assist, settings
// save, privacy mode).
#pragma once

#include <stdint.h>

#include <atomic>

#include "runtime/cmd_record.h"

constexpr uint32_t POLLING_PERIOD_MS = 100;
constexpr uint32_t RESET_BUTTON_EVERY_CYCLES = 5;  // the button is read every 500 ms
constexpr uint8_t RESET_BUTTON_HOLD_COUNT = 6;     // consecutive pressed readings: about 3 s
constexpr int RESET_BUTTON_PRESSED = 0;            // "push_rst" is low while pressed

// Boot status: set to 1 at start-up; the polling task clears it when it has handled the
// post-reboot completion (once, when the outside readiness flag is up).
extern std::atomic<uint8_t> gu8BootStatus;

// The reset button: the previous reading and the count of consecutive pressed readings (held
// at 255, so a button held for minutes never counts through 6 again).
struct ResetButtonState {
  int previous = -1;
  uint8_t count = 0;
};
// Feeds one reading of "push_rst". True exactly when this reading makes the count reach 6.
bool ResetButton_Sample(ResetButtonState *state, int reading);

// What the polling cycle calls. Empty entries are skipped.
struct PollingHooks {
  int (*read_reset_button)();            // level of "push_rst": 0 pressed, 1 released
  void (*factory_reset)(CmdSlot *slot);  // FunTbl_FactoryReset, called as an internal call
  void (*reboot_completion)();           // post-reboot completion (RebootCompletion_Deliver)
  void (*ptz_assist_monitor)();          // Monitor_PTZ_Assist
  void (*save_monitor)();                // vLastMem_Monitor
  void (*privacy_monitor)();             // PrivacyModeHandler
};
// The hooks in use; nullptr restores the defaults (reset button from GPIO "push_rst", the
// post-reboot completion, the settings save monitor; no factory reset, PTZ-assist or privacy
// monitor until their areas register them).
void Polling_SetHooks(const PollingHooks *hooks);
PollingHooks Polling_DefaultHooks();

struct PollingState {
  uint32_t cycle = 0;  // ready cycles run so far
  ResetButtonState button;
};

// One 100 ms cycle, given the two SystemInfoRecord bytes it depends on (1 system ready,
// 2 outside readiness). Does nothing while the system is not ready.
void Polling_Cycle(PollingState *state, uint8_t system_ready, uint8_t outside_ready);

// Task 36: a cycle every 100 ms, forever.
void *Polling_Task(void *task_entry);
