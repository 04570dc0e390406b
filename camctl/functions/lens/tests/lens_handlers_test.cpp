// The lens handlers: acceptance rules as a table, and the execution of the handlers that store a
// setting or forward a lens command, against a fake camera-module bridge on the real queues.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "camctl_locks.h"
#include "cm_link.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "handlers.h"
#include "lens/lens.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Handler = void (*)(CmdSlot *);

// One lens command as the fake bridge took it off the control queue: its link code and first
// parameter byte, kept in arrival order.
struct LensCommandSeen {
  uint16_t code;
  uint8_t param0;
};

class LensHandlersTest : public testing::Test {
 protected:
  // Both queues are created and then emptied, so a message left by an earlier test cannot reach
  // this test's bridge. The bridge thread starts last, once the queues and records are in place.
  // Focus mode 2 is the auto state the cases fall back to, and 3 is manual. u16FocusPosMax =
  // 0x3000 is the focus limit the cases are built around: {3,0,0,0} packs to 0x3000 and is
  // accepted, while 0x3001 is refused.
  void SetUp() override {
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_ISP), 1);
    OrvaneMsgClear(MSGKEY_ISP);
    ASSERT_TRUE(LiveCamera(&si_, &lm_));
    si_->zoom_req_speed = 255;
    si_->focus_req = 255;
    lm_->focus_mode = 2;
    lm_->ptz_assist = 3;
    lm_->osd_prompt = 3;
    u16FocusPosMax = 0x3000;
    Lens_SetAiTrackingProbe(nullptr);
    Lens_ResetPtzAssistForTest();
    bridge_ = std::thread([this] { Bridge(); });
  }
  void TearDown() override {
    // The bridge sees stop_ within one 20 ms receive timeout, so the join returns quickly. The
    // probe is cleared so a tracking probe cannot carry over into the next test.
    stop_ = true;
    bridge_.join();
    Lens_SetAiTrackingProbe(nullptr);
  }

  // The camera-module bridge: completes every lens command at once.
  void Bridge() {
    while (!stop_) {
      CmdSlot req;
      // The timed receive is what lets the loop check stop_ at least every 20 ms, even when no
      // command arrives.
      if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, &req, sizeof req, 20) != 1)
        continue;
      {
        // Seen() runs on the test thread while this thread appends, so both sides take mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({req.cmd.link_cmd, req.cmd.param[0]});
      }
      // The report echoes the request's source in byte 0 and its socket in byte 4, marks byte 7 as
      // a completion and leaves every other byte zero. It is handed to Dispatch_HandleCmReport on
      // the bridge thread itself.
      uint8_t report[CM_REPORT_SIZE] = {};
      report[0] = req.cmd.source;
      report[4] = req.socket;
      report[7] = CM_REPORT_KIND_COMPLETION;
      Dispatch_HandleCmReport(report);
    }
  }
  std::vector<LensCommandSeen> Seen() {
    // The vector is returned as a copy, so callers can index it after the lock is released while
    // the bridge keeps appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // The slot is zeroed first, so any parameter byte past params reads 0. The ack state starts
  // unset, which is the state the first handler call sees.
  static CmdSlot Slot(const Bytes &params, uint8_t source = SRC_VISCA_IP) {
    CmdSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.cmd.source = source;
    slot.cmd.kind = KIND_COMMAND;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    if (!params.empty()) memcpy(slot.cmd.param, params.data(), params.size());
    return slot;
  }
  // Acceptance phase on the main thread.
  static uint8_t Accept(Handler h, CmdSlot slot) {
    h(&slot);
    return slot.cmd.ack_state;
  }
  // Acceptance, then the execution on a socket-task thread; the slot after it.
  static CmdSlot Run(Handler h, CmdSlot slot) {
    // The same handler is called twice. A refusal stops after the first call, so a refused command
    // is never executed.
    h(&slot);
    if (slot.cmd.ack_state != ACK_STATE_ACCEPT) return slot;
    // The execution runs on its own thread, as a socket task would, and is joined before the slot
    // is read.
    std::thread task([&] { h(&slot); });
    task.join();
    return slot;
  }

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  std::thread bridge_;
  // stop_ is atomic because the main thread writes it while the bridge thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<LensCommandSeen> seen_;
};

