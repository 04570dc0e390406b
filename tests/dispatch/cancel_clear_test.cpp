// Cancel (31) and clear-all (30) through the control queue, with the test playing the
// camera-module bridge.
#include <string.h>

#include <set>
#include <vector>

#include "dispatch.h"
#include "dispatch_harness.h"
#include "runtime/msgq.h"
#include "slot_access.h"
#include "state_wait.h"
#include "sysinfo_access.h"

namespace disp {
namespace {

constexpr uint16_t kAeMode = 86;
// 61, 62 and 66 allow each other and have handlers of their own.
constexpr uint16_t kZoomDirect = 61;
constexpr uint16_t kZoomSpeedDirect = 62;
constexpr uint16_t kFocusDirect = 66;
constexpr uint8_t kClient[16] = {2, 0, 0xCE, 0x9D, 198, 18, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};

using DispatchCancel = DispatchTest;

FuncCmdMsg cancel_of(uint8_t source, uint8_t socket, uint32_t seq = 0) {
  FuncCmdMsg rec = Cmd(source, FUNC_CANCEL);
  rec.param[0] = socket;
  rec.seq = seq;
  memcpy(rec.client, kClient, sizeof kClient);
  return rec;
}

// Receives n replies of a type; the order of replies sent by different threads is not fixed.
std::vector<FuncAckMsg> recv_n(long type, int n) {
  std::vector<FuncAckMsg> got;
  FuncAckMsg ack;
  for (int i = 0; i < n; ++i) {
    if (!Recv(type, &ack)) {
      ADD_FAILURE() << "reply " << i + 1 << " of " << n << " missing";
      break;
    }
    got.push_back(ack);
  }
  return got;
}

FuncAckMsg by_seq(const std::vector<FuncAckMsg> &got, uint32_t seq) {
  for (const FuncAckMsg &ack : got) {
    if (ack.seq == seq) return ack;
  }
  ADD_FAILURE() << "no reply with sequence number " << seq;
  FuncAckMsg none;
  memset(&none, 0, sizeof none);
  return none;
}

std::multiset<uint8_t> codes(const std::vector<FuncAckMsg> &got) {
  std::multiset<uint8_t> c;
  for (const FuncAckMsg &ack : got) c.insert(ack.reply);
  return c;
}

FuncAckMsg recv_or_fail(long type, const char *what) {
  FuncAckMsg ack;
  memset(&ack, 0, sizeof ack);
  EXPECT_TRUE(Recv(type, &ack)) << what;
  return ack;
}

TEST_F(DispatchCancel, EmptySocketBadSocketAndForeignSource) {
  struct Case {
    uint8_t source;
    uint8_t socket_param;
    uint8_t reply_socket;
    uint8_t code;
  };
  const Case cases[] = {
      {SRC_VISCA_IP, 1, 0, REPLY_NO_SOCKET},     {SRC_VISCA_IP, 2, 1, REPLY_NO_SOCKET},
      {SRC_SERIAL_VISCA, 2, 1, REPLY_NO_SOCKET}, {SRC_VISCA_IP, 0, 0, REPLY_SYNTAX_ERROR},
      {SRC_VISCA_IP, 3, 0, REPLY_SYNTAX_ERROR},  {SRC_NETWORK, 1, 0, REPLY_NOT_EXECUTABLE},
      {SRC_UVC, 2, 1, REPLY_NOT_EXECUTABLE},
  };
  for (const Case &c : cases) {
    Send(cancel_of(c.source, c.socket_param, 900 + c.socket_param));
    FuncAckMsg ack = recv_or_fail(ReplyType(c.source), "cancel");
    EXPECT_EQ(ack.reply, c.code) << int(c.source) << "/" << int(c.socket_param);
    EXPECT_EQ(ack.socket, c.reply_socket) << int(c.source) << "/" << int(c.socket_param);
    if (c.source == SRC_VISCA_IP) {
      EXPECT_EQ(ack.seq, 900u + c.socket_param);
      EXPECT_EQ(memcmp(ack.client, kClient, sizeof kClient), 0);
    }
  }
}

// The first cancel of a running command is taken (255, nothing to send), a second one before
// the handler returned is refused (8); the command then completes as cancelled (6).
TEST_F(DispatchCancel, SecondCancelRefusedThenCancelledCompletion) {
  const long type = ReplyType(SRC_VISCA_IP);
  FuncCmdMsg cmd = Cmd(SRC_VISCA_IP, kAeMode, kBlock, 1);
  cmd.seq = 41;
  memcpy(cmd.client, kClient, sizeof kClient);
  Send(cmd);
  EXPECT_EQ(recv_or_fail(type, "ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAeMode, nullptr));
  Send(cancel_of(SRC_VISCA_IP, 1, 42));
  FuncAckMsg first = recv_or_fail(type, "first cancel");
  EXPECT_EQ(first.reply, REPLY_NONE);
  EXPECT_EQ(first.seq, 42u);
  Send(cancel_of(SRC_VISCA_IP, 1, 43));
  FuncAckMsg second = recv_or_fail(type, "second cancel");
  EXPECT_EQ(second.reply, REPLY_NOT_EXECUTABLE);
  EXPECT_EQ(second.seq, 43u);
  OpenGate(1);
  FuncAckMsg done = recv_or_fail(type, "completion");
  EXPECT_EQ(done.reply, REPLY_CANCELED);
  EXPECT_EQ(done.socket, 0);
  EXPECT_EQ(done.seq, 41u);
  EXPECT_EQ(memcmp(done.client, kClient, sizeof kClient), 0);
}

// Power (45) in socket 1 cannot be cancelled: refused, and it completes normally.
TEST_F(DispatchCancel, PowerInSocket1IsNotCancelled) {
  const long type = ReplyType(SRC_VISCA_IP);
  Send(Cmd(SRC_VISCA_IP, 45, kBlock, 1));
  EXPECT_EQ(recv_or_fail(type, "ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, 45, nullptr));
  Send(cancel_of(SRC_VISCA_IP, 1));
  FuncAckMsg refused = recv_or_fail(type, "cancel");
  EXPECT_EQ(refused.reply, REPLY_NOT_EXECUTABLE);
  EXPECT_EQ(SlotGet(&TableIPMSg[0], SLOT_CANCEL), 0);
  OpenGate(1);
  EXPECT_EQ(recv_or_fail(type, "completion").reply, REPLY_COMPLETION);
}

// A cancel of socket 1 over IP while its handler waits for the camera module, whose command
// sits in module buffer 2: the bridge is asked to cancel buffer 2 (34), the handler wakes and
// the client gets code 6 with its own sequence number and address.
TEST_F(DispatchCancel, CancelWhileWaitingOnCameraModule) {
  const long type = ReplyType(SRC_VISCA_IP);
  FuncCmdMsg cmd = Cmd(SRC_VISCA_IP, kAeMode, kWaitCm);
  cmd.seq = 0xA1B2C3D4;
  memcpy(cmd.client, kClient, sizeof kClient);
  Send(cmd);
  EXPECT_EQ(recv_or_fail(type, "ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAeMode, nullptr));
  SendCmReport(SRC_VISCA_IP, 0, 2, CM_REPORT_KIND_BUFFER);
  ASSERT_TRUE(WaitSlotByte(&TableIPMSg[0], SLOT_CM_STATE, 2));

  Send(cancel_of(SRC_VISCA_IP, 1, 7));
  CmdSlot req;
  ASSERT_TRUE(RecvCmRequest(&req));
  EXPECT_EQ(req.socket, CM_REPORT_INQUIRY_SOCKET);
  EXPECT_EQ(req.cmd.link_cmd, CM_LINK_CANCEL);
  EXPECT_EQ(req.cmd.param[0], 34);

  std::vector<FuncAckMsg> got = recv_n(type, 2);
  EXPECT_EQ(by_seq(got, 7).reply, REPLY_NONE);
  FuncAckMsg done = by_seq(got, 0xA1B2C3D4);
  EXPECT_EQ(done.reply, REPLY_CANCELED);
  EXPECT_EQ(done.seq, 0xA1B2C3D4u);
  EXPECT_EQ(memcmp(done.client, kClient, sizeof kClient), 0);
  HandlerEvent ev;
  ASSERT_TRUE(WaitEnded(SRC_VISCA_IP, kAeMode, &ev));
  EXPECT_EQ(ev.wait_result, STATE_WAIT_CANCELED);
  // The module-buffer state is cleared with the slot.
  EXPECT_EQ(SlotGet(&TableIPMSg[0], SLOT_CM_STATE), 0);
}

// Buffer 1 gives cancel code 33; a pan/tilt command in progress gets the stop request bit; a
// pending digital-zoom request is withdrawn.
TEST_F(DispatchCancel, CancelSideEffects) {
  const long type = ReplyType(SRC_SERIAL_VISCA);
  Send(Cmd(SRC_SERIAL_VISCA, kAeMode, kWaitCm));
  EXPECT_EQ(recv_or_fail(type, "ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kAeMode, nullptr));
  SendCmReport(SRC_SERIAL_VISCA, 0, 1, CM_REPORT_KIND_BUFFER);
  ASSERT_TRUE(WaitSlotByte(&TableUartMSg[0], SLOT_CM_STATE, 1));
  SlotSet(&TableUartMSg[0], SLOT_PT_BUSY, 1);  // as the pan/tilt link marks it
  SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
  Send(cancel_of(SRC_SERIAL_VISCA, 1));
  EXPECT_EQ(codes(recv_n(type, 2)), (std::multiset<uint8_t>{REPLY_NONE, REPLY_CANCELED}));
  CmdSlot req;
  ASSERT_TRUE(RecvCmRequest(&req));
  EXPECT_EQ(req.cmd.param[0], 33);
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_STOP_REQ, SYSINFO_PT_STOP_REQ);
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(dzoom_pending)), 0);
}

// The cancel bit is shared by the sources: a serial handler waiting on the camera module in
// socket 1 wakes with the IP cancel of socket 1, sees that its own slot is not cancelled and
// goes on waiting until its own completion is reported.
TEST_F(DispatchCancel, CancelReachesOnlyItsOwnSocket) {
  Send(Cmd(SRC_SERIAL_VISCA, kZoomDirect, kWaitCm));
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_SERIAL_VISCA), "serial ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kZoomDirect, nullptr));
  Send(Cmd(SRC_VISCA_IP, kZoomSpeedDirect, kWaitCm));
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "IP ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kZoomSpeedDirect, nullptr));

  Send(cancel_of(SRC_VISCA_IP, 1));
  EXPECT_EQ(codes(recv_n(ReplyType(SRC_VISCA_IP), 2)),
            (std::multiset<uint8_t>{REPLY_NONE, REPLY_CANCELED}));
  HandlerEvent ip;
  ASSERT_TRUE(WaitEnded(SRC_VISCA_IP, kZoomSpeedDirect, &ip));
  EXPECT_EQ(ip.wait_result, STATE_WAIT_CANCELED);
  HandlerEvent serial;
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kZoomDirect, &serial));
  EXPECT_FALSE(serial.ended);
  EXPECT_EQ(SlotGet(&TableUartMSg[0], SLOT_BUSY), 1);

  SendCmReport(SRC_SERIAL_VISCA, 0, 0, CM_REPORT_KIND_COMPLETION);
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_SERIAL_VISCA), "serial completion").reply, REPLY_COMPLETION);
  ASSERT_TRUE(WaitEnded(SRC_SERIAL_VISCA, kZoomDirect, &serial));
  EXPECT_EQ(serial.wait_result, STATE_WAIT_DONE);
}

// Reports naming a socket other than 0, 1 or 127 are ignored; an inquiry answer is kept and
// signalled.
TEST_F(DispatchCancel, CameraModuleReports) {
  Send(Cmd(SRC_VISCA_IP, kAeMode, kWaitCm));
  FuncAckMsg ack = recv_or_fail(ReplyType(SRC_VISCA_IP), "ack");
  ASSERT_EQ(ack.reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAeMode, nullptr));
  SendCmReport(SRC_VISCA_IP, 2, 2, CM_REPORT_KIND_BUFFER);
  SendCmReport(SRC_VISCA_IP, 126, 0, CM_REPORT_KIND_COMPLETION);
  uint8_t answer[CM_REPORT_SIZE] = {};
  answer[0] = 0x90;
  answer[1] = 0x50;
  answer[4] = CM_REPORT_INQUIRY_SOCKET;
  answer[9] = 0xAB;
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CM_REPORT, 127 * 256 + 1, answer, CM_REPORT_SIZE), 1);
  ASSERT_EQ(OSFlagPend(&function_table_inquiry_hdl, 1, OS_FLAG_WAIT_ALL, kBoundMs), 1);
  uint8_t got[CM_REPORT_SIZE];
  CmInquiryAnswerGet(got);
  EXPECT_EQ(memcmp(got, answer, CM_REPORT_SIZE), 0);
  // The reports before the answer were read first and changed nothing.
  EXPECT_EQ(SlotGet(&TableIPMSg[0], SLOT_CM_STATE), 0);
  EXPECT_EQ(SlotGet(&TableIPMSg[1], SLOT_CM_STATE), 0);
  HandlerEvent ev;
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kAeMode, &ev));
  EXPECT_FALSE(ev.ended);
  SendCmReport(SRC_VISCA_IP, 0, 0, CM_REPORT_KIND_COMPLETION);
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "completion").reply, REPLY_COMPLETION);
}

