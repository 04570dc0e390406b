// Bounded logging of the events outside senders cause, per cause.
#include <pthread.h>

#include "netd.h"
#include "netd_log_limit.h"
#include "runtime/log.h"
#include "runtime/os.h"

namespace {

// One lock for all causes; the zero-initialised records start as not started.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
NetdLogLimit g_limits[NETD_LOG_CAUSE_COUNT];

}  // namespace

bool NetdLogAllowed(NetdLogCause cause, const char *what) {
  uint32_t held_back = 0;
  pthread_mutex_lock(&g_mutex);
  // Only the limiter update is locked; the summary line is logged after unlocking.
  const bool allowed = NetdLogLimit_Event(&g_limits[cause], OS_GetTimeusc() / 1000u, &held_back);
  pthread_mutex_unlock(&g_mutex);
  // The event that opens a new interval reports the previous interval's count.
  if (held_back > 0) {
    CAM_LOG("%u more \"%s\" events in %u s, not logged one by one", held_back, what,
            NETD_LOG_INTERVAL_MS / 1000u);
  }
  return allowed;
}
