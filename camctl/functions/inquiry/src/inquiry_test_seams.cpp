// Test seam of the inquiry service: the UVC configuration file under a test root. Built into
// its own library that only tests link, so the camera's programs do not contain it.
#include <stdio.h>

#include "inquiry/inquiry_service.h"

void Inquiry_SetRootForTest(const char *root) {
  snprintf(g_inquiry_root, sizeof g_inquiry_root, "%s", root != nullptr ? root : "");
}
