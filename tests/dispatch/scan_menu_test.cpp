// The same-handler scan (interruptible and concurrent handlers) and the menu refresh request.
#include <string.h>

#include "dispatch_harness.h"
#include "menu_refresh.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "sysinfo_access.h"

namespace disp {
namespace {

constexpr uint16_t kRecall1 = 26;
constexpr uint16_t kRecall1Visca = 34;  // the same handler as 26
constexpr uint16_t kAbsolute = 163;

using DispatchScan = DispatchTest;

uint8_t recv_code(uint8_t source) {
  FuncAckMsg ack;
  if (!Recv(ReplyType(source), &ack)) {
    ADD_FAILURE() << "no reply for source " << int(source);
    return 0;
  }
  return ack.reply;
}

// Two preset recalls from different sources: the second asks the first to stop, waits for it
// and then runs; the first completes normally. A pending digital-zoom request is withdrawn on
// the way.
TEST_F(DispatchScan, SecondRecallInterruptsTheFirst) {
  Send(Cmd(SRC_VISCA_IP, kRecall1, kInterruptible, 1));
  EXPECT_EQ(recv_code(SRC_VISCA_IP), REPLY_ACK);
  HandlerEvent first, second;
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kRecall1, &first));
  SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);

  Send(Cmd(SRC_NETWORK, kRecall1Visca, kInterruptible, 2));
  EXPECT_EQ(recv_code(SRC_NETWORK), REPLY_ACK);
  EXPECT_EQ(recv_code(SRC_VISCA_IP), REPLY_COMPLETION);
  ASSERT_TRUE(WaitEnded(SRC_VISCA_IP, kRecall1, &first));
  ASSERT_TRUE(WaitStarted(SRC_NETWORK, kRecall1Visca, &second));
  EXPECT_EQ(first.handler, second.handler);
  EXPECT_GT(second.order_start, first.order_end);
  EXPECT_FALSE(second.interrupt_at_start) << "the interrupt request outlived the first recall";
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(dzoom_pending)), 0);
  // The second runs until told otherwise.
  EXPECT_FALSE(second.ended);
  OpenGate(2);
  EXPECT_EQ(recv_code(SRC_NETWORK), REPLY_COMPLETION);
}

// Relative and absolute positioning run side by side with themselves.
TEST_F(DispatchScan, ConcurrentHandlersRunTogether) {
  Send(Cmd(SRC_VISCA_IP, kAbsolute, kBlock, 1));
  EXPECT_EQ(recv_code(SRC_VISCA_IP), REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAbsolute, nullptr));
  Send(Cmd(SRC_NETWORK, kAbsolute, kBlock, 2));
  EXPECT_EQ(recv_code(SRC_NETWORK), REPLY_ACK);
  HandlerEvent second;
  ASSERT_TRUE(WaitStarted(SRC_NETWORK, kAbsolute, &second));
  HandlerEvent first;
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAbsolute, &first));
  EXPECT_FALSE(first.ended);
  OpenGate(1);
  OpenGate(2);
  EXPECT_EQ(recv_code(SRC_VISCA_IP), REPLY_COMPLETION);
  EXPECT_EQ(recv_code(SRC_NETWORK), REPLY_COMPLETION);
}

using DispatchMenu = DispatchTest;

bool recv_menu_request(FuncCmdMsg *req, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  for (;;) {
    if (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, req, MSGSIZE_FUNC_CMD) == 1)
      return true;
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(1);
  }
}

// A command that ran while the menu was open is followed by exactly one refresh request to the
// image processor, unless it came from the menu itself, its FuncId is on the no-refresh list or
// the menu was closed.
TEST_F(DispatchMenu, RefreshRequests) {
  struct Case {
    uint8_t source;
    uint16_t func_id;
    uint8_t menu_state;
    bool refresh;
  };
  const Case cases[] = {
      {SRC_NETWORK, 86, 2, true},  // a menu-column command from the web
      {SRC_VISCA_IP, 2, 2, true},
      {SRC_NETWORK, 17, 2, false},   // on the no-refresh list (vOSD_UpCtrl)
      {SRC_NETWORK, 162, 2, false},  // on the list
      {SRC_NETWORK, 424, 2, false},  // on the list
      {SRC_OSD, 86, 2, false},       // from the menu itself
      {SRC_NETWORK, 86, 0, false},   // menu closed
      {SRC_NETWORK, 86, 3, false},   // menu just closed
  };
  for (const Case &c : cases) {
    SysInfoSet(SYSINFO_OFF(menu_state), c.menu_state);
    Send(Cmd(c.source, c.func_id));
    EXPECT_EQ(recv_code(c.source), REPLY_ACK) << c.func_id;
    FuncCmdMsg req;
    if (c.refresh) {
      ASSERT_TRUE(recv_menu_request(&req, kBoundMs)) << c.func_id;
      EXPECT_EQ(req.func_id, 1);
      EXPECT_EQ(req.param[0], 14);
      uint8_t answer[MSGSIZE_FUNC_ACK] = {};
      ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, answer, MSGSIZE_FUNC_ACK), 1);
    }
    // The request goes out before the completion: once the completion is here, any request
    // is in the queue.
    EXPECT_EQ(recv_code(c.source), REPLY_COMPLETION) << c.func_id;
    EXPECT_FALSE(recv_menu_request(&req, 0)) << "extra refresh request after " << c.func_id;
  }
}

// Without an image processor the refresh wait ends after its bound and the command completes.
TEST_F(DispatchMenu, RefreshWaitIsBounded) {
  SysInfoSet(SYSINFO_OFF(menu_state), 2);
  Send(Cmd(SRC_NETWORK, 86));
  EXPECT_EQ(recv_code(SRC_NETWORK), REPLY_ACK);
  FuncCmdMsg req;
  ASSERT_TRUE(recv_menu_request(&req, kBoundMs));
  FuncAckMsg done;
  ASSERT_TRUE(Recv(ReplyType(SRC_NETWORK), &done, kMenuReplyTimeoutMs + kBoundMs));
  EXPECT_EQ(done.reply, REPLY_COMPLETION);
}

}  // namespace
}  // namespace disp
