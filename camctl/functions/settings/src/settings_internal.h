// Shared by the sources of the settings library only.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "settings/flash_file.h"
#include "settings/settings_test_hooks.h"

// The host path of a camera path (prefixed by the test root, if any). 0 when it would not fit
// into size bytes; "Error(%s,%d): File path and name exceed buffer size." is printed.
int Settings_HostPath(const char *camera_path, char *out, size_t size);
void Settings_Step(SettingsStep step, const char *host_path);

// Recursive copy of the entries of src_dir whose names do not begin with '.' (what the shell
// glob "src/*" names) into dst_dir, keeping symbolic links, modes, owners and times.
// Returns 0 or -1.
int Settings_CopyTree(const char *src_dir, const char *dst_dir);
// Removes every entry of dir whose name does not begin with '.'. Returns 0 or -1.
int Settings_ClearDir(const char *dir);
// Removes the settings file of the given index under the file-system lock ("rm -r <path>" is
// printed), then syncs.
void Settings_RemoveFile(FilePathIndex which);

// The process-wide file-system lock: the named semaphore "/UbiFs" plus a mutex for the
// threads of this process.
class FlashLock {
 public:
  FlashLock();
  ~FlashLock();
  FlashLock(const FlashLock &) = delete;
  FlashLock &operator=(const FlashLock &) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
  bool sem_taken_ = false;
};
void FlashLock_ResetForTest();

// Process state of the settings library, named here for the test seams (settings_test_seams.cpp,
// linked only into tests): the path root, the step hook, the file-system lock, the monitor's
// pause and module state.
constexpr size_t SETTINGS_ROOT_LEN = 256;
extern char g_settings_root[SETTINGS_ROOT_LEN];
extern std::atomic<SettingsStepHook> g_settings_step_hook;
extern pthread_mutex_t g_flash_mutex;
extern sem_t *g_ubifs;
extern std::atomic<uint8_t> g_settings_pause;
extern bool g_settings_module_seen;
extern bool g_settings_module_down_since_start;

struct LastMemPeerHooks;
const LastMemPeerHooks &LastMem_Hooks();
// Byte of the SystemInfoRecord (0 before the segment is attached).
uint8_t Settings_SysInfoByte(size_t offset);