// A tracking probe that always reports tracking as active.
int32_t Tracking() {
  return 1;
}

// Each case is checked only on the first handler call, so nothing should reach the bridge.
TEST_F(LensHandlersTest, AcceptanceRules) {
  struct Case {
    const char *name;
    Handler handler;
    Bytes params;
    std::function<void(SystemInfoRecord *, LastMemRecord *)> setup;
    uint8_t want;
  };
  auto none = [](SystemInfoRecord *, LastMemRecord *) {};
  auto manual = [](SystemInfoRecord *, LastMemRecord *lm) { lm->focus_mode = 3; };
  auto privacy = [](SystemInfoRecord *si, LastMemRecord *) { si->pt_bits = SYSINFO_PT_PRIVACY; };
  auto fmt = [](uint8_t f) {
    return [f](SystemInfoRecord *, LastMemRecord *lm) { lm->video_format = f; };
  };
  constexpr uint8_t A = ACK_STATE_ACCEPT, N = ACK_STATE_NOT_EXECUTABLE;
  // Bounds are shown in pairs. Zoom 7,A,C,0 (0x7AC0) is accepted and 0x7AC1 is not. A NoWait
  // target of 0x4000 passes and 0x4001 fails. For the zoom speed byte, 7 and 15 pass while 8 and
  // 14 fail. A digital zoom limit of 11 passes, 12 fails, and 255 passes.
  const Case cases[] = {
      {"direct tele end", CAM_Zoom_Direct, {7, 0xA, 0xC, 0}, none, A},
      {"direct past tele end", CAM_Zoom_Direct, {7, 0xA, 0xC, 1}, none, N},
      {"direct in privacy", CAM_Zoom_Direct, {0, 0, 0, 0}, privacy, N},
      {"speed 15", CAM_ZoomSpeed_Direct, {0, 1, 0, 0, 15}, none, A},
      {"speed 7", CAM_ZoomSpeed_Direct, {0, 1, 0, 0, 7}, none, A},
      {"speed 8", CAM_ZoomSpeed_Direct, {0, 1, 0, 0, 8}, none, N},
      {"speed 14", CAM_ZoomSpeed_Direct, {0, 1, 0, 0, 14}, none, N},
      {"nowait optical end", Zoom_ABS_NoWait, {4, 0, 0, 0, 3}, none, A},
      {"nowait digital", Zoom_ABS_NoWait, {4, 0, 0, 1, 3}, none, N},
      {"zoom+focus past focus max", CAM_Zoom_Focus_Direct, {0, 0, 0, 0, 3, 0, 0, 1, 5}, none, N},
      {"zoom+focus", CAM_Zoom_Focus_Direct, {0, 0, 0, 0, 3, 0, 0, 0, 15}, none, A},
      {"ctrl 0x27", CAM_Zoom_Ctrl, {0x27}, none, A},
      {"ctrl 0x28", CAM_Zoom_Ctrl, {0x28}, none, N},
      {"ctrl 0x38", CAM_Zoom_Ctrl, {0x38}, none, N},
      {"zoom speed 8", CAM_Zoom_Speed, {8}, none, A},
      {"zoom speed 9", CAM_Zoom_Speed, {9}, none, N},
      {"zoom memory 4", CAM_Zoom_Memory_Ctrl, {4}, none, N},
      {"dzoom 4 in format 7", CAM_DZoom_Mode, {4}, fmt(7), A},
      {"dzoom 4 in format 19", CAM_DZoom_Mode, {4}, fmt(19), N},
      {"dzoom limit 11", Orvane_DZoom_Limit, {11}, none, A},
      {"dzoom limit 12", Orvane_DZoom_Limit, {12}, none, N},
      {"dzoom limit 255", Orvane_DZoom_Limit, {255}, none, A},
      {"focus far in auto", CAM_Focus_Ctrl, {2}, none, N},
      {"focus far in manual", CAM_Focus_Ctrl, {2}, manual, A},
      {"focus 0x38", CAM_Focus_Ctrl, {0x38}, manual, N},
      {"focus direct max", CAM_Focus_Direct, {3, 0, 0, 0}, manual, A},
      {"focus direct past max", CAM_Focus_Direct, {3, 0, 0, 1}, manual, N},
      {"focus mode 4", CAM_Focus_Auto_Manual, {4}, none, N},
      {"focus mode toggle", CAM_Focus_Auto_Manual, {16}, none, A},
      {"one push 4 without assist", CAM_Focus_OnePushInf, {4}, manual, N},
      {"assist 5", CAM_PTZ_Assist, {5}, manual, N},
      {"assist in auto", CAM_PTZ_Assist, {2}, none, N},
      {"curve 5", CAM_Curve_Mode, {5}, manual, N},
      {"af sensitivity in manual", CAM_AF_Sensitivity, {2}, manual, N},
      {"af sensitivity 4", CAM_AF_Sensitivity, {4}, none, N},
      {"af frame next", CAM_AF_Frame, {16}, none, A},
      {"af frame 4", CAM_AF_Frame, {4}, none, N},
      {"preset af 4", CAM_Preset_AF, {4}, none, N},
      {"near limit", CAM_Focus_Near_Limit, {0}, none, N},
      {"smart mode", CAM_AF_Smart_Mode, {2}, none, N},
      {"initialize 2", CAM_Initialize, {2}, none, N},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an all-zero last memory in auto focus with no pan/tilt bits set, so
    // no case inherits the previous case's setup.
    memset(lm_, 0, sizeof *lm_);
    lm_->focus_mode = 2;
    si_->pt_bits = 0;
    c.setup(si_, lm_);
    EXPECT_EQ(Accept(c.handler, Slot(c.params)), c.want);
  }
  // The remote's second socket may not switch the focus mode; AI tracking locks zoom out.
  CmdSlot ir = Slot({2}, SRC_IR);
  // ir_socket = 1 marks the remote's second socket.
  ir.cmd.ir_socket = 1;
  EXPECT_EQ(Accept(CAM_Focus_Auto_Manual, ir), N);
  // Once the probe reports tracking, even the zoom position 0, which would otherwise pass, is
  // refused.
  Lens_SetAiTrackingProbe(Tracking);
  EXPECT_EQ(Accept(CAM_Zoom_Direct, Slot({0, 0, 0, 0})), N);
  EXPECT_TRUE(Seen().empty());  // nothing sent in any acceptance
}

