// ptz_motiond against the tmc5041 model, with the test playing camctl on the pan/tilt queue.
#include <gtest/gtest.h>

#include "ptz_peer.h"
#include "runtime/os.h"

namespace ptz_test {
namespace {

constexpr int32_t kFlagTolerance = 100;  // the switch stops the shaft within one model step

std::vector<uint8_t> AbsParams(uint8_t ps, uint8_t ts, int16_t pan, int16_t tilt) {
  std::vector<uint8_t> p = {ps, ts};
  for (uint8_t n : Nib16(pan)) p.push_back(n);
  for (uint8_t n : Nib16(tilt)) p.push_back(n);
  return p;
}

using PtzProcess = PtzPeer;

TEST_F(PtzProcess, FirstResetHomesFromEveryStartingPlaceAndRestartsHomeAgain) {
  struct Start {
    const char *what;
    int pan, tilt;
  } starts[] = {
      {"off the flags", 50000, 20000},
      {"on the left pan flag", -273000, 0},
      {"on the right pan flag", 273000, -30000},
      {"on the tilt flag", 0, 136000},
  };
  for (const Start &s : starts) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(Model("place pan " + std::to_string(s.pan)), "ok");
    ASSERT_EQ(Model("place tilt " + std::to_string(s.tilt)), "ok");
    __atomic_store_n(&si_->pt_bits, 0, __ATOMIC_RELEASE);
    StartPtz();
    ASSERT_TRUE(WaitReady()) << Log();
    ASSERT_TRUE(WaitRest(kMoveBoundMs));
    AxisState pan = Axis("pan");
    AxisState tilt = Axis("tilt");
    EXPECT_EQ(pan.pos, -270930);
    EXPECT_NEAR(pan.phys, -270930, kFlagTolerance);
    EXPECT_EQ(tilt.pos, 0);
    EXPECT_NEAR(tilt.phys, 0, kFlagTolerance);
    EXPECT_FALSE(AnyAck(200)) << "the first reset is not acknowledged";
    EXPECT_EQ(StopPtz(), 0);
  }
}

TEST_F(PtzProcess, MovesStopsInquiriesAndStandby) {
  StartPtz();
  ASSERT_TRUE(WaitReady()) << Log();
  Serve();
  // Absolute move: acknowledged with the request's tag once the head is there.
  Send(127, AbsParams(0x18, 0x14, 1000, 512), 7);
  ASSERT_TRUE(WaitAck(7, kMoveBoundMs)) << Log();
  EXPECT_EQ(Axis("pan").pos, 10000);
  EXPECT_EQ(Axis("tilt").pos, 2560);
  EXPECT_NEAR(Axis("pan").phys, 10000, kFlagTolerance);
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  EXPECT_EQ(Inquiry(64), "90 50 00 03 0E 08 00 02 00 00 FF");
  EXPECT_EQ(Inquiry(65), "90 50 00 00 00 00 02 07 01 00 FF");
  EXPECT_EQ(Inquiry(112), "90 50 01 08 FF");

  // Drive left, then stop: at rest, further left, no acknowledgement for either.
  Send(120, {0x10, 0x10});
  OS_msleep(100);
  Send(126, {});
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  int32_t left = Axis("pan").pos;
  EXPECT_LT(left, 10000);
  EXPECT_EQ(Axis("tilt").pos, 2560);
  EXPECT_FALSE(AnyAck(100));

  // Cancel: the abort bit stops a long move, which is still acknowledged.
  Send(127, AbsParams(0x01, 0x01, -20000, 512), 8);
  OS_msleep(200);
  __atomic_fetch_or(&si_->pt_bits, SYSINFO_PT_STOP_REQ, __ATOMIC_ACQ_REL);
  ASSERT_TRUE(WaitAck(8, 4000)) << Log();
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  EXPECT_GT(Axis("pan").pos, -200000);
  EXPECT_EQ(si_->pt_bits & SYSINFO_PT_STOP_REQ, 0);

  // Standby: commands other than power-on are dropped; power-on homes and is acknowledged.
  __atomic_store_n(&si_->power, 0, __ATOMIC_RELEASE);
  int32_t here = Axis("pan").pos;
  lm_->pan_pos = here;
  Send(121, {0x10, 0x10});
  Send(126, {});
  EXPECT_FALSE(AnyAck(300));
  EXPECT_EQ(Axis("pan").pos, here);
  Send(3, {}, 9);
  ASSERT_TRUE(WaitAck(9, kReadyBoundMs)) << Log();
  EXPECT_EQ(Axis("pan").pos, here);
  EXPECT_NEAR(Axis("pan").phys, here, kFlagTolerance);
  EXPECT_EQ(ErrorCount(24), 0);
}

TEST_F(PtzProcess, LostStepsAreCountedButNotWhenParking) {
  StartPtz();
  ASSERT_TRUE(WaitReady()) << Log();
  Serve();
  Send(127, AbsParams(0x18, 0x14, -25000, 0), 1);
  ASSERT_TRUE(WaitAck(1, kMoveBoundMs));
  ASSERT_EQ(Model("lose pan -15000"), "ok");  // the shaft slipped towards the flag
  Send(127, AbsParams(0x18, 0x14, -26000, 0), 2);
  ASSERT_TRUE(WaitAck(2, kMoveBoundMs));
  EXPECT_EQ(ErrorCount(24), 1);
  // Re-referenced at the flag: counter and shaft agree again.
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  EXPECT_NEAR(Axis("pan").pos, Axis("pan").phys, kFlagTolerance);
  // Parking for standby reaches the flag on purpose: no error.
  ASSERT_EQ(Model("lose pan -5000"), "ok");
  Send(4, {}, 3);
  ASSERT_TRUE(WaitAck(3, kMoveBoundMs));
  EXPECT_EQ(ErrorCount(24), 1);
}

}  // namespace
}  // namespace ptz_test