using DispatchClearAll = DispatchTest;

// Clear-all, broadcast (4) and addressed (5): the bridge is told to clear, every running
// handler ends and its task sends 255 instead of a completion.
TEST_F(DispatchClearAll, EndsEveryRunningHandler) {
  struct Case {
    uint16_t address;
    uint8_t code;
    uint8_t gate;
  };
  for (const Case &c : {Case{VISCA_BROADCAST_ADDRESS, REPLY_CLEAR_BROADCAST, 5},
                        Case{1, REPLY_CLEAR_ADDRESSED, 6}}) {
    ClearEvents();
    SysInfoSet(SYSINFO_OFF(pt_bits), 0);
    FuncCmdMsg ip = Cmd(SRC_VISCA_IP, kZoomDirect, kWaitCm);
    ip.seq = 11;
    Send(ip);
    Send(Cmd(SRC_SERIAL_VISCA, kZoomSpeedDirect, kWaitCm));
    Send(Cmd(SRC_NETWORK, kFocusDirect, kBlock, c.gate));
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "ack").reply, REPLY_ACK);
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_SERIAL_VISCA), "ack").reply, REPLY_ACK);
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_NETWORK), "ack").reply, REPLY_ACK);
    ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, kZoomDirect, nullptr));
    ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kZoomSpeedDirect, nullptr));
    ASSERT_TRUE(WaitStarted(SRC_NETWORK, kFocusDirect, nullptr));

    FuncCmdMsg clear = Cmd(SRC_VISCA_IP, FUNC_CLEAR_ALL);
    clear.address = c.address;
    clear.seq = 99;
    Send(clear);
    std::vector<FuncAckMsg> got = recv_n(ReplyType(SRC_VISCA_IP), 2);
    FuncAckMsg ack = by_seq(got, 99);
    EXPECT_EQ(ack.reply, c.code);
    EXPECT_EQ(ack.socket, 0);
    EXPECT_EQ(by_seq(got, 11).reply, REPLY_NONE);
    CmdSlot req;
    ASSERT_TRUE(RecvCmRequest(&req));
    EXPECT_EQ(req.socket, CM_REPORT_INQUIRY_SOCKET);
    EXPECT_EQ(req.cmd.link_cmd, CM_LINK_CLEAR);
    EXPECT_EQ(SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_STOP_REQ, SYSINFO_PT_STOP_REQ);

    EXPECT_EQ(recv_or_fail(ReplyType(SRC_SERIAL_VISCA), "serial end").reply, REPLY_NONE);
    OpenGate(c.gate);
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_NETWORK), "network end").reply, REPLY_NONE);
    HandlerEvent ev;
    ASSERT_TRUE(WaitEnded(SRC_VISCA_IP, kZoomDirect, &ev));
    EXPECT_EQ(ev.wait_result, STATE_WAIT_CLEARED);
    // The next command of a cleared socket runs and completes normally.
    Send(Cmd(SRC_VISCA_IP, kAeMode));
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "next ack").reply, REPLY_ACK);
    EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "next completion").reply, REPLY_COMPLETION);
  }
}

