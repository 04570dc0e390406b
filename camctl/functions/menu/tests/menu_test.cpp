// The menu handlers on an injected clock, against a fake image processor that records the menu
// operations it is sent and answers each one.
#include "menu/menu.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "handlers.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace {

// Handlers read this clock through Menu_SetClock; each test moves time by adding to it by hand.
std::atomic<uint64_t> g_now_ms{100000};
uint64_t FakeNow() {
  return g_now_ms.load();
}

// One request as the image processor receives it: param[0] is the menu operation and param[1] its
// first argument, which is the source byte for direction and enter keys.
struct Op {
  uint8_t op;
  uint8_t arg;
  bool operator==(const Op &o) const { return op == o.op && arg == o.arg; }
};

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
    // Fresh shared records for each test; power is on and the menu is open.
    ASSERT_TRUE(ZeroedRecords(&si_, &lm_));
    si_->power = 1;
    si_->menu_state = OSD_MENU_OPEN;
    Menu_SetClock(FakeNow);
    // The menu timers are file-level state in the handlers, so they are reset here to stop one
    // test's stamps from blocking the next.
    Menu_ResetTimers();
    // The fake image processor starts only after the records and the clock are set, because it
    // writes menu_state.
    isp_ = std::thread([this] { Serve(); });
  }
  void TearDown() override {
    // Serve waits at most 20 ms per poll, so it sees stop_ and ends soon after.
    stop_ = true;
    isp_.join();
    Menu_SetClock(nullptr);
  }
  // The image processor: records, closes the menu on the menu key when asked, answers.
  void Serve() {
    while (!stop_) {
      FuncCmdMsg req;
      if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &req, sizeof req, 20) != 1)
        continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ops_.push_back({req.param[0], req.param[1]});
      }
      // Setting menu_state to 3 (just closed) before answering lets vOSD_Menu find it set once
      // Operate returns.
      if (req.param[0] == OSD_OP_MENU_KEY && close_on_menu_key_) si_->menu_state = 3;
      FuncAckMsg answer{};
      // Every request is answered as completed, so Operate succeeds for each operation sent.
      answer.reply = REPLY_COMPLETION;
      OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &answer, sizeof answer);
    }
  }
  std::vector<Op> Ops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
  }
  // Runs a command through both phases as the dispatcher does: acceptance on the main thread of
  // a ready system, then (when accepted) execution on another thread. The acceptance state.
  uint8_t Run(void (*handler)(CmdSlot *), uint8_t source, uint16_t ir_socket = 0,
              uint8_t param0 = 0) {
    // The first handler call is the acceptance phase on a ready system; its state is returned
    // whether or not execution follows.
    Orvane_SetMainThread();
    si_->system_ready = 1;
    CmdSlot slot{};
    slot.cmd.source = source;
    slot.cmd.kind = KIND_COMMAND;
    slot.cmd.ir_socket = ir_socket;
    slot.cmd.param[0] = param0;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    handler(&slot);
    const uint8_t state = slot.cmd.ack_state;
    // Execution runs on a separate thread only after acceptance; the tests expect state 1 when a
    // handler accepts and 8 when it refuses.
    if (state == ACK_STATE_ACCEPT) std::thread([&] { handler(&slot); }).join();
    return state;
  }

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_on_menu_key_{false};
  std::mutex mutex_;
  std::vector<Op> ops_;
  std::thread isp_;
};

// A VISCA right move at t sends. The one at t+500 is accepted but sends nothing, since 500 < 700.
// Up at t+700 sends because 700 is not below 700, and the timer reset lets down send at once.
TEST_F(MenuTest, ViscaMovesAreOnePerIntervalUnlessTheStopResetsTheTimer) {
  EXPECT_EQ(Run(vOSD_RightCtrl, SRC_VISCA_IP), 1);
  g_now_ms += 500;
  EXPECT_EQ(Run(vOSD_RightCtrl, SRC_VISCA_IP), 1);  // accepted, but no step
  EXPECT_EQ(Ops(), (std::vector<Op>{{OSD_OP_RIGHT, SRC_VISCA_IP}}));
  g_now_ms += 200;  // 700 ms after the first: a step
  Run(vOSD_UpCtrl, SRC_SERIAL_VISCA);
  Run(vOSD_Direct_TimerReset, SRC_VISCA_IP);
  Run(vOSD_DownCtrl, SRC_VISCA_IP);  // at once after the stop
  EXPECT_EQ(Ops(), (std::vector<Op>{{OSD_OP_RIGHT, SRC_VISCA_IP},
                                    {OSD_OP_UP, SRC_SERIAL_VISCA},
                                    {OSD_OP_DOWN, SRC_VISCA_IP}}));
}

