// The settings path table and the mapping of camera paths to host paths.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "settings/flash_file.h"
#include "settings_internal.h"

// Indexed by FilePathIndex. Each directory ends in '/', so Settings_FilePath can join the two
// parts directly: index 0 gives "/setting_A/LastMem.bin".
const FilePathPair g_tsFilePath[FILE_PATH_COUNT] = {
    {"/setting_A/", "LastMem.bin"},
    {"/setting_B/", "LastMem.bin"},
    {"/setting_A/", "LastMem_UserDefine.bin"},
    {"/setting_A/Preset/", "Preset_"},
    {"/setting_A/Preset/", "ImageMode_"},
    {"/setting_A/ImageMode/", "ImageMode"},
    {"/setting_A/", "IQ_LastMem.bin"},
    {"/setting_A/", "IQ_LastMem_UserDefine.bin"},
    {"/setting_A/", "AI_LastMem.bin"},
    {"/setting_B/", "AI_LastMem.bin"},
    {"/setting_A/", "AI_LastMem_UserDefine.bin"},
};

// With the root empty, host paths equal camera paths; otherwise the root is put in front of each
// path.
char g_settings_root[SETTINGS_ROOT_LEN] = "";
std::atomic<SettingsStepHook> g_settings_step_hook{nullptr};

void Settings_Step(SettingsStep step, const char *host_path) {
  // The hook is loaded once, so a hook cleared by another thread between the test and the call is
  // never called as null.
  SettingsStepHook hook = g_settings_step_hook.load();
  if (hook) hook(step, host_path);
}

int Settings_HostPath(const char *camera_path, char *out, size_t size) {
  int n = snprintf(out, size, "%s%s", g_settings_root, camera_path);
  // Example: root "/mnt" and "/setting_A/LastMem.bin" give "/mnt/setting_A/LastMem.bin". Camera
  // paths of FILE_PATH_CMD_LEN characters or more are refused even when the joined path would fit.
  if (n < 0 || static_cast<size_t>(n) >= size || strlen(camera_path) >= FILE_PATH_CMD_LEN) {
    printf("Error(%s,%d): File path and name exceed buffer size.\n", __func__, __LINE__);
    fflush(stdout);
    return 0;
  }
  return 1;
}

int Settings_FilePath(char *out, FilePathIndex index) {
  // A negative or out-of-range index returns 0 before the table is touched.
  if (index < 0 || index >= FILE_PATH_COUNT) return 0;
  int n =
      snprintf(out, FILE_PATH_CMD_LEN, "%s%s", g_tsFilePath[index].dir, g_tsFilePath[index].name);
  if (n < 0 || n >= FILE_PATH_CMD_LEN) {
    printf("Error(%s,%d): File path and name exceed buffer size.\n", __func__, __LINE__);
    fflush(stdout);
    return 0;
  }
  return 1;
}
