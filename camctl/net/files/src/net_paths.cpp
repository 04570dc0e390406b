#include "net/net_paths.h"

#include <stdio.h>
#include <string.h>

// The root put before every camera path (tests only set it).
char g_net_root[NET_PATH_MAX];

const char *NetPath_Resolve(const char *camera_path, char *out, size_t out_size) {
  if (camera_path == nullptr || out == nullptr || out_size == 0) return nullptr;
  int n = snprintf(out, out_size, "%s%s", g_net_root, camera_path);
  if (n < 0 || static_cast<size_t>(n) >= out_size) return nullptr;
  return out;
}
