// Test seam of the image handlers: a root before every camera path. Built into a library that
// only tests link.
#include <stdio.h>

#include "image/image.h"

extern char g_image_root[256];

void Image_SetRootForTest(const char *root) {
  snprintf(g_image_root, sizeof g_image_root, "%s", root ? root : "");
}
