// The polling cycle as a function of its inputs: reset-button readings on a virtual 100 ms
// tick, the readiness bytes, and the hooks it calls.
#include "system/polling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The scripted world of one test: the tick, when the button is pressed, what was called.
struct World {
  uint32_t tick = 0;  // 100 ms cycles since the start
  uint32_t press_from = UINT32_MAX;
  uint32_t press_until = 0;  // exclusive
  std::vector<std::pair<uint32_t, uint32_t>> extra_presses;
  int reads = 0;
  std::vector<CmdSlot> resets;
  std::vector<std::string> calls;
};
World *g_world = nullptr;

bool pressed_at(uint32_t t) {
  if (t >= g_world->press_from && t < g_world->press_until) return true;
  for (auto [from, until] : g_world->extra_presses) {
    if (t >= from && t < until) return true;
  }
  return false;
}

int read_button() {
  ++g_world->reads;
  return pressed_at(g_world->tick) ? 0 : 1;
}
void factory_reset(CmdSlot *slot) {
  g_world->resets.push_back(*slot);
  g_world->calls.push_back("reset");
}
void completion() {
  g_world->calls.push_back("completion");
}
void ptz() {
  g_world->calls.push_back("ptz");
}
void save() {
  g_world->calls.push_back("save");
}
void privacy() {
  g_world->calls.push_back("privacy");
}

class PollingTest : public testing::Test {
 protected:
  void SetUp() override {
    g_world = &world_;
    PollingHooks h{read_button, factory_reset, completion, ptz, save, privacy};
    Polling_SetHooks(&h);
    gu8BootStatus.store(0);
  }
  void TearDown() override {
    Polling_SetHooks(nullptr);
    g_world = nullptr;
  }
  // Runs ready cycles for ms of virtual time.
  void Run(uint32_t ms, uint8_t outside_ready = 0) {
    for (uint32_t i = 0; i < ms / POLLING_PERIOD_MS; ++i) {
      Polling_Cycle(&state_, 1, outside_ready);
      ++world_.tick;
    }
  }
  size_t Resets() const { return world_.resets.size(); }

  World world_;
  PollingState state_;
};

struct HoldCase {
  const char *name;
  uint32_t start_ms;  // when the press begins
  uint32_t hold_ms;
  size_t resets;
};

TEST_F(PollingTest, ResetButtonHoldTimes) {
  const HoldCase cases[] = {
      {"2 s does nothing", 1000, 2000, 0},
      {"2 s, press between two readings", 1200, 2000, 0},
      {"2.5 s does nothing", 1000, 2500, 0},
      {"3 s resets once", 1000, 3000, 1},
      {"3 s, press between two readings", 1300, 3000, 1},
      {"held 60 s resets once", 1000, 60000, 1},
      // 255 and more pressed readings: a wrapping count would pass 6 again after 128 s.
      {"held 200 s resets once", 1000, 200000, 1},
  };
  for (const HoldCase &c : cases) {
    SCOPED_TRACE(c.name);
    world_ = World{};
    state_ = PollingState{};
    world_.press_from = c.start_ms / POLLING_PERIOD_MS;
    world_.press_until = (c.start_ms + c.hold_ms) / POLLING_PERIOD_MS;
    Run(c.start_ms + c.hold_ms + 5000);
    EXPECT_EQ(Resets(), c.resets);
  }
}

TEST_F(PollingTest, ResetButtonReadEveryFifthCycleAndEachPressCounts) {
  world_.press_from = 10;  // 1 s .. 4 s
  world_.press_until = 40;
  world_.extra_presses = {{60, 80}, {100, 140}};  // 2 s (nothing), then 4 s (a second reset)
  Run(20000);
  EXPECT_EQ(world_.reads, 200 / 5);
  ASSERT_EQ(Resets(), 2u);
  for (const CmdSlot &slot : world_.resets) {
    EXPECT_EQ(slot.cmd.source, SRC_INTERNAL);
    EXPECT_EQ(slot.cmd.param[0], 1);
    EXPECT_EQ(slot.cmd.ack_state, 1);
    EXPECT_EQ(slot.from_dispatcher, 0);
  }
}

TEST_F(PollingTest, ResetButtonSampleCountsConsecutivePressedReadings) {
  ResetButtonState s;
  EXPECT_FALSE(ResetButton_Sample(&s, 0));  // first pressed reading: count 1
  EXPECT_EQ(s.count, 1);
  for (int i = 2; i <= 5; ++i) EXPECT_FALSE(ResetButton_Sample(&s, 0)) << i;
  EXPECT_TRUE(ResetButton_Sample(&s, 0));  // the sixth
  EXPECT_FALSE(ResetButton_Sample(&s, 0));
  EXPECT_FALSE(ResetButton_Sample(&s, 1));  // released: back to 1
  EXPECT_EQ(s.count, 1);
  EXPECT_FALSE(ResetButton_Sample(&s, 255));  // a failed read is not a press
  EXPECT_FALSE(ResetButton_Sample(&s, 0));
  EXPECT_EQ(s.count, 1);
}

TEST_F(PollingTest, NothingRunsUntilTheSystemIsReady) {
  gu8BootStatus.store(1);
  world_.press_from = 0;
  world_.press_until = 100;
  for (int i = 0; i < 100; ++i) Polling_Cycle(&state_, 0, 1);
  EXPECT_EQ(world_.reads, 0);
  EXPECT_TRUE(world_.calls.empty());
  EXPECT_EQ(gu8BootStatus.load(), 1);
}

TEST_F(PollingTest, RebootCompletionOnceWhenOutsideReadinessComes) {
  gu8BootStatus.store(1);
  Run(1000, /*outside_ready=*/0);
  EXPECT_EQ(std::count(world_.calls.begin(), world_.calls.end(), "completion"), 0);
  Run(1000, 1);
  Run(1000, 0);
  Run(1000, 1);
  EXPECT_EQ(std::count(world_.calls.begin(), world_.calls.end(), "completion"), 1);
  EXPECT_EQ(gu8BootStatus.load(), 0);
}

TEST_F(PollingTest, MonitorsRunEveryReadyCycleInOrder) {
  Run(300);
  const std::vector<std::string> want = {"ptz",     "save", "privacy", "ptz",    "save",
                                         "privacy", "ptz",  "save",    "privacy"};
  EXPECT_EQ(world_.calls, want);
}

}  // namespace
