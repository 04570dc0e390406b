// Test seam of the network interface: the system files it reads, replaced. Built into a library
// that only tests link.
#include "net/net_config.h"

extern const NetPaths kNetCameraPaths;
extern const NetPaths *g_net_paths;

void Net_SetPathsForTest(const NetPaths *paths) {
  g_net_paths = paths != nullptr ? paths : &kNetCameraPaths;
}