TEST_F(LensHandlersTest, SettingsAndLensCommands) {
  // A limit byte of 11 is stored as 12 and raises the pending flag with digital zoom mode 5. A
  // byte of 255 is stored as 0.
  Run(Orvane_DZoom_Limit, Slot({11}));
  EXPECT_EQ(lm_->dzoom_limit, 12);
  EXPECT_EQ(si_->dzoom_pending, 1);
  EXPECT_EQ(si_->dzoom_mode, 5);
  Run(Orvane_DZoom_Limit, Slot({255}));
  EXPECT_EQ(lm_->dzoom_limit, 0);

  lm_->focus_mode = 2;
  // The toggle (16) in auto focus (2) leaves the mode at manual (3).
  Run(CAM_Focus_Auto_Manual, Slot({16}));
  EXPECT_EQ(lm_->focus_mode, 3);
  lm_->af_frame = 3;
  lm_->focus_mode = 2;
  // "Next" (16) from frame 3 wraps around to frame 1.
  Run(CAM_AF_Frame, Slot({16}));
  EXPECT_EQ(lm_->af_frame, 1);
  // Only the zoom speed is stored. The two-entry check below shows that no lens command went out
  // for it.
  Run(CAM_Zoom_Speed, Slot({0x05}));
  EXPECT_EQ(lm_->zoom_speed, 5);
  const auto seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, LENS_CMD_FOCUS_MODE);
  EXPECT_EQ(seen[0].param0, 16);  // the toggle reaches the module as it came
  EXPECT_EQ(seen[1].code, LENS_CMD_AF_FRAME);
  EXPECT_EQ(seen[1].param0, 1);

  // PTZ assist on in manual focus: one one-push (byte 0 = 4) and the setting.
  lm_->focus_mode = 3;
  // Turning assist on from off (3) in manual focus stores 2 and sends one one-push.
  Run(CAM_PTZ_Assist, Slot({2}));
  EXPECT_EQ(lm_->ptz_assist, 2);
  Run(CAM_PTZ_Assist, Slot({2}));  // already on: no second one-push
  ASSERT_EQ(Seen().size(), 3u);
  EXPECT_EQ(Seen()[2].code, LENS_CMD_ONE_PUSH);
  EXPECT_EQ(Seen()[2].param0, 4);
  // The toggle from on (2) turns assist back off (3).
  Run(CAM_PTZ_Assist, Slot({16}));
  EXPECT_EQ(lm_->ptz_assist, 3);
}

