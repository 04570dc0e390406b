// Bounded logging per cause, over an injected clock.
#include "netd_log_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Event {
  uint64_t at_ms;
  bool logged;
  uint32_t held_back_before;
};

TEST(NetdLogLimit, FirstLinesOfEachIntervalThenOneCount) {
  constexpr uint64_t t0 = 5000;
  std::vector<Event> events;
  // Interval 1: the first five are logged, three more held back.
  for (uint32_t i = 0; i < NETD_LOG_FIRST; ++i) events.push_back({t0 + i, true, 0});
  for (uint32_t i = 0; i < 3; ++i) events.push_back({t0 + 100 + i, false, 0});
  // Just before the interval ends: still held back.
  events.push_back({t0 + NETD_LOG_INTERVAL_MS - 1, false, 0});
  // Interval 2 begins with this event: logged, with the count of the four held back.
  events.push_back({t0 + NETD_LOG_INTERVAL_MS, true, 4});
  // A quiet gap of several intervals: nothing was held back since.
  events.push_back({t0 + 5 * NETD_LOG_INTERVAL_MS, true, 0});

  NetdLogLimit limit{};
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t held = 99;
    EXPECT_EQ(NetdLogLimit_Event(&limit, events[i].at_ms, &held), events[i].logged);
    EXPECT_EQ(held, events[i].held_back_before);
  }
}

}  // namespace
