// Bounded logging for events that outside senders can cause at any rate (malformed or
// unsupported datagrams, failed reads and sends): per cause, the first NETD_LOG_FIRST events of
// each interval are logged, the rest only counted, and the count is logged once when the next
// interval begins. The camera's log lives on flash: a flood must not fill it.
//
// Pure logic over a caller-owned record; the caller passes the time and holds any lock.
#pragma once

#include <stdint.h>

constexpr uint32_t NETD_LOG_FIRST = 5;
constexpr uint32_t NETD_LOG_INTERVAL_MS = 10000;

struct NetdLogLimit {
  uint64_t window_start_ms;
  uint32_t logged;     // events logged in the current interval
  uint32_t held_back;  // events counted, not logged, in the current interval
  bool started;
};

// One event at now_ms. Returns true when it may be logged. *held_back_before is set to the
// number of events held back in the interval that has just ended (log it once), else 0.
bool NetdLogLimit_Event(NetdLogLimit *l, uint64_t now_ms, uint32_t *held_back_before);
