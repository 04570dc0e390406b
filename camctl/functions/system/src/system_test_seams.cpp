// Test seam of the reboot command: its marker directory under a test root. Built into its own
// library that only tests link, so the camera's programs do not contain it.
#include <stdio.h>

#include "system/reboot.h"

void Reboot_SetRootForTest(const char *root) {
  snprintf(g_reboot_root, sizeof g_reboot_root, "%s", root != nullptr ? root : "");
}
