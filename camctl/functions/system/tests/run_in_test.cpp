// Run-in: the command's acceptance and modes, and the step sequences on virtual seconds with
// recording handlers.
#include "system/run_in.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "handler_contract.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"

namespace {

// One handler call: the virtual second it ran in, the handler's name, and a copy of the slot as it
// was at that moment.
struct Call {
  uint32_t second;
  std::string handler;
  CmdSlot slot;
};
std::vector<Call> g_calls;
uint32_t g_now = 0;

// Copying *slot keeps the recorded parameters even if the run-in code later reuses the same slot.
void record(const char *name, CmdSlot *slot) {
  g_calls.push_back({g_now, name, *slot});
}
void zoom(CmdSlot *s) {
  record("zoom", s);
}
void abs_pos(CmdSlot *s) {
  record("abs", s);
}
void power(CmdSlot *s) {
  record("power", s);
}
void spdtab(CmdSlot *s) {
  record("spdtab", s);
}

// Returns the first n command parameter bytes of a recorded call.
std::vector<uint8_t> Params(const Call &c, int n) {
  return std::vector<uint8_t>(c.slot.cmd.param, c.slot.cmd.param + n);
}

class RunInTest : public testing::Test {
 protected:
  // The shared record and the last memory start zeroed. RunIn_ResetState keeps the previous test's
  // step from leaking into this one.
  void SetUp() override {
    ASSERT_EQ(SysInfo_Attach(), 1);
    sys_ = SysInfo();
    memset(sys_, 0, sizeof *sys_);
    memset(&last_mem_, 0, sizeof last_mem_);
    RunInHandlers h{zoom, abs_pos, power, spdtab};
    RunIn_SetHandlers(&h);
    RunIn_ResetState();
    g_calls.clear();
    g_now = 0;
  }
  void TearDown() override { RunIn_SetHandlers(nullptr); }

  // The command as its socket task runs it (execution phase).
  void Command(uint8_t mode, std::vector<uint8_t> count_nibbles = {0, 0, 0, 0}) {
    // Execution phase with ack_state 1: param[0] is the mode and param[1..4] are the count
    // nibbles.
    CmdSlot s;
    memset(&s, 0, sizeof s);
    s.cmd.source = SRC_VISCA_IP;
    s.cmd.func_id = 263;
    s.cmd.ack_state = 1;
    s.cmd.param[0] = mode;
    for (size_t i = 0; i < count_nibbles.size(); ++i) s.cmd.param[1 + i] = count_nibbles[i];
    vRun_In_Set(&s);
  }
  // Each tick is recorded under g_now before the increment, so a call made on the first tick has
  // second 0.
  void Seconds(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      RunIn_Tick(sys_, &last_mem_);
      ++g_now;
    }
  }
  // Drops the speed-table calls so that only sequence steps remain.
  std::vector<Call> StepCalls() const {
    std::vector<Call> out;
    for (const Call &c : g_calls) {
      if (c.handler != "spdtab") out.push_back(c);
    }
    return out;
  }

  SystemInfoRecord *sys_ = nullptr;
  LastMemRecord last_mem_;
};

// With the main thread and system_ready set, only ack_state is written: 1 for modes 0..4 and 8 for
// the rest.
TEST_F(RunInTest, AcceptanceRefusesUnknownModes) {
  Orvane_SetMainThread();
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  for (int mode : {0, 1, 2, 3, 4, 5, 9, 255}) {
    SCOPED_TRACE(mode);
    CmdSlot s;
    memset(&s, 0, sizeof s);
    s.cmd.ack_state = 255;
    s.cmd.param[0] = static_cast<uint8_t>(mode);
    vRun_In_Set(&s);
    EXPECT_EQ(s.cmd.ack_state, mode <= 4 ? 1 : 8);
  }
  EXPECT_EQ(sys_->run_in_mode, 0) << "the acceptance phase changes nothing";
  EXPECT_TRUE(g_calls.empty());
}

// Mode 1 ignores its nibbles and sets the maximum count. Mode 2 reads them high first, so
// {0,1,2,3} gives 0x0123. Modes 3 and 4 change nothing.
TEST_F(RunInTest, CommandModes) {
  struct Case {
    uint8_t mode;
    std::vector<uint8_t> nibbles;
    uint8_t want_mode;
    uint32_t want_cycles;
    std::vector<uint8_t> want_table;  // speed-table size parameters, empty: not called
  } cases[] = {
      {1, {1, 2, 3, 4}, 1, 0xFFFFFFFFu, {6, 4}},
      {2, {0, 1, 2, 3}, 2, 0x0123, {6, 4}},
      {0, {0, 0, 5, 0}, 0, 0x50, {1, 8}},
      {3, {1, 1, 1, 1}, 7, 77, {}},
      {4, {1, 1, 1, 1}, 7, 77, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Seeding 7 and 77 makes an untouched field visible.
    sys_->run_in_mode = 7;
    sys_->run_in_cycles = 77;
    g_calls.clear();
    Command(c.mode, c.nibbles);
    EXPECT_EQ(sys_->run_in_mode, c.want_mode);
    EXPECT_EQ(sys_->run_in_cycles, c.want_cycles);
    if (c.want_table.empty()) {
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].handler, "spdtab");
      EXPECT_EQ(Params(g_calls[0], 2), c.want_table);
    }
  }
}

