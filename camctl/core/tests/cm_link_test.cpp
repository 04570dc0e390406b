// The camera-module link inside camctl: frames against literal bytes, the receive handler's
// effects on the shared records, calibration frames from the identity items, the module request
// buffer, the lens-completion wait on a scripted status and clock, and the inquiry bound.
#include "cm_link.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "slot_access.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCommandBudgetMs = 200;  // stands for the camera's 30 s

// What the link did through its hooks.
struct World {
  std::map<int, Bytes> items;  // readable EEPROM items
  std::vector<uint8_t> errors;
  std::vector<std::pair<uint16_t, Bytes>> isp;  // image-processor requests (code, 72 bytes)
  std::vector<CmdSlot> stream_requests;
  Bytes last_tx;
  uint64_t clock_ms = 0;
  int sleeps = 0;
  std::function<void(uint64_t)> script;  // called after every pause with the time
};
World *g_world = nullptr;

int ReadItem(int item, uint32_t n, uint8_t *buffer) {
  auto it = g_world->items.find(item);
  if (it == g_world->items.end() || it->second.size() != n) return 0;
  memcpy(buffer, it->second.data(), n);
  return 1;
}
void AddError(uint8_t code) {
  g_world->errors.push_back(code);
}
int IspNoAck(void *request, uint16_t code) {
  const auto *p = static_cast<const uint8_t *>(request);
  g_world->isp.emplace_back(code, Bytes(p, p + 72));
  return 1;
}
int IspInquiry(FuncAckMsg *) {
  return 0;
}
void StreamCtrl(CmdSlot *slot) {
  g_world->stream_requests.push_back(*slot);
}
int Spi(const uint8_t *tx, uint8_t *rx) {
  g_world->last_tx.assign(tx, tx + CM_FRAME_SIZE);
  memset(rx, 0, CM_FRAME_SIZE);
  return 1;
}
void Sleep(uint32_t ms) {
  g_world->clock_ms += ms;
  ++g_world->sleeps;
  if (g_world->script) g_world->script(g_world->clock_ms);
}

class CmLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    g_world = &world_;
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
    ASSERT_EQ(SysInfo_Attach(), 1);
    si_ = SysInfo();
    memset(si_, 0, sizeof *si_);
    ASSERT_EQ(LastMem_AttachSegments(), 1);
    lm_ = pOrvane_LastMemroy;
    memset(lm_, 0, sizeof *lm_);
    ASSERT_EQ(CamctlCreateLocks(), 1);
    si_->power = 1;
    si_->system_ready = 1;
    si_->operating = 1;
    si_->zoom_req_speed = 255;
    si_->focus_req = 255;
    const CmLinkHooks hooks = {Spi,        Sleep,    IspNoAck, IspInquiry,
                               StreamCtrl, ReadItem, AddError, kCommandBudgetMs};
    CmLink_SetHooks(&hooks);
    uint8_t junk[CM_REQUEST_SIZE];
    while (CM_CMD_Take(junk) == 1) {
    }
  }
  void TearDown() override {
    CmLink_SetHooks(nullptr);
    g_world = nullptr;
  }

  // A module frame as it arrives: fields at their exchanged offsets, the sum of words 8..127 in
  // word 128, then the halves of every word exchanged.
  static Bytes ModuleFrame(uint16_t zoom, uint16_t focus, uint8_t status,
                           const Bytes &request = {}) {
    uint8_t f[CM_FRAME_SIZE] = {};
    f[CM_RX_ZOOM] = uint8_t(zoom);
    f[CM_RX_ZOOM + 1] = uint8_t(zoom >> 8);
    f[CM_RX_FOCUS] = uint8_t(focus);
    f[CM_RX_FOCUS + 1] = uint8_t(focus >> 8);
    f[CM_RX_STATUS] = status;
    if (!request.empty()) memcpy(f + CM_RX_REQUEST, request.data(), request.size());
    uint32_t sum = 0;
    for (uint32_t w = 8; w < 128; ++w) sum += CmFrame_Word(f, w);
    for (int i = 0; i < 4; ++i) f[512 + i] = uint8_t(sum >> (8 * i));
    Bytes raw(CM_FRAME_SIZE);
    for (uint32_t w = 0; w < CM_FRAME_WORDS; ++w) {
      const uint32_t v = CmFrame_Word(f, w);
      const uint32_t x = v >> 16 | v << 16;
      for (int i = 0; i < 4; ++i) raw[4 * w + i] = uint8_t(x >> (8 * i));
    }
    return raw;
  }

  World world_;
  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
};

