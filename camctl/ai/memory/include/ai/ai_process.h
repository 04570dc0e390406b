// The AI process: tracking calibration loaded from the identity store at start-up, starting and
// stopping the AI program, and the monitor task that keeps it alive until a firmware upgrade.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "runtime/ai_records.h"

constexpr const char *AI_PROGRAM_PATH = "/customer/prog_dla_orvane_yolo";
constexpr const char *AI_PROGRAM_NAME = "prog_dla_orvane_yolo";
constexpr const char *AI_UPGRADE_MARKER = "/tmp/webctrl/en_orvs_upgrading";
constexpr int AI_EEPROM_ITEM_PT_CALI = 34;    // 8 bytes: calibration bytes 1..8
constexpr int AI_EEPROM_ITEM_USER_CALI = 35;  // 4 bytes: calibration bytes 9..12
constexpr uint8_t AI_ERRCODE_PT_CALI = 27;
constexpr uint8_t AI_ERRCODE_USER_CALI = 28;

constexpr int AI_START_ATTEMPTS = 50;
constexpr uint32_t AI_START_PAUSE_MS = 200;
constexpr int AI_STOP_POLLS = 50;
constexpr uint32_t AI_STOP_POLL_MS = 200;
constexpr uint32_t AI_MONITOR_PERIOD_MS = 1000;

// Start-up calibration load: byte 0 := 3, bytes 1..8 from item 34, 9..12 from item 35 (an
// unreadable item gives zeros, a line and an error code; item 35 is then written as zeros).
void AI_Cali_Data_init(AiTrackCaliRecord *cali);
// Writes an identity item through the mirror, commits it to the EEPROM and reads it back.
// 1 when all three worked.
int AiCali_SaveItem(int item, const void *data, uint32_t n);

// The process operations supervision uses (replaced by tests).
struct AiProcessOps {
  pid_t (*find)(const char *name);   // the pid of a running process of that name, else <= 0
  pid_t (*spawn)(const char *path);  // starts the program without waiting; 0 when impossible
  bool (*alive)(pid_t pid);          // a child started by spawn has not ended (reaps it)
  void (*signal)(pid_t pid, int sig);
  void (*sleep_ms)(uint32_t ms);
  bool (*marker)();  // the upgrade marker exists
};
void AiProcess_SetOpsForTest(const AiProcessOps *ops);  // nullptr: the real ones

// 1: start (at most 50 attempts, one start in flight); other: stop (SIGINT, then SIGKILL).
// 1 when the process runs (start) or is gone (stop).
int enable_AI_process(int on);
// Task 46: keeps the AI process running once a second until the upgrade marker exists.
void *AI_Monitor_Task(void *);