TEST_F(RunInTest, ProductionRunWithCountZeroRunsOnceAndSwitchesOff) {
  last_mem_.pan_pos = -12340;  // / 10 = -1234 = 0xFB2E
  last_mem_.tilt_pos = 500;    // / 5 = 100 = 0x0064
  Command(2, {0, 0, 0, 0});
  g_calls.clear();
  Seconds(400);

  const std::vector<Call> steps = StepCalls();
  ASSERT_EQ(steps.size(), 20u);
  // pan68 holds 0xFB2E as nibbles, high first, and tilt72 holds 0x0064.
  const std::vector<uint8_t> panA = {6, 9, 3, 6}, panB = {9, 6, 12, 10}, pan68 = {15, 11, 2, 14};
  const std::vector<uint8_t> tiltA = {6, 8, 6, 10}, tiltB = {13, 13, 0, 0}, tilt72 = {0, 0, 6, 4};
  // Consecutive steps are wait + 1 seconds apart. For example, step 0 waits 5 s, so step 1 comes 6
  // s later.
  const int waits[20] = {5, 3, 5, 3, 5, 3, 5, 3, 30, 30, 5, 3, 5, 3, 5, 3, 5, 3, 20, 20};
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const Call &c = steps[i];
    EXPECT_EQ(c.slot.cmd.source, SRC_SERIAL_VISCA);
    EXPECT_EQ(c.slot.socket, 0);
    EXPECT_EQ(c.slot.cmd.ack_state, 1);
    EXPECT_EQ(c.slot.from_dispatcher, 0);
    if (i > 0) {
      EXPECT_EQ(c.second - steps[i - 1].second, waits[i - 1] + 1u);
    }
    if (i == 8 || i == 9) {
      EXPECT_EQ(c.handler, "zoom");
      EXPECT_EQ(Params(c, 5),
                (std::vector<uint8_t>{static_cast<uint8_t>(i == 8 ? 4 : 0), 0, 0, 0, 1}));
    } else if (i == 18 || i == 19) {
      EXPECT_EQ(c.handler, "power");
      EXPECT_EQ(c.slot.cmd.param[0], i == 18 ? 0 : 1);
    } else {
      EXPECT_EQ(c.handler, "abs");
      EXPECT_EQ(Params(c, 2), (std::vector<uint8_t>{100, 100}));
      std::vector<uint8_t> pan(c.slot.cmd.param + 2, c.slot.cmd.param + 6);
      std::vector<uint8_t> tilt(c.slot.cmd.param + 6, c.slot.cmd.param + 10);
      // The rounds restart after the zoom steps at 8 and 9. So i = 13 gives k = 3, which is round
      // D: pan from pan_pos and fixed tilt B.
      const int k = (i >= 10 ? i - 10 : i) % 4;
      const std::vector<uint8_t> *want_pan[4] = {&panA, &pan68, &panB, &pan68};
      const std::vector<uint8_t> *want_tilt[4] = {&tilt72, &tiltA, &tilt72, &tiltB};
      EXPECT_EQ(pan, *want_pan[k]);
      EXPECT_EQ(tilt, *want_tilt[k]);
    }
  }
  // After the last step: speed table back to 24, run-in off, step reset, nothing more runs.
  ASSERT_EQ(g_calls.back().handler, "spdtab");
  // {1,8} is the same table mode 0 sets.
  EXPECT_EQ(Params(g_calls.back(), 2), (std::vector<uint8_t>{1, 8}));
  EXPECT_EQ(sys_->run_in_mode, 0);
  EXPECT_EQ(RunIn_CurrentStep(), 0);
  const size_t calls = g_calls.size();
  Seconds(400);
  EXPECT_EQ(g_calls.size(), calls);
}

TEST_F(RunInTest, ProductionRunCountsCycles) {
  // Count 2 means three cycles of 20 steps. Each cycle takes 164 s of waits plus 20 ticks, 184 s
  // in all, so 900 s covers all three.
  Command(2, {0, 0, 0, 2});  // two more cycles after the first
  g_calls.clear();
  Seconds(3 * 300);
  EXPECT_EQ(StepCalls().size(), 60u);
  EXPECT_EQ(sys_->run_in_mode, 0);
}

TEST_F(RunInTest, EnduranceRunRepeatsItsNineSteps) {
  last_mem_.pan_pos = 100;  // / 10 = 10
  Command(1);
  g_calls.clear();
  // 363 s of waits plus one tick per step gives 372 s per cycle.
  const uint32_t cycle_seconds = 90 + 90 + 30 * 4 + 3 + 30 + 30 + 9;
  Seconds(2 * cycle_seconds);
  const std::vector<Call> steps = StepCalls();
  ASSERT_EQ(steps.size(), 18u);
  const char *want[9] = {"zoom", "zoom", "abs", "abs", "abs", "abs", "abs", "power", "power"};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(steps[i].handler, want[i % 9]) << i;
  EXPECT_EQ(Params(steps[0], 5), (std::vector<uint8_t>{4, 0, 0, 0, 7}));
  // Speeds of 100, pan 100 / 10 = 10 as {0,0,0,10}, then tilt B.
  EXPECT_EQ(Params(steps[3], 10), (std::vector<uint8_t>{100, 100, 0, 0, 0, 10, 13, 13, 0, 0}));
  EXPECT_EQ(Params(steps[6], 10), (std::vector<uint8_t>{100, 100, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sys_->run_in_mode, 1) << "the endurance run does not end by itself";
  // Each finished cycle lowers the count from 0xFFFFFFFF, so two cycles leave 0xFFFFFFFD.
  EXPECT_EQ(sys_->run_in_cycles, 0xFFFFFFFDu);
}

// Mode 0 in the middle of a sequence resets the step to 0, and no further step runs.
TEST_F(RunInTest, SwitchingOffStopsTheSequence) {
  Command(2, {0, 0, 0, 0});
  Seconds(20);
  EXPECT_GT(RunIn_CurrentStep(), 0);
  Command(0);
  EXPECT_EQ(RunIn_CurrentStep(), 0);
  g_calls.clear();
  Seconds(400);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
