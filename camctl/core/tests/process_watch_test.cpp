// The back-off between restarts of camctl's child processes.
#include "process_watch.h"

#include <gtest/gtest.h>

namespace {

// Traces ProcessWatch_NextDelay. A previous delay of 0 gives the first delay, and 250 becomes 500
// while 2000 becomes 4000. Doubling 4000 and doubling the cap both stay at the cap. A run of
// PROCESS_WATCH_STABLE_RUN_MS starts over at the first delay, but one millisecond less keeps the
// cap.
TEST(ProcessWatch, RestartDelayDoublesUpToItsCapAndResetsAfterAStableRun) {
  struct Case {
    const char *name;
    uint32_t previous_ms;
    uint64_t ran_ms;
    uint32_t next_ms;
  } cases[] = {
      {"first end", 0, 10, PROCESS_WATCH_FIRST_DELAY_MS},
      {"quick second end doubles", 250, 10, 500},
      {"keeps doubling", 2000, 100, 4000},
      {"capped", 4000, 100, PROCESS_WATCH_MAX_DELAY_MS},
      {"stays at the cap", PROCESS_WATCH_MAX_DELAY_MS, 100, PROCESS_WATCH_MAX_DELAY_MS},
      {"just short of a stable run", 4000, PROCESS_WATCH_STABLE_RUN_MS - 1,
       PROCESS_WATCH_MAX_DELAY_MS},
      {"stable run starts over", PROCESS_WATCH_MAX_DELAY_MS, PROCESS_WATCH_STABLE_RUN_MS,
       PROCESS_WATCH_FIRST_DELAY_MS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProcessWatch_NextDelay(c.previous_ms, c.ran_ms), c.next_ms);
  }
}

}  // namespace
