// Test seams of the network files: a root before every camera path and a hook on each step of a
// file replacement. Built into a library that only tests link.
#include <stdio.h>

#include "net/net_file.h"
#include "net/net_paths.h"

extern char g_net_root[NET_PATH_MAX];
extern NetFileStepHook g_net_file_hook;

void NetPaths_SetRootForTest(const char *root) {
  snprintf(g_net_root, sizeof g_net_root, "%s", root != nullptr ? root : "");
}

void NetFile_SetStepHookForTest(NetFileStepHook hook) {
  g_net_file_hook = hook;
}
