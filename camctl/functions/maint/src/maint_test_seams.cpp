// Test seam of the service commands: a root before every fixed path. Built into a library that
// only tests link.
#include <mutex>
#include <string>

#include "maint/maint.h"

extern std::mutex g_maint_root_mutex;
extern std::string g_maint_root;

void Maint_SetRootForTest(const char *root) {
  std::lock_guard<std::mutex> lock(g_maint_root_mutex);
  g_maint_root = root != nullptr ? root : "";
}