// A clear-all during a preset recall asks the recall to stop.
TEST_F(DispatchClearAll, InterruptsPresetRecall) {
  SysInfoSet(SYSINFO_OFF(preset_recall), 1);
  SysInfoSet(SYSINFO_OFF(dzoom_pending), 1);
  FuncCmdMsg recall = Cmd(SRC_VISCA_IP, 26, kInterruptible, 1);
  recall.seq = 26;
  Send(recall);
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_VISCA_IP), "ack").reply, REPLY_ACK);
  ASSERT_TRUE(WaitStarted(SRC_VISCA_IP, 26, nullptr));
  Send(Cmd(SRC_NETWORK, FUNC_CLEAR_ALL));
  EXPECT_EQ(recv_or_fail(ReplyType(SRC_NETWORK), "clear-all").reply, REPLY_CLEAR_ADDRESSED);
  FuncAckMsg end = recv_or_fail(ReplyType(SRC_VISCA_IP), "recall end");
  EXPECT_EQ(end.reply, REPLY_NONE);
  EXPECT_EQ(end.seq, 26u);
  HandlerEvent ev;
  ASSERT_TRUE(WaitEnded(SRC_VISCA_IP, 26, &ev));
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(dzoom_pending)), 0);
}

}  // namespace
}  // namespace disp
