// Bounded logging per cause.
#include "netd_log_limit.h"

bool NetdLogLimit_Event(NetdLogLimit *l, uint64_t now_ms, uint32_t *held_back_before) {
  *held_back_before = 0;
  // Events at 0 to 9999 ms share one interval; one at 10000 ms opens the next.
  if (!l->started || now_ms - l->window_start_ms >= NETD_LOG_INTERVAL_MS) {
    *held_back_before = l->started ? l->held_back : 0;
    l->started = true;
    l->window_start_ms = now_ms;
    l->logged = 0;
    l->held_back = 0;
  }
  // With NETD_LOG_FIRST at 5, the sixth event of an interval is only counted.
  if (l->logged < NETD_LOG_FIRST) {
    ++l->logged;
    return true;
  }
  ++l->held_back;
  return false;
}
