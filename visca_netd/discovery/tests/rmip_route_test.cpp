// Routing-table lines and the per-source answer limit of the discovery.
#include "rmip_route.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RmipRoute, DefaultGatewayAndBroadcastRouteFromTableLines) {
  struct Case {
    const char *line;
    const char *gateway;  // nullptr: not a default route
    bool broadcast_on_eth0;
  } cases[] = {
      {"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT",
       nullptr, false},
      {"eth0\t00000000\t013912C6\t0003\t0\t0\t0\t00000000\t0\t0\t0", "198.18.57.1", false},
      {"eth1\t00000000\tFE3912C6\t0003\t0\t0\t100\t00000000\t0\t0\t0", "198.18.57.254", false},
      // A default route without the gateway flag (a device route) names no gateway.
      {"eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0", nullptr, false},
      {"eth0\t003912C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", nullptr, false},
      {"eth0\tFFFFFFFF\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0", nullptr, true},
      {"eth1\tFFFFFFFF\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0", nullptr, false},
      {"eth0\t00000000\t013912C6", nullptr, false},  // cut short
      {"", nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    char out[RMIP_ADDR_TEXT_LEN + 1] = "unchanged";
    EXPECT_EQ(RmipRouteDefaultGateway(c.line, out), c.gateway != nullptr);
    if (c.gateway != nullptr) {
      EXPECT_STREQ(out, c.gateway);
    }
    EXPECT_EQ(RmipRouteIsLimitedBroadcast(c.line, "eth0"), c.broadcast_on_eth0);
  }
}

TEST(RmipRoute, AnswersPerSourceAreLimitedPerWindow) {
  RmipAnswerLimit limit{};
  const uint32_t tool = 0x0A3912C6, other = 0x0B3912C6;
  uint64_t t = 1000;
  for (uint32_t i = 0; i < RMIP_ANSWERS_PER_SOURCE; ++i) {
    EXPECT_TRUE(RmipAnswerAllowed(&limit, tool, t + i)) << i;
  }
  EXPECT_FALSE(RmipAnswerAllowed(&limit, tool, t + 10));
  EXPECT_TRUE(RmipAnswerAllowed(&limit, other, t + 10)) << "each source has its own count";
  EXPECT_FALSE(RmipAnswerAllowed(&limit, tool, t + RMIP_ANSWER_WINDOW_MS - 1));
  EXPECT_TRUE(RmipAnswerAllowed(&limit, tool, t + RMIP_ANSWER_WINDOW_MS));

  // More sources than places: the one heard from longest ago gives its place up, and a source
  // returning later starts with a fresh count.
  for (uint32_t s = 1; s <= RMIP_ANSWER_SOURCES; ++s) {
    EXPECT_TRUE(RmipAnswerAllowed(&limit, 0x01000000u + s, t + 2000 + s));
  }
  for (uint32_t i = 0; i < RMIP_ANSWERS_PER_SOURCE; ++i) {
    EXPECT_TRUE(RmipAnswerAllowed(&limit, tool, t + 2100)) << i;
  }
}

}  // namespace