TEST_F(CmLinkTest, TransmitChecksumIsTheSumOfWords0To127) {
  uint8_t frame[CM_FRAME_SIZE] = {};
  frame[464] = 0x05;  // zoom speed
  frame[467] = 0xC0;  // zoom target low
  frame[468] = 0x7A;  // zoom target high
  frame[0] = 0;
  CmFrame_SetChecksum(frame);
  EXPECT_EQ(Bytes(frame + 512, frame + 516), Bytes({0x7F, 0x00, 0x00, 0xC0}));
}

TEST_F(CmLinkTest, ReceiveFrameExchangesHalvesAndChecksWords8To128) {
  // Literal bytes as the module sends them: zoom 0x1234 and focus 0x0567 in word 11, status
  // 0x12 in word 21, the sum 0x05791234 in word 128, each word with its halves exchanged.
  Bytes raw(CM_FRAME_SIZE, 0);
  const Bytes w11 = {0x67, 0x05, 0x34, 0x12}, w21 = {0x12, 0x00, 0x00, 0x00},
              w128 = {0x79, 0x05, 0x34, 0x12};
  std::copy(w11.begin(), w11.end(), raw.begin() + 44);
  std::copy(w21.begin(), w21.end(), raw.begin() + 84);
  std::copy(w128.begin(), w128.end(), raw.begin() + 512);
  uint8_t f[CM_FRAME_SIZE];
  uint32_t computed = 0, received = 0;
  ASSERT_TRUE(CmFrame_Unpack(raw.data(), f, &computed, &received));
  EXPECT_EQ(f[CM_RX_ZOOM] | f[CM_RX_ZOOM + 1] << 8, 0x1234);
  EXPECT_EQ(f[CM_RX_FOCUS] | f[CM_RX_FOCUS + 1] << 8, 0x0567);
  EXPECT_EQ(f[CM_RX_STATUS], 0x12);
  // Words 0..7 are outside the sum.
  for (int i = 0; i < 32; ++i) raw[i] = 0xAA;
  EXPECT_TRUE(CmFrame_Unpack(raw.data(), f, nullptr, nullptr));
  raw[200] ^= 1;
  EXPECT_FALSE(CmFrame_Unpack(raw.data(), f, &computed, &received));
  EXPECT_EQ(received, 0x05791234u);
}

TEST_F(CmLinkTest, ReceiveHandlerStoresPositionsStatusAndDigitalZoomBase) {
  si_->dzoom_base = 0x0100;
  SPI_RX_Handler(ModuleFrame(0x4010, 0x0222, CM_STATUS_VALID).data());
  EXPECT_EQ(lm_->zoom_pos, 0x4110);
  EXPECT_EQ(lm_->focus_pos, 0x0222);
  EXPECT_EQ(si_->cm_status, CM_STATUS_VALID);
  // A bad sum changes nothing and is reported.
  Bytes bad = ModuleFrame(0x0100, 0x0001, CM_STATUS_ZOOM_MOVING);
  bad[300] ^= 0x01;
  testing::internal::CaptureStdout();
  SPI_RX_Handler(bad.data());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("SPI RX error"), std::string::npos);
  EXPECT_EQ(lm_->zoom_pos, 0x4110);
  EXPECT_EQ(si_->cm_status, CM_STATUS_VALID);
  // Not operating: nothing taken over.
  si_->operating = 0;
  SPI_RX_Handler(ModuleFrame(0x0100, 0x0001, 0).data());
  EXPECT_EQ(lm_->zoom_pos, 0x4110);
}

