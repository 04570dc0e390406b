// Test seams of the power area: linked only into tests, never into the camera's programs.
#include "power_internal.h"
#include "system/reboot.h"

void Privacy_ResetForTest() {
  g_privacy_state = PrivacyState{};
}

void FactoryReset_SetForTest(const char *image_mode_dir, void (*reboot)(CmdSlot *slot)) {
  g_image_mode_dir = image_mode_dir != nullptr ? image_mode_dir : IMAGE_MODE_DIR;
  g_reboot = reboot != nullptr ? reboot : FUNCT_Sys_Reboot;
}
