// Internal settings used only by tests and benchmarks: the directory the camera's settings
// paths are resolved under, and a callback between the file operations of a save (so a test
// can cut the power at every step). Production code never calls these.
#pragma once

#include <stdint.h>

enum SettingsStep : int {
  STEP_TEMP_CREATED = 1,  // temporary file created or truncated
  STEP_CHUNK_WRITTEN,     // one chunk of the record written to the temporary file
  STEP_TEMP_FLUSHED,      // temporary file flushed to the device
  STEP_VERIFIED,          // read back and compared
  STEP_RENAMED,           // the temporary file replaced the target (the save is committed)
  STEP_DIR_FLUSHED,       // the directory entry flushed
  STEP_MIRROR_CLEARED,    // the backup area emptied
  STEP_MIRROR_COPIED,     // one entry copied into the other area
  STEP_MIRROR_FLUSHED,    // file systems flushed after the copy
  STEP_FORMATTED,         // a volume re-formatted
};

using SettingsStepHook = void (*)(SettingsStep step, const char *host_path);

// root: prefix put before every camera path ("" or nullptr = the real paths).
void Settings_SetRootForTest(const char *root);
void Settings_SetStepHookForTest(SettingsStepHook hook);
// Forgets what a restart forgets: the file-system lock handle, the backup flag, the monitor's
// counter, pauses and baselines.
void Settings_ResetProcessStateForTest();