TEST_F(CmLinkTest, ZoomRequestEndsOnTargetAndFocusRequestAfterThreeQuietFrames) {
  struct Case {
    uint16_t zoom;
    uint8_t status;
    uint8_t dzoom_pending;
    uint8_t want_speed;
  };
  const Case cases[] = {
      {0x2000, 0, 0, 255},                    // on target, at rest: done
      {0x2000, CM_STATUS_ZOOM_MOVING, 0, 5},  // still moving
      {0x1FFF, 0, 0, 5},                      // not on target
      {0x2000, 0, 1, 5},                      // digital zoom pending
  };
  for (const Case &c : cases) {
    si_->zoom_req_target = 0x2000;
    si_->zoom_req_speed = 5;
    si_->dzoom_pending = c.dzoom_pending;
    SPI_RX_Handler(ModuleFrame(c.zoom, 0, c.status).data());
    EXPECT_EQ(si_->zoom_req_speed, c.want_speed) << c.zoom << " " << int(c.status);
  }
  lm_->focus_mode = 3;
  si_->focus_req = 3;
  SPI_RX_Handler(ModuleFrame(0, 10, 0).data());
  SPI_RX_Handler(ModuleFrame(0, 11, CM_STATUS_FOCUS_MOVING).data());  // resets the count
  SPI_RX_Handler(ModuleFrame(0, 12, 0).data());
  SPI_RX_Handler(ModuleFrame(0, 12, 0).data());
  EXPECT_EQ(si_->focus_req, 3);
  SPI_RX_Handler(ModuleFrame(0, 12, 0).data());
  EXPECT_EQ(si_->focus_req, 255);
}