// An infrared right move at t is accepted; at t+250 it is refused (250 < 300). Left has its own
// stamp. Right at t+300 passes. Number 3 at t+300 passes, 4 at t+450 is refused (150 < 200), and
// 10 at t+500 passes (200).
TEST_F(MenuTest, InfraredRepeatsAreLimitedPerKey) {
  EXPECT_EQ(Run(vOSD_RightCtrl, SRC_IR), 1);
  g_now_ms += 250;
  EXPECT_EQ(Run(vOSD_RightCtrl, SRC_IR), 8);
  EXPECT_EQ(Run(vOSD_LeftCtrl, SRC_IR), 1);  // its own timer
  g_now_ms += 50;                            // 300 ms after the first right
  EXPECT_EQ(Run(vOSD_RightCtrl, SRC_IR), 1);
  EXPECT_EQ(Run(vOSD_Number, SRC_IR, 0, 3), 1);
  g_now_ms += 150;
  EXPECT_EQ(Run(vOSD_Number, SRC_IR, 0, 4), 8);
  g_now_ms += 50;
  EXPECT_EQ(Run(vOSD_Number, SRC_IR, 0, 10), 1);
  EXPECT_EQ(Ops(), (std::vector<Op>{{OSD_OP_RIGHT, SRC_IR},
                                    {OSD_OP_LEFT, SRC_IR},
                                    {OSD_OP_RIGHT, SRC_IR},
                                    {OSD_OP_NUMBER_0 + 3, 0},
                                    {OSD_OP_NUMBER_0 + 10, 0}}));
}

TEST_F(MenuTest, AcceptanceAndTheOperationSent) {
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t source;
    uint16_t ir_socket;
    uint8_t param;
    uint8_t state;
    int op;  // -1: nothing sent
    uint8_t arg;
  };
  // Each case gives the acceptance state and the single operation expected, with op -1 meaning
  // nothing is sent.
  const Case cases[] = {
      {vOSD_Enter, SRC_VISCA_IP, 0, 0, 1, OSD_OP_ENTER, SRC_VISCA_IP},
      {vOSD_Enter, SRC_IR, 1, 0, 8, -1, 0},
      {vOSD_Enter, SRC_IR, 2, 0, 1, OSD_OP_ENTER, SRC_IR},
      {vOSD_Number, SRC_VISCA_IP, 0, 7, 1, OSD_OP_NUMBER_0 + 7, 0},
      {vOSD_Number, SRC_VISCA_IP, 0, 11, 8, -1, 0},
      {vOSD_Number, SRC_IR, 1, 2, 8, -1, 0},
      {vOSD_Menu, SRC_IR, 1, 0, 8, -1, 0},
      {vOSD_Menu, SRC_VISCA_IP, 0, 0, 1, OSD_OP_MENU_KEY, 0},
      {vOSD_Menu_L2, SRC_VISCA_IP, 0, 0, 1, OSD_OP_MENU_L2, 0},
      {vOSD_MenuOff, SRC_VISCA_IP, 0, 0, 1, OSD_OP_MENU_OFF, 0},
      {IR_Hot_Key_INFO, SRC_IR, 1, 0, 1, OSD_OP_INFO, 0},
      {IR_Hot_Key_INFO, SRC_IR, 0, 0, 8, -1, 0},
      {IR_Hot_Key_INFO, SRC_VISCA_IP, 0, 0, 8, -1, 0},
      {vOSD_MenuOn, SRC_VISCA_IP, 0, 0, 1, -1, 0},  // already open
      {OSD_EnterMessageControl, SRC_VISCA_IP, 0, 0, 1, -1, 0},
  };
  for (const Case &c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ops_.clear();
    }
    // The menu is reopened before each case, so the vOSD_MenuOn case finds it open and sends
    // nothing.
    si_->menu_state = OSD_MENU_OPEN;
    EXPECT_EQ(Run(c.handler, c.source, c.ir_socket, c.param), c.state) << &c - cases;
    const std::vector<Op> want =
        c.op < 0 ? std::vector<Op>{} : std::vector<Op>{{uint8_t(c.op), c.arg}};
    EXPECT_EQ(Ops(), want) << &c - cases;
  }
  // With menu_state 3 the menu is not open, so vOSD_MenuOn sends MENU_ON.
  si_->menu_state = 3;
  Run(vOSD_MenuOn, SRC_VISCA_IP);
  EXPECT_EQ(Ops().back().op, OSD_OP_MENU_ON);
}

TEST_F(MenuTest, MenuKeyThatClosesTheMenuSavesAtTheNextTick) {
  // An arbitrary count that must stay unchanged while the menu key leaves the menu open.
  LAST_MEM_Count = 3;
  Run(vOSD_Menu, SRC_VISCA_IP);  // the menu stays open
  EXPECT_EQ(LAST_MEM_Count.load(), 3);
  close_on_menu_key_ = true;
  Run(vOSD_Menu, SRC_VISCA_IP);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
}

TEST_F(MenuTest, SettingsStoreTheirValuesOnly) {
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t value;
    bool ok;
  };
  const Case cases[] = {{VISCA_OSD_Prompt_OnOff, 2, true},  {VISCA_OSD_Prompt_OnOff, 3, true},
                        {VISCA_OSD_Prompt_OnOff, 1, false}, {vOSD_Menu_Language, 0, true},
                        {vOSD_Menu_Language, 1, true},      {vOSD_Menu_Language, 2, false}};
  for (const Case &c : cases) {
    // Both fields are preset to 9, so a refused value, or a value written to the wrong field,
    // shows up as a mismatch.
    lm_->osd_prompt = 9;
    lm_->osd_language = 9;
    EXPECT_EQ(Run(c.handler, SRC_VISCA_IP, 0, c.value), c.ok ? 1 : 8);
    const uint8_t stored =
        c.handler == VISCA_OSD_Prompt_OnOff ? lm_->osd_prompt : lm_->osd_language;
    EXPECT_EQ(stored, c.ok ? c.value : 9);
  }
  // Setting handlers only store their value and never send a menu operation.
  EXPECT_TRUE(Ops().empty());
}

}  // namespace
