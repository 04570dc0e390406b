// ptz_motiond's homing run against a pan switch that never releases: the run gives up after its
// bound, logs it, and the process still reports ready.
#include <gtest/gtest.h>

#include "ptz_peer.h"
#include "runtime/os.h"

namespace ptz_test {
namespace {

constexpr uint32_t kResetBoundMs = 30000;

using PtzSlow = PtzPeer;

TEST_F(PtzSlow, StuckPanSwitchEndsTheResetAfterItsBound) {
  ASSERT_EQ(Model("switch pan stuck"), "ok");
  StartPtz();
  // 30 s of homing polls, then the first reset ends anyway.
  const uint64_t start = OS_GetTimeusc();
  ASSERT_TRUE(WaitReady()) << Log();
  const uint64_t took_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(took_ms, kResetBoundMs - 1000);
  EXPECT_NE(Log().find("[PT]Reset timeout"), std::string::npos) << Log();
  EXPECT_EQ(StopPtz(), 0);
}

}  // namespace
}  // namespace ptz_test
