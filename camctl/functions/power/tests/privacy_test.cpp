// The privacy monitor on injected ticks, and the parking and return sequences.
#include <chrono>
#include <thread>

#include "power_fakes.h"

namespace power_test {
namespace {

// One tick's inputs: ip stream, uvc stream.
struct Tick {
  bool ip;
  bool uvc;
};

// Runs n ticks with the given streams, the head parked as the monitor asked; returns the tick
// numbers (from 1) at which it asked to enter and to leave.
struct MonitorRun {
  PrivacyState st;
  bool parked = false;
  bool enabled = true;
  bool resetting = false;
  int tick = 0;
  std::vector<int> enters, leaves;
  void Ticks(int n, Tick t) {
    for (int i = 0; i < n; ++i) {
      ++tick;
      const PrivacyAction a = Privacy_Tick(&st, {resetting, enabled, t.ip, t.uvc, parked});
      if (a == PrivacyAction::kEnter) {
        enters.push_back(tick);
        parked = true;
      } else if (a == PrivacyAction::kLeave) {
        leaves.push_back(tick);
        parked = false;
      }
    }
  }
};

constexpr Tick kNone{false, false};
constexpr Tick kIp{true, false};
constexpr Tick kUvc{false, true};

TEST(PrivacyTick, NoStreamAfterStartParksAtTickSixty) {
  MonitorRun r;
  r.Ticks(100, kNone);
  EXPECT_EQ(r.enters, std::vector<int>{60});
  EXPECT_TRUE(r.leaves.empty());
}

TEST(PrivacyTick, IpStreamReturnsAtOnceAndItsEndStartsANewCount) {
  MonitorRun r;
  r.Ticks(70, kNone);  // parked at 60
  r.Ticks(5, kIp);     // 71..75: back at 71
  r.Ticks(80, kNone);  // stream stopped at 76: count 1 there, parks at 76 + 59
  EXPECT_EQ(r.enters, (std::vector<int>{60, 135}));
  EXPECT_EQ(r.leaves, std::vector<int>{71});
}

TEST(PrivacyTick, UvcStreamOutlastingTheCountParksAtItsEnd) {
  MonitorRun r;
  r.Ticks(30, kNone);
  r.Ticks(100, kUvc);  // 31..130
  EXPECT_TRUE(r.enters.empty());
  r.Ticks(1, kNone);
  EXPECT_EQ(r.enters, std::vector<int>{131});
}

TEST(PrivacyTick, FactoryResetRestartsTheCount) {
  MonitorRun r;
  r.Ticks(50, kNone);
  r.resetting = true;
  r.Ticks(20, kNone);
  r.resetting = false;
  r.Ticks(100, kNone);  // counting again from 71
  EXPECT_EQ(r.enters, std::vector<int>{130});
}

TEST(PrivacyTick, SwitchedOffWhileParkedReturnsAtTheNextTickAndNeverMovesAgain) {
  MonitorRun r;
  r.Ticks(61, kNone);
  r.enabled = false;
  r.Ticks(200, kNone);
  EXPECT_EQ(r.enters, std::vector<int>{60});
  EXPECT_EQ(r.leaves, std::vector<int>{62});
}

class PrivacyTest : public PowerFixture {
 protected:
  void SetUp() override {
    PowerFixture::SetUp();
    Privacy_ResetForTest();
  }
  // Waits (bounded) until no parking or return runs.
  bool Idle() {
    for (int i = 0; i < 200; ++i) {
      if (!Privacy_Busy()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(PrivacyTest, ParkingAndReturnRunOffThePollingTask) {
  struct Case {
    uint8_t focus_mode;
    uint8_t tracking;
    uint8_t power;
    std::vector<std::string> enter, leave;
  };
  const Case cases[] = {
      {2, 2, 1, {"lens 23", "tracking 3", "pt 338/2"}, {"pt 338/3", "lens 23", "tracking 2"}},
      {3, 3, 1, {"pt 338/2"}, {"pt 338/3"}},
      // Leaving in standby: no return move (the pan/tilt process takes none then).
      {2, 3, 0, {"lens 23", "pt 338/2"}, {"lens 23"}},
  };
  for (const Case &c : cases) {
    g_events.clear();
    g_lens.clear();
    si_->power = 1;
    si_->pt_bits = 0;
    lm_->focus_mode = c.focus_mode;
    lm_->privacy_mode = 2;
    g_tracking_on = c.tracking;
    Privacy_ResetForTest();
    for (int i = 0; i < PRIVACY_PARK_TICKS; ++i) PrivacyModeHandler();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Events(), c.enter);
    EXPECT_EQ(si_->pt_bits & SYSINFO_PT_PRIVACY, SYSINFO_PT_PRIVACY);
    if (!g_lens.empty()) {
      EXPECT_EQ(g_lens[0].cmd.param[0], 3);
    }
    g_events.clear();
    g_lens.clear();
    si_->power = c.power;
    g_ip_stream = c.power;  // in standby the setting's "off" path leaves
    PrivacyModeHandler();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Events(), c.leave);
    EXPECT_EQ(si_->pt_bits & SYSINFO_PT_PRIVACY, 0);
    if (!g_lens.empty()) {
      EXPECT_EQ(g_lens[0].cmd.param[0], 2);
    }
    g_ip_stream = 0;
  }
}

}  // namespace
}  // namespace power_test