TEST_F(CmLinkTest, ModuleRequestsRunInOrderAndAThirdIsDropped) {
  const Bytes error_report = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes stream = {3, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes third = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  SPI_RX_Handler(ModuleFrame(0, 0, 0, error_report).data());
  SPI_RX_Handler(ModuleFrame(0, 0, 0, stream).data());
  SPI_RX_Handler(ModuleFrame(0, 0, 0, third).data());  // both entries occupied
  uint8_t r[CM_REQUEST_SIZE];
  ASSERT_EQ(CM_CMD_Take(r), 1);
  EXPECT_EQ(Bytes(r, r + CM_REQUEST_SIZE), error_report);
  CM_CMD_Perform(r);
  EXPECT_EQ(world_.errors, Bytes({6, 7}));
  ASSERT_EQ(CM_CMD_Take(r), 1);
  CM_CMD_Perform(r);
  ASSERT_EQ(world_.stream_requests.size(), 1u);
  EXPECT_EQ(Bytes(world_.stream_requests[0].cmd.param, world_.stream_requests[0].cmd.param + 6),
            Bytes({12, 1, 1, 2, 3, 4}));
  EXPECT_EQ(world_.stream_requests[0].cmd.source, 0);
  EXPECT_EQ(CM_CMD_Take(r), 0);
}

TEST_F(CmLinkTest, ThreeAFrameCarriesTheLensMailboxAndMotionBits) {
  si_->zoom_req_speed = 7;
  si_->focus_req = 128;
  si_->lens_flags = 0x80;
  si_->zoom_req_target = 0x7AC0;
  si_->focus_req_target = 0x1234;
  si_->pt_bits = SYSINFO_PT_MOVING;
  si_->preset_recall = 1;
  const uint8_t toggle = si_->frame_toggle;
  uint8_t rx[CM_FRAME_SIZE];
  ASSERT_EQ(CM_3A_Data_Sync(rx), 1);
  const Bytes &tx = world_.last_tx;
  EXPECT_EQ(Bytes(tx.begin() + 464, tx.begin() + 472),
            Bytes({7, 128, 0x80, 0xC0, 0x7A, 0x34, 0x12, 0x03}));
  EXPECT_EQ(si_->frame_toggle, toggle ^ 1);
  uint8_t copy[CM_FRAME_SIZE];
  memcpy(copy, tx.data(), CM_FRAME_SIZE);
  CmFrame_SetChecksum(copy);
  EXPECT_EQ(Bytes(copy, copy + CM_FRAME_SIZE), tx);
  // No exchange while the module is unavailable.
  si_->module_busy = 1;
  world_.last_tx.clear();
  EXPECT_EQ(CM_3A_Data_Sync(rx), 0);
  EXPECT_TRUE(world_.last_tx.empty());
}

TEST_F(CmLinkTest, CalibrationFramesTakeTheirItemsAndMarkFailures) {
  world_.items = {{17, {1}},          {23, {1}},          {18, Bytes(30, 0x11)},
                  {19, {0x34, 0x12}}, {20, {0x78, 0x56}}, {21, {0x21}},
                  {22, {0x02, 0x01}}, {5, {0xFE}},        {6, {3}},
                  {8, {1}},           {9, Bytes(7, 9)},   {10, {1}},
                  {15, Bytes(7, 15)}, {16, {1}},          {11, {1}},
                  {12, {4}},          {13, {1}},          {14, {6}}};
  uint8_t f[CM_FRAME_SIZE];
  CmFrame_BuildCalibration(CM_FRAME_CAL_ALL, f);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(Bytes(f + 2, f + 6), Bytes({1, 1, 0x11, 0x11}));
  EXPECT_EQ(Bytes(f + 34, f + 42), Bytes({0x34, 0x12, 0x78, 0x56, 0x21, 0x02, 0x01, 0xFE}));
  EXPECT_EQ(Bytes(f + 43, f + 51), Bytes({0, 0, 0, 0, 0, 0, 0, 1}));  // item 7 missing
  EXPECT_EQ(f[58], 1);
  EXPECT_EQ(Bytes(f + 66, f + 71), Bytes({1, 1, 4, 0, 6}));  // item 13 only in type 4
  EXPECT_EQ(world_.errors, Bytes({18}));
  uint32_t sum = 0;
  for (uint32_t w = 0; w < 128; ++w) sum += CmFrame_Word(f, w);
  EXPECT_EQ(CmFrame_Word(f, 128), sum);

  // Failures clear their group's flag; only the full frame records error codes.
  world_.errors.clear();
  world_.items.erase(18);
  world_.items.erase(20);
  world_.items.erase(9);
  world_.items.erase(15);
  CmFrame_BuildCalibration(CM_FRAME_CAL_ALL, f);
  EXPECT_EQ(f[2], 0);   // iris table flag (item 18)
  EXPECT_EQ(f[3], 0);   // limit flag (item 20)
  EXPECT_EQ(f[58], 0);  // 1 m flag (item 9)
  EXPECT_EQ(f[66], 0);  // 3 m flag (item 15)
  EXPECT_EQ(world_.errors, Bytes({9, 14, 18, 18, 20}));
  world_.errors.clear();
  CmFrame_BuildCalibration(CM_FRAME_CAL_PI, f);
  EXPECT_EQ(f[0], 3);
  EXPECT_EQ(f[2], 0);  // iris items are not part of type 3
  EXPECT_EQ(f[CM_CAL_ZOOM_OFFSET], 0xFE);
  EXPECT_TRUE(world_.errors.empty());
  CmFrame_BuildCalibration(CM_FRAME_CAL_BACKLASH, f);
  EXPECT_EQ(Bytes(f + 67, f + 71), Bytes({1, 4, 1, 6}));
  EXPECT_EQ(f[CM_CAL_ZOOM_OFFSET], 0);
}

// The lens wait against a scripted module status, on the virtual clock of its pauses.
TEST_F(CmLinkTest, LensWaitFollowsTheStatusUntilTheBudgetOrAnAbort) {
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  struct Case {
    const char *name;
    int kind;
    uint32_t timeout_ms;
    uint64_t moving_until_ms;  // status bits of the kind set until then
    uint64_t cancel_at_ms;     // 0: never
    int want_left;             // remaining budget
    bool clear = false;        // a clear-all instead of a cancel
  };
  const Case cases[] = {
      {"zoom ends", CM_WAIT_ZOOM, 60000, 320, 0, 3750 - 20},
      {"focus ends", CM_WAIT_FOCUS, 30000, 160, 0, 1875 - 10},
      {"budget runs out", CM_WAIT_ZOOM, 160, 100000, 0, 0},
      {"cancel", CM_WAIT_LENS, 60000, 100000, 480, 3750 - 30},
      {"clear-all", CM_WAIT_LENS, 60000, 100000, 160, 3750 - 10, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    world_.clock_ms = 0;
    slot.cancel = 0;
    slot.clear = 0;
    si_->lens_flags = 0;
    const uint8_t moving = c.kind == CM_WAIT_FOCUS ? CM_STATUS_FOCUS_MOVING : CM_STATUS_ZOOM_MOVING;
    si_->cm_status = 0;
    world_.script = [&](uint64_t t) {
      // The module answers the status request at the next frame.
      uint8_t s = (si_->lens_flags & 0x80) != 0 || t > 0 ? CM_STATUS_VALID : 0;
      if (t < c.moving_until_ms + 16) s |= moving;  // the status poll took the first 16 ms
      si_->cm_status = s;
      if (c.cancel_at_ms != 0 && t >= c.cancel_at_ms + 16) (c.clear ? slot.clear : slot.cancel) = 1;
    };
    si_->cm_status = moving;  // already moving when the wait starts
    si_->zoom_req_speed = 5;
    si_->focus_req = 3;
    EXPECT_EQ(Wait_CM_Complete(c.kind, &slot, c.timeout_ms), c.want_left);
    EXPECT_EQ(si_->zoom_req_speed, 255);
    EXPECT_EQ(si_->focus_req, 255);
    EXPECT_EQ(si_->lens_flags & 0x80, 0);
  }
  world_.script = nullptr;
}

TEST_F(CmLinkTest, LensWaitHonoursDigitalZoomPendingAndPanTiltStop) {
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  // Pending digital zoom: 2 ms polls until it is applied outside.
  si_->dzoom_pending = 1;
  world_.clock_ms = 0;
  world_.script = [&](uint64_t t) {
    if (t >= 50) si_->dzoom_pending = 0;
    si_->cm_status = CM_STATUS_VALID;
  };
  Wait_CM_Complete(CM_WAIT_ZOOM, &slot, 1000);
  EXPECT_EQ(si_->dzoom_pending, 0);
  EXPECT_GE(world_.clock_ms, 50u);
  // Kind 3 aborted while pan/tilt moves: the stop request goes to the pan/tilt process.
  si_->pt_bits = SYSINFO_PT_MOVING;
  world_.script = [&](uint64_t t) {
    si_->cm_status = CM_STATUS_VALID;
    if (t >= 100) SetRecallInterrupt(1);
  };
  Wait_CM_Complete(CM_WAIT_LENS_PT, &slot, 90000);
  SetRecallInterrupt(0);
  EXPECT_NE(si_->pt_bits & SYSINFO_PT_STOP_REQ, 0);
  // Module unavailable: the wait ends at once.
  world_.script = nullptr;
  si_->module_busy = 1;
  world_.sleeps = 0;
  EXPECT_EQ(Wait_CM_Complete(CM_WAIT_ZOOM, &slot, 60000), 3750);
  EXPECT_EQ(world_.sleeps, 0);
}

TEST_F(CmLinkTest, InquiryBeyondTheTableSendsNothingAndSilenceCostsOneSecond) {
  ASSERT_EQ(Dispatch_CreateFlagGroups(), 1);
  FuncAckMsg reply;
  memset(&reply, 0, sizeof reply);
  EXPECT_EQ(CM_Inquiry(299, &reply), 0);
  CmdSlot request;
  EXPECT_EQ(OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, &request, sizeof request),
            0);
  memset(reply.answer, 0x5A, sizeof reply.answer);
  const uint64_t start = OS_GetTimeusc();
  EXPECT_EQ(CM_Inquiry(15, &reply), 0);
  const uint64_t took_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(took_ms, CM_INQUIRY_BUDGET_MS);
  EXPECT_LT(took_ms, CM_INQUIRY_BUDGET_MS + 1000);
  EXPECT_EQ(Bytes(reply.answer, reply.answer + 16), Bytes(16, 0));
  ASSERT_EQ(OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, &request, sizeof request),
            1);
  EXPECT_EQ(request.cmd.link_cmd, 15);
  EXPECT_EQ(request.cmd.param[0], 0x5A);  // the parameters travel at record offset 14
  // An answer longer than the answer field is clamped to its 16 bytes.
  uint8_t report[CM_REPORT_SIZE] = {};
  report[4] = CM_REPORT_INQUIRY_SOCKET;
  report[8] = 40;
  for (int i = 9; i < 48; ++i) report[i] = uint8_t(i);
  std::thread answer([&] {
    CmdSlot r;
    if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_INQ, &r, sizeof r, 2000) == 1) {
      Dispatch_HandleCmReport(report);
    }
  });
  EXPECT_EQ(CM_Inquiry(15, &reply), 1);
  answer.join();
  EXPECT_EQ(reply.reply_len, 16);
  EXPECT_EQ(reply.answer[15], 24);
}