TEST_F(LensHandlersTest, MailboxRequestsStoreTheTargetWithTheirRequest) {
  lm_->focus_mode = 3;
  // The target is packed from bytes 0..3 as 0x4000, and the speed is the low nibble of 0x13, which
  // is 3.
  Run(Zoom_ABS_NoWait, Slot({4, 0, 0, 0, 0x13}));
  EXPECT_EQ(si_->zoom_req_target, 0x4000);
  EXPECT_EQ(si_->zoom_req_speed, 3);
  // Byte 3 records request 3 with the focus limit 0x3000 as its target.
  Run(CAM_Focus_Ctrl, Slot({3}));
  EXPECT_EQ(si_->focus_req, 3);
  EXPECT_EQ(si_->focus_req_target, 0x3000);
  // Byte 0x25 records request 5 with target 0.
  Run(CAM_Focus_Ctrl, Slot({0x25}));
  EXPECT_EQ(si_->focus_req, 5);
  EXPECT_EQ(si_->focus_req_target, 0);
  // Byte 0 puts the request back to 255.
  Run(CAM_Focus_Ctrl, Slot({0}));
  EXPECT_EQ(si_->focus_req, 255);
}

TEST_F(LensHandlersTest, PtzAssistOnePushOnceWhenAMoveEnds) {
  // The one-push must come only on the edge from moving to still. Lens_WaitPtzAssistIdle bounds
  // each wait for the assist work at 2000 ms before the bridge's record is read.
  si_->outside_ready = 1;
  lm_->focus_mode = 3;
  lm_->ptz_assist = 2;
  si_->pt_bits = SYSINFO_PT_MOVING;
  Monitor_PTZ_Assist();
  Monitor_PTZ_Assist();  // still moving: nothing
  ASSERT_TRUE(Lens_WaitPtzAssistIdle(2000));
  EXPECT_TRUE(Seen().empty());
  si_->pt_bits = 0;
  Monitor_PTZ_Assist();  // the move ended
  ASSERT_TRUE(Lens_WaitPtzAssistIdle(2000));
  Monitor_PTZ_Assist();  // at rest: nothing more
  ASSERT_TRUE(Lens_WaitPtzAssistIdle(2000));
  const auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, LENS_CMD_ONE_PUSH);
  EXPECT_EQ(seen[0].param0, 4);
  // A zoom that ends does the same; in auto focus nothing happens.
  si_->cm_status = CM_STATUS_ZOOM_MOVING;
  Monitor_PTZ_Assist();
  si_->cm_status = 0;
  Monitor_PTZ_Assist();
  ASSERT_TRUE(Lens_WaitPtzAssistIdle(2000));
  EXPECT_EQ(Seen().size(), 2u);
  // In auto focus (2), the same moving-then-still sequence adds no one-push, so the count stays at
  // 2.
  lm_->focus_mode = 2;
  si_->pt_bits = SYSINFO_PT_MOVING;
  Monitor_PTZ_Assist();
  si_->pt_bits = 0;
  Monitor_PTZ_Assist();
  ASSERT_TRUE(Lens_WaitPtzAssistIdle(2000));
  EXPECT_EQ(Seen().size(), 2u);
}

}  // namespace
