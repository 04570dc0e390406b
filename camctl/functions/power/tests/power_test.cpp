// Standby and power-on: the order of their steps, the frame wait, the move to preset 0 at
// power-on, and which power commands are accepted.
#include "handlers.h"
#include "power_fakes.h"

namespace power_test {
namespace {

using Seq = std::vector<std::string>;

class PowerTest : public PowerFixture {};

// Starts powered and operating, with the mode file present and the menu open (state 2). Expects
// twelve fake calls in this exact order. Afterwards power and operating must be 0, the zoom speed
// and focus requests 255, the last memory marked to save now, and the mode file gone.
TEST_F(PowerTest, StandbyRunsItsStepsInOrderAndLeavesTheCameraInStandby) {
  si_->power = 1;
  si_->operating = 1;
  si_->zoom_req_speed = 7;
  si_->focus_req = 128;
  si_->menu_state = 2;
  // Format 12 has a 41 ms frame period in the table below, which is where "sleep 41" in the
  // expected sequence comes from.
  lm_->video_format = 12;
  FILE *f = fopen(file_, "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Starts from a nonzero count, so reaching LAST_MEM_SAVE_NOW shows that standby set it.
  LAST_MEM_Count = 3;
  CmdSlot slot{};
  slot.cmd.source = SRC_VISCA_IP;
  slot.cmd.ack_state = 1;
  Power_Standby(&slot);
  const Seq want = {"ai 0",         "menu off",   "not record 1", "sleep 41",
                    "chip reset 0", "osd 9/4",    "sleep 1000",   "pt 4/0",
                    "lens 4",       "sleep 2000", "streams 3",    "isp+ack 54 value 0 b3 1 b4 1"};
  EXPECT_EQ(Events(), want);
  EXPECT_EQ(si_->power, 0);
  EXPECT_EQ(si_->operating, 0);
  EXPECT_EQ(si_->zoom_req_speed, 255);
  EXPECT_EQ(si_->focus_req, 255);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
  EXPECT_FALSE(FileThere());
}

// With menu_state 3 no "menu off" call may appear. With state 2 in the previous test it is the
// second step.
TEST_F(PowerTest, StandbyWithTheMenuClosedLeavesItAlone) {
  si_->power = 1;
  si_->menu_state = 3;
  CmdSlot slot{};
  Power_Standby(&slot);
  for (const auto &e : Events()) EXPECT_NE(e, "menu off");
}

TEST_F(PowerTest, FramePeriodAndChipModeByVideoFormat) {
  struct Case {
    uint8_t format;
    uint32_t ms;
    int chip;
  };
  // For example, format 12 gives 41 ms and chip mode 1, while 18 gives 41 ms and mode 0. Formats
  // 0, 8 and 24 fall to 17 ms and mode 0.
  const Case cases[] = {{9, 21, 0},  {15, 21, 1}, {23, 21, 1}, {10, 34, 1}, {11, 34, 1},
                        {16, 34, 0}, {17, 34, 0}, {12, 41, 1}, {18, 41, 0}, {13, 17, 1},
                        {14, 17, 1}, {0, 17, 0},  {8, 17, 0},  {24, 17, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(Power_FramePeriodMs(c.format), c.ms) << int(c.format);
    EXPECT_EQ(Power_ChipMode(c.format), c.chip) << int(c.format);
  }
}

TEST_F(PowerTest, PowerOnWithoutInitialPositionStaysWhereItWas) {
  si_->power = 0;
  // Both bits are set before power-on; afterwards only SYSINFO_PT_READY may remain, so power-on
  // clears just the privacy bit.
  si_->pt_bits = SYSINFO_PT_PRIVACY | SYSINFO_PT_READY;
  lm_->initial_position = 0;
  lm_->video_format = 14;
  CmdSlot slot{};
  slot.cmd.param[0] = 1;
  Power_On(&slot);
  const Seq want = {"streams 2",   "lens 3",  "pt 3/1", "chip reset 1",
                    "chip mode 1", "osd 9/3", "ai 1",   "isp+ack 54 value 1 b3 1 b4 1"};
  EXPECT_EQ(Events(), want);
  EXPECT_EQ(si_->power, 1);
  EXPECT_EQ(si_->operating, 1);
  EXPECT_EQ(si_->pt_bits, SYSINFO_PT_READY);
  EXPECT_TRUE(FileThere());
}

// Covers three zoom values. 20000 exceeds 16384, so it is sent as 16384 with a digital zoom
// pending, dzoom mode 1 and position 20000 kept. 16384 itself and 0x1234 are sent unchanged, with
// no digital zoom.
TEST_F(PowerTest, PowerOnWithInitialPositionDrivesTheLensToPresetZero) {
  struct Case {
    uint16_t zoom;
    uint16_t target;
    bool dzoom;
  };
  const Case cases[] = {{20000, 16384, true}, {16384, 16384, false}, {0x1234, 0x1234, false}};
  for (const Case &c : cases) {
    // Records and recorders are cleared by hand, because the fixture's SetUp runs once for the
    // whole loop.
    memset(si_, 0, sizeof *si_);
    memset(lm_, 0, sizeof *lm_);
    g_events.clear();
    g_lens.clear();
    lm_->initial_position = 1;
    g_preset_zoom = c.zoom;
    g_preset_focus = 0xA5C3;
    CmdSlot slot{};
    slot.cmd.param[0] = 1;
    Power_On(&slot);
    const Seq head = {"streams 2", "lens 3", "preset 0", "isp 3 byte3 1", "lens 16", "pt 3/1"};
    const Seq got = Events();
    ASSERT_GE(got.size(), head.size());
    EXPECT_EQ(Seq(got.begin(), got.begin() + head.size()), head) << c.zoom;
    // The first lens command is the "lens 3" step; the second is the "lens 16" move checked below.
    ASSERT_EQ(g_lens.size(), 2u);
    const CmdSlot &l = g_lens[1];
    EXPECT_EQ(l.cmd.source, SRC_INTERNAL);
    EXPECT_EQ(l.cmd.ack_state, 1);
    // The nine parameters are the target's four nibbles, high first, then the focus 0xA5C3 as A,
    // 5, C, 3, then 7. For example, target 16384 (0x4000) gives 4, 0, 0, 0.
    const uint8_t want[9] = {uint8_t(c.target >> 12),
                             uint8_t(c.target >> 8 & 15),
                             uint8_t(c.target >> 4 & 15),
                             uint8_t(c.target & 15),
                             0xA,
                             5,
                             0xC,
                             3,
                             7};
    EXPECT_EQ(memcmp(l.cmd.param, want, 9), 0) << c.zoom;
    EXPECT_EQ(si_->zoom_req_target, c.target);
    EXPECT_EQ(si_->focus_req_target, 0xA5C3);
    EXPECT_EQ(si_->zoom_req_speed, 255);
    EXPECT_EQ(si_->focus_req, 255);
    EXPECT_EQ(si_->dzoom_pending, c.dzoom ? 1 : 0) << c.zoom;
    EXPECT_EQ(si_->dzoom_position, c.dzoom ? c.zoom : 0) << c.zoom;
    EXPECT_EQ(si_->dzoom_mode, c.dzoom ? 1 : 0) << c.zoom;
  }
}

// Acceptance of the power command on the main thread of a ready system: the other sources take
// only a real change; the remote's key toggles unless its socket selector is 1.
TEST_F(PowerTest, AcceptanceTable) {
  struct Case {
    uint8_t source;
    uint16_t ir_socket;
    uint8_t param;
    uint8_t power;
    uint8_t state;
    uint8_t param_after;
  };
  // For VISCA, a request is accepted only when it changes the current power: 0 while on or 1 while
  // off. The same value or 2 gets 8. For IR with socket 0 or 2, param becomes the opposite of the
  // current power (on gives 0, off gives 1) and is accepted; socket 1 is rejected unchanged.
  const Case cases[] = {
      {SRC_VISCA_IP, 0, 0, 1, 1, 0},     {SRC_VISCA_IP, 0, 1, 0, 1, 1},
      {SRC_VISCA_IP, 0, 1, 1, 8, 1},     {SRC_VISCA_IP, 0, 0, 0, 8, 0},
      {SRC_SERIAL_VISCA, 0, 1, 1, 8, 1}, {SRC_VISCA_IP, 0, 2, 1, 8, 2},
      {SRC_IR, 0, 0, 0, 1, 1},           {SRC_IR, 0, 1, 1, 1, 0},
      {SRC_IR, 2, 0, 1, 1, 0},           {SRC_IR, 1, 0, 0, 8, 0},
  };
  Orvane_SetMainThread();
  si_->system_ready = 1;
  for (const Case &c : cases) {
    si_->power = c.power;
    CmdSlot slot{};
    slot.cmd.source = c.source;
    slot.cmd.ir_socket = c.ir_socket;
    slot.cmd.param[0] = c.param;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    vFunTb_PowerOnOff(&slot);
    EXPECT_EQ(slot.cmd.ack_state, c.state) << int(c.source) << " " << int(c.param);
    EXPECT_EQ(slot.cmd.param[0], c.param_after) << int(c.source) << " " << int(c.param);
    // Acceptance on a ready system reaches none of the fakes.
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(PowerTest, SettingsAcceptTheirValuesOnly) {
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t value;
    bool accepted;
  };
  const Case cases[] = {{LastMem_Initial_Position, 0, true},  {LastMem_Initial_Position, 1, true},
                        {LastMem_Initial_Position, 2, false}, {vFunTbl_Privacy_Mode, 2, true},
                        {vFunTbl_Privacy_Mode, 3, true},      {vFunTbl_Privacy_Mode, 1, false},
                        {vFunTbl_Privacy_Mode, 4, false}};
  for (const Case &c : cases) {
    // Both stored fields start at 9, so a rejected value shows up as no change.
    lm_->initial_position = 9;
    lm_->privacy_mode = 9;
    CmdSlot slot{};
    slot.cmd.param[0] = c.value;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    c.handler(&slot);  // system not ready: acts at once
    const uint8_t stored =
        c.handler == LastMem_Initial_Position ? lm_->initial_position : lm_->privacy_mode;
    EXPECT_EQ(stored, c.accepted ? c.value : 9) << int(c.value);
    EXPECT_EQ(slot.cmd.ack_state, c.accepted ? 1 : 8);
  }
}

}  // namespace
}  // namespace power_test