// A module command: sent with its link code; a completion, a cancel or the budget ends the wait.
TEST_F(CmLinkTest, ModuleCommandEndsOnCompletionCancelOrBudget) {
  ASSERT_EQ(Dispatch_CreateFlagGroups(), 1);
  Dispatch_InitSockets();
  CmdSlot *slot = pSocketArray[4];  // VISCA over IP, socket 1
  slot->cmd.source = SRC_VISCA_IP;
  slot->socket = 0;
  enum class Peer { kCompletes, kSilent, kCancel };
  for (Peer peer : {Peer::kCompletes, Peer::kSilent, Peer::kCancel}) {
    SCOPED_TRACE(static_cast<int>(peer));
    SlotSet(slot, SLOT_CANCEL, 0);
    HandlerResetCompletion(slot);
    std::thread bridge([&] {
      CmdSlot r;
      if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, &r, sizeof r, 2000) != 1) return;
      EXPECT_EQ(r.cmd.link_cmd, 29);
      if (peer == Peer::kCompletes) {
        uint8_t report[CM_REPORT_SIZE] = {};
        report[0] = SRC_VISCA_IP;
        report[7] = CM_REPORT_KIND_COMPLETION;
        Dispatch_HandleCmReport(report);
      } else if (peer == Peer::kCancel) {
        SlotSet(slot, SLOT_CANCEL, 1);
      }
    });
    const uint64_t start = OS_GetTimeusc();
    const int done = SendCMCmd(slot, 29);
    const uint64_t took_ms = (OS_GetTimeusc() - start) / 1000;
    bridge.join();
    EXPECT_EQ(done, peer == Peer::kCompletes ? 1 : 0);
    EXPECT_EQ(HandlerCompletion(slot),
              peer == Peer::kSilent ? REPLY_NOT_EXECUTABLE : REPLY_COMPLETION);
    if (peer == Peer::kSilent) {
      EXPECT_GE(took_ms, kCommandBudgetMs);
    } else {
      EXPECT_LT(took_ms, kCommandBudgetMs);
    }
  }
  SlotSet(slot, SLOT_CANCEL, 0);
}

