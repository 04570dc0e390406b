// Test seams of the settings library: a root for every camera path, a hook on each step of a
// save, and a reset of the process state between tests. Built into its own library that only
// tests and benchmarks link, so the camera's programs do not contain them.
#include <stdio.h>
#include <string.h>

#include "runtime/shm.h"
#include "settings/last_mem_store.h"
#include "settings_internal.h"

void Settings_SetRootForTest(const char *root) {
  snprintf(g_settings_root, sizeof g_settings_root, "%s", root ? root : "");
}

void Settings_SetStepHookForTest(SettingsStepHook hook) {
  g_settings_step_hook.store(hook);
}

void FlashLock_ResetForTest() {
  pthread_mutex_lock(&g_flash_mutex);
  if (g_ubifs) Posix_mutex_close(g_ubifs);
  g_ubifs = nullptr;
  pthread_mutex_unlock(&g_flash_mutex);
}

void Settings_ResetProcessStateForTest() {
  FlashLock_ResetForTest();
  g_bLastMemBak_Avail.store(0);
  LAST_MEM_Count.store(0);
  g_settings_pause.store(0);
  g_settings_module_seen = false;
  g_settings_module_down_since_start = false;
  memset(&gOrvane_LastMemroy_cmp, 0, sizeof gOrvane_LastMemroy_cmp);
  memset(&gOrvane_IQ_LastMemory_cmp, 0, sizeof gOrvane_IQ_LastMemory_cmp);
}
