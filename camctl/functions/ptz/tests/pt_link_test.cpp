// The pan/tilt link: which codes wait, tagged acknowledgements, the bound on a silent
// ptz_motiond, stray and late answers, inquiries.
#include <thread>

#include "pt_fixture.h"

namespace pt_test {
namespace {

// A plain test, since PtLink_Awaited depends only on the source, the code and the first parameter.
// VISCA over IP waits for 127, 130, 3, 101 and 338 but not for 118, 126 or 131. Infrared waits for
// 130 and 4 but not for 127 or 338. Code 202 waits with 1 or 4 in the first byte but not with 5.
TEST(PtLinkRule, WhichCodesWaitForTheirAcknowledgement) {
  struct Case {
    uint8_t source;
    uint16_t code;
    uint8_t p0;
    bool wait;
  } cases[] = {
      {SRC_VISCA_IP, 118, 0, false}, {SRC_VISCA_IP, 126, 0, false}, {SRC_VISCA_IP, 127, 0, true},
      {SRC_VISCA_IP, 130, 0, true},  {SRC_VISCA_IP, 3, 0, true},    {SRC_VISCA_IP, 101, 0, true},
      {SRC_VISCA_IP, 338, 0, true},  {SRC_VISCA_IP, 131, 0, false}, {SRC_IR, 127, 0, false},
      {SRC_IR, 130, 0, true},        {SRC_IR, 4, 0, true},          {SRC_IR, 202, 4, true},
      {SRC_VISCA_IP, 202, 5, false}, {SRC_VISCA_IP, 202, 1, true},  {SRC_IR, 338, 0, false},
  };
  for (const Case &c : cases) {
    FuncCmdMsg m{};
    m.source = c.source;
    m.param[0] = c.p0;
    EXPECT_EQ(PtLink_Awaited(m, c.code), c.wait) << int(c.source) << " " << c.code;
  }
}

using PtLink = PtLinkFixture;

// The forwarded code is SendPTCmd's argument, not the slot's func_id. The request carries a
// non-zero tag in unused10, and pt_busy stays 1 until the matching acknowledgement arrives.
TEST_F(PtLink, AwaitedRequestIsTaggedAndOnlyItsOwnAcknowledgementEndsTheWait) {
  CmdSlot *slot = Slot();
  slot->cmd.func_id = 163;
  slot->cmd.param[0] = 0x18;
  std::thread peer([&] {
    FuncCmdMsg req;
    ASSERT_TRUE(Request(&req));
    EXPECT_EQ(req.func_id, 127);
    EXPECT_EQ(req.param[0], 0x18);
    EXPECT_NE(req.unused10, 0);
    EXPECT_EQ(slot->pt_busy, 1);
    Ack(0);                                        // untagged (an infrared request's)
    Ack(static_cast<uint16_t>(req.unused10 + 1));  // someone else's
    Ack(req.unused10);
  });
  EXPECT_EQ(SendPTCmd(slot, 127), 1);
  peer.join();
  EXPECT_EQ(slot->pt_busy, 0);
  FuncAckMsg left;
  // The untagged and foreign acknowledgements were consumed by the wait, not left in the queue.
  EXPECT_EQ(OrvaneMsgGet_NonBlocking(MSGKEY_PT, MSGTYPE_PT_ACK, &left, MSGSIZE_PT_ACK), 0);
}

// A code that is not awaited is sent with tag 0, and SendPTCmd returns 1 at once.
TEST_F(PtLink, ContinuousMovesDoNotWait) {
  CmdSlot *slot = Slot();
  EXPECT_EQ(SendPTCmd(slot, 120), 1);
  FuncCmdMsg req;
  ASSERT_TRUE(Request(&req, 0));
  EXPECT_EQ(req.func_id, 120);
  EXPECT_EQ(req.unused10, 0);
}

TEST_F(PtLink, SilentPeerEndsNotExecutableAndALateAnswerReachesNobody) {
  // Each sleep of the link advances the fake clock by ten seconds, so the wait passes
  // PT_ACK_BOUND_MS after a few rounds instead of in real time.
  PtLink_SetClock(FakeNow, FakeSleep);
  CmdSlot *slot = Slot();
  HandlerResetCompletion(slot);
  EXPECT_EQ(SendPTCmd(slot, 127), 0);
  EXPECT_EQ(HandlerCompletion(slot), REPLY_NOT_EXECUTABLE);
  EXPECT_GE(gFakeNow, PT_ACK_BOUND_MS);
  FuncCmdMsg first;
  ASSERT_TRUE(Request(&first, 0));
  // The late acknowledgement of the first request must not end the wait of the next one.
  Ack(first.unused10);
  HandlerResetCompletion(slot);
  EXPECT_EQ(SendPTCmd(slot, 128), 0);
  EXPECT_EQ(HandlerCompletion(slot), REPLY_NOT_EXECUTABLE);
  // Later commands are still served.
  PtLink_SetClock(nullptr, nullptr);
  std::thread peer([&] {
    FuncCmdMsg req;
    // The timed-out 128 is still queued, so the peer skips it and acknowledges 129.
    ASSERT_TRUE(Request(&req));  // the 128 sent above
    ASSERT_TRUE(Request(&req));
    Ack(req.unused10);
  });
  HandlerResetCompletion(slot);
  EXPECT_EQ(SendPTCmd(slot, 129), 1);
  EXPECT_EQ(HandlerCompletion(slot), REPLY_COMPLETION);
  peer.join();
}

TEST_F(PtLink, InquiryAnswerOrZerosWhenSilent) {
  FuncCmdMsg inq{};
  inq.source = SRC_VISCA_IP;
  inq.kind = KIND_INQUIRY;
  inq.func_id = 64;
  std::thread peer([&] {
    FuncCmdMsg req;
    ASSERT_TRUE(Request(&req));
    FuncAckMsg a{};
    a.inq_id = 64;
    a.reply_len = 3;
    a.answer[0] = 0x11;  // a stale answer first
    // The tag differs from the request's, so the inquiry ignores this answer and keeps waiting.
    PtSetTag(&a, static_cast<uint16_t>(req.unused10 + 7));
    OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_INQ, &a, MSGSIZE_PT_ACK);
    a.answer[0] = 0x90;
    a.answer[1] = 0x50;
    a.answer[2] = 0xFF;
    PtSetTag(&a, req.unused10);
    OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_INQ, &a, MSGSIZE_PT_ACK);
  });
  FuncAckMsg reply{};
  EXPECT_EQ(Inquiry_PT(&inq, &reply), 1);
  peer.join();
  EXPECT_EQ(reply.reply_len, 3);
  EXPECT_EQ(reply.answer[0], 0x90);
  // The tag is cleared from the reply handed back.
  EXPECT_EQ(PtTagOf(reply), 0);
  // Silent: a zero answer after the bound.
  PtLink_SetClock(FakeNow, FakeSleep);
  // The reply is filled with 0xAA so the zeros checked below must come from the inquiry itself.
  memset(&reply, 0xAA, sizeof reply);
  EXPECT_EQ(Inquiry_PT(&inq, &reply), 1);
  EXPECT_EQ(reply.reply_len, 0);
  EXPECT_EQ(reply.answer[0], 0);
}

TEST_F(PtLink, ReadinessWaitEndsOnTheBitOrRecordsErrorFour) {
  PtLink_SetClock(FakeNow, FakeSleep);
  SysInfo()->pt_bits = SYSINFO_PT_READY;
  uint64_t t0 = gFakeNow;
  // With the ready bit set, the wait returns without sleeping.
  wait_PT_ready();
  EXPECT_EQ(gFakeNow, t0);
  SysInfo()->pt_bits = 0;
  wait_PT_ready();
  // Without the bit, it sleeps PT_READY_ROUNDS times and then records 1 in err_session at
  // PT_NOT_READY_ERROR.
  EXPECT_EQ(gFakeNow - t0, uint64_t{PT_READY_ROUNDS} * kFakeStepMs);  // 60 rounds
  EXPECT_EQ(SysInfo()->err_session[PT_NOT_READY_ERROR], 1);
}

}  // namespace
}  // namespace pt_test