TEST_F(CmLinkTest, IrisCalibrationForTheImageProcessorIsOneRequestWithoutTransfer) {
  world_.items = {{17, {1}},          {23, {2}},          {18, Bytes(30, 0x11)},
                  {19, {0x34, 0x12}}, {20, {0x78, 0x56}}, {21, {0x21}}};  // item 22 unreadable
  uint8_t rx[CM_FRAME_SIZE];
  EXPECT_EQ(CmLink_Exchange(CM_TRIGGER_ISP_IRIS, rx), 0);
  EXPECT_TRUE(world_.last_tx.empty());
  ASSERT_EQ(world_.isp.size(), 1u);
  EXPECT_EQ(world_.isp[0].first, 1);
  const Bytes &r = world_.isp[0].second;
  Bytes want = {1, 2};
  want.insert(want.end(), 30, 0x11);
  want.insert(want.end(), {0x34, 0x12, 0x78, 0x56, 0x21, 0, 0, 1});
  EXPECT_EQ(Bytes(r.begin() + 8, r.begin() + 8 + 40), want);
  // Any other code does nothing.
  EXPECT_EQ(CmLink_Exchange(CM_TRIGGER_3A + 6, rx), 0);
  EXPECT_EQ(world_.isp.size(), 1u);
}

}  // namespace
