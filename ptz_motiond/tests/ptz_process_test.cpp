// ptz_motiond against the tmc5041 model, with the test playing camctl on the pan/tilt queue.
#include <gtest/gtest.h>

#include "devsim_client.h"
#include "ptz_peer.h"
#include "runtime/os.h"

namespace ptz_test {
namespace {

constexpr int32_t kFlagTolerance = 100;
constexpr uint32_t kPresetSpeed7 = 300;  // pt_preset_speed 7 of the fixture, degrees per second  //
                                         // the switch stops the shaft within one model step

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

std::vector<uint8_t> Nib32(int32_t v) {
  std::vector<uint8_t> p;
  for (int i = 0; i < 8; ++i) p.push_back((static_cast<uint32_t>(v) >> (28 - 4 * i)) & 15);
  return p;
}

TEST_F(PtzProcess, RawSynchronizedMovesPrivacyAndRemoteDrives) {
  StartPtz();
  ASSERT_TRUE(WaitReady()) << Log();
  Serve();
  // 204 + 205: one synchronized move to both raw targets, not acknowledged.
  Send(204, Nib32(-30000));
  Send(205, Nib32(12000));
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  OS_msleep(100);
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  EXPECT_EQ(Axis("pan").pos, -30000);
  EXPECT_EQ(Axis("tilt").pos, 12000);
  EXPECT_FALSE(AnyAck(100));
  // A preset recall with motion sync: the zoom time sets the speeds of the next move only.
  si_->preset_recall = 1;
  lm_->ptz_motion_sync = 2;
  Send(209, Nib32(2000));
  Send(204, Nib32(-30000 + 15844));
  Send(205, Nib32(12000));
  OS_msleep(100);
  EXPECT_EQ(Axis("pan").vmax,
            static_cast<uint32_t>(15844 / 1584.3555555555556 * 1386.98 * 1000.0 / 2000));
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  Send(204, Nib32(-30000));
  Send(205, Nib32(12000));
  OS_msleep(100);
  EXPECT_EQ(Axis("pan").vmax, static_cast<uint32_t>(kPresetSpeed7 * 1386.98));  // preset speed
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  si_->preset_recall = 0;
  // Privacy on parks the head at the mechanical ends; off brings it back; both acknowledged.
  lm_->pan_pos = -30000;
  lm_->tilt_pos = 12000;
  Send(338, {2}, 21);
  ASSERT_TRUE(WaitAck(21, kMoveBoundMs));
  EXPECT_EQ(Axis("pan").pos, -269340);
  EXPECT_EQ(Axis("tilt").pos, -44800);
  Send(338, {3}, 22);
  ASSERT_TRUE(WaitAck(22, kMoveBoundMs));
  EXPECT_EQ(Axis("pan").pos, -30000);
  EXPECT_EQ(Axis("tilt").pos, 12000);
  // Another parameter is acknowledged at once and moves nothing.
  Send(338, {5}, 23);
  ASSERT_TRUE(WaitAck(23, 1000));
  // The remote drives at step 18 of the default table, whatever the loaded table holds.
  Send(195, {0x01, 0x02, 0x0F, 0x0F, 0x0F, 0x0F});  // pan step 18 := 131070
  Send(120, {0x01, 0x01}, 0, SRC_IR);
  OS_msleep(100);
  EXPECT_EQ(Axis("pan").vmax, 81831u);
  Send(126, {}, 0, SRC_IR);
  ASSERT_TRUE(WaitRest(kMoveBoundMs));
  EXPECT_EQ(Inquiry(110, {0x01, 0x02}), "90 50 0F 0F 0F 0F FF");  // 131070 / 2 = 65535
}

TEST_F(PtzProcess, MotorCurrentsFromTheIdentityStore) {
  struct Case {
    const char *what;
    const char *item37;  // four currents and the checksum byte, as stored; "" = erased chip
    uint32_t pan_ihold_irun, tilt_ihold_irun;
    const char *answer;  // inquiry 257: the stored bytes as they are
  } cases[] = {
      {"erased", "", 0x10704, 0x10906, "90 50 00 00 00 00 00 00 00 00 00 00 00 00 00 FF"},
      {"zeros", "0000000000", 0x10704, 0x10906, "90 50 00 00 00 00 00 00 00 00 00 00 00 00 00 FF"},
      {"31s", "1F1F1F1F84", 0x10704, 0x10906, "90 50 01 0F 01 0F 01 0F 01 0F 00 00 00 00 00 FF"},
      {"set", "0A14050FCE", 0x1140A, 0x10F05, "90 50 00 0A 01 04 00 05 00 0F 00 00 00 00 00 FF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer;
    const std::string write =
        std::string("eeprom-write 527 ") + (*c.item37 ? c.item37 : "FFFFFFFFFF");
    ASSERT_EQ(Devsim_Control("/tmp/devsim.sock", write, &answer), 0);
    ASSERT_EQ(answer.substr(0, 2), "ok") << answer;
    StartPtz();
    ASSERT_TRUE(WaitReady()) << Log();
    EXPECT_EQ(Model("reg pan IHOLD_IRUN"), "ok " + std::to_string(c.pan_ihold_irun));
    EXPECT_EQ(Model("reg tilt IHOLD_IRUN"), "ok " + std::to_string(c.tilt_ihold_irun));
    Serve();
    EXPECT_EQ(Inquiry(257, {0, 0}), c.answer);
    EXPECT_EQ(StopPtz(), 0);
    __atomic_store_n(&si_->system_ready, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&si_->pt_bits, 0, __ATOMIC_RELEASE);
  }
}

}  // namespace
}  // namespace ptz_test
