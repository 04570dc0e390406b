// Acceptance through the control queue: sockets per source, the infrared and Pelco-D socket
// rules, the tasks serving their own slots, refusals, mode columns and not-ready drops.
#include <set>
#include <string>

#include "dispatch.h"
#include "dispatch_harness.h"
#include "runtime/msgq.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace disp {
namespace {

constexpr uint16_t kTiltUp = 17;
constexpr uint16_t kPanLeft = 19;
constexpr uint16_t kPanTiltReset = 16;
constexpr uint16_t kPanTiltStop = 162;
constexpr uint16_t kPelcoStop = 238;
constexpr uint16_t kPelcoStandard = 239;
constexpr uint16_t kAeMode = 86;  // accepts in the normal and the menu column, locks everything

using DispatchAccept = DispatchTest;

void expect_reply(long type, uint8_t socket, uint8_t code, const char *what) {
  FuncAckMsg ack;
  ASSERT_TRUE(Recv(type, &ack)) << what;
  EXPECT_EQ(ack.socket, socket) << what;
  EXPECT_EQ(ack.reply, code) << what;
}

// Two moves from the serial port run side by side in sockets 1 and 2 (a move allows another
// move); a third finds no socket.
TEST_F(DispatchAccept, SerialSocketsThenBufferFull) {
  const long type = ReplyType(SRC_SERIAL_VISCA);
  Send(Cmd(SRC_SERIAL_VISCA, kTiltUp, kBlock, 1));
  expect_reply(type, 0, REPLY_ACK, "first");
  Send(Cmd(SRC_SERIAL_VISCA, kTiltUp, kBlock, 2));
  expect_reply(type, 1, REPLY_ACK, "second");
  Send(Cmd(SRC_SERIAL_VISCA, 18, kBlock, 3));
  expect_reply(type, 2, REPLY_BUFFER_FULL, "third");

  HandlerEvent first, second;
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kTiltUp, &first, 0));
  EXPECT_EQ(first.task, "UART_socket1");
  OpenGate(1);
  expect_reply(type, 0, REPLY_COMPLETION, "first completion");
  // The same handler waits for the running instance: the second starts after the first ended.
  ASSERT_TRUE(WaitEnded(SRC_SERIAL_VISCA, kTiltUp, &first, 0));
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kTiltUp, &second, 1));
  EXPECT_EQ(second.task, "UART_socket2");
  EXPECT_GT(second.order_start, first.order_end);
  OpenGate(2);
  expect_reply(type, 1, REPLY_COMPLETION, "second completion");
  EXPECT_EQ(Events().size(), 2u);
}

// Each of the fifteen tasks runs exactly the commands of its own slot: the first command of a
// source blocks in socket 1, the second goes to socket 2.
TEST_F(DispatchAccept, EveryTaskServesItsOwnSlot) {
  struct Case {
    uint8_t source;
    const char *task1;
    const char *task2;  // nullptr: the source has one socket
  };
  const Case cases[] = {
      {SRC_IR, "Ir_socket1", "Ir_socket2"},
      {SRC_SERIAL_VISCA, "UART_socket1", "UART_socket2"},
      {SRC_VISCA_IP, "VISCA_IP_soc1", "VISCA_IP_soc2"},
      {SRC_NETWORK, "NET_socket1", "NET_socket2"},
      {SRC_OSD, "OSD_socket1", nullptr},
      {SRC_ONVIF, "ONVIF_socket1", "ONVIF_socket2"},
      {SRC_UVC, "UVC_socket1", "UVC_socket2"},
      {SRC_SYSTEM, "SYS_socket1", "SYS_socket2"},
  };
  uint8_t gate = 10;
  for (const Case &c : cases) {
    FuncCmdMsg first = Cmd(c.source, kTiltUp, kBlock, gate);
    FuncCmdMsg second = Cmd(c.source, 18, kReturn);
    second.ir_socket = 1;  // the remote names socket 2 itself
    Send(first);
    HandlerEvent ev;
    ASSERT_TRUE(WaitStarted(c.source, kTiltUp, &ev)) << int(c.source);
    EXPECT_EQ(ev.task, c.task1) << int(c.source);
    EXPECT_EQ(ev.socket, 0) << int(c.source);
    if (c.task2 != nullptr) {
      Send(second);
      ASSERT_TRUE(WaitEnded(c.source, 18, &ev)) << int(c.source);
      EXPECT_EQ(ev.task, c.task2) << int(c.source);
      EXPECT_EQ(ev.socket, 1) << int(c.source);
    }
    OpenGate(gate++);
    ASSERT_TRUE(WaitEnded(c.source, kTiltUp, nullptr)) << int(c.source);
  }
  // Fifteen slots, fifteen distinct tasks.
  std::set<std::string> tasks;
  for (const HandlerEvent &ev : Events()) tasks.insert(ev.task);
  EXPECT_EQ(tasks.size(), 15u);
}

// The remote's stop with selector 0 goes to socket 2 and runs while a move holds socket 1.
TEST_F(DispatchAccept, InfraredStopGoesToSocket2) {
  FuncCmdMsg move = Cmd(SRC_IR, kPanLeft, kBlock, 1);
  move.ir_socket = 0;
  Send(move);
  ASSERT_TRUE(WaitStarted(SRC_IR, kPanLeft, nullptr));
  FuncCmdMsg stop = Cmd(SRC_IR, kPanTiltStop);
  stop.ir_socket = 0;
  Send(stop);
  HandlerEvent ev;
  ASSERT_TRUE(WaitEnded(SRC_IR, kPanTiltStop, &ev));
  EXPECT_EQ(ev.task, "Ir_socket2");
  HandlerEvent move_ev;
  ASSERT_TRUE(WaitStarted(SRC_IR, kPanLeft, &move_ev));
  EXPECT_FALSE(move_ev.ended) << "the stop waited for the move";
  OpenGate(1);
}

// A selector other than 0 or 1 would index past the slot table: refused, nothing runs; the
// next command of the remote runs normally.
TEST_F(DispatchAccept, InfraredBadSelectorRefused) {
  FuncCmdMsg bad = Cmd(SRC_IR, kTiltUp);
  bad.ir_socket = 2;
  Send(bad);
  FuncCmdMsg good = Cmd(SRC_IR, 18);
  good.ir_socket = 1;
  Send(good);
  ASSERT_TRUE(WaitEnded(SRC_IR, 18, nullptr));
  for (const HandlerEvent &ev : Events()) EXPECT_NE(ev.func_id, kTiltUp);
}

// A Pelco-D stop while a Pelco-D command runs in serial socket 1 is locked by it, yet goes into
// socket 2 and runs at once; with socket 2 busy it finds no socket. Other locked functions are
// refused as not executable.
TEST_F(DispatchAccept, PelcoStopRule) {
  const long type = ReplyType(SRC_SERIAL_VISCA);
  Send(Cmd(SRC_SERIAL_VISCA, kPelcoStandard, kBlock, 1));
  expect_reply(type, 0, REPLY_ACK, "standard");
  ASSERT_EQ(LockCounter(kPelcoStop), 1);
  Send(Cmd(SRC_SERIAL_VISCA, kPanTiltReset));
  // Refused in the socket it would have taken.
  expect_reply(type, 1, REPLY_NOT_EXECUTABLE, "locked reset");
  Send(Cmd(SRC_SERIAL_VISCA, kPelcoStop, kBlock, 2));
  expect_reply(type, 1, REPLY_ACK, "stop");
  HandlerEvent ev;
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_VISCA, kPelcoStop, &ev));
  EXPECT_EQ(ev.task, "UART_socket2");
  Send(Cmd(SRC_SERIAL_VISCA, kPelcoStop));
  expect_reply(type, 2, REPLY_BUFFER_FULL, "second stop");
  OpenGate(2);
  expect_reply(type, 1, REPLY_COMPLETION, "stop completion");
  OpenGate(1);
  expect_reply(type, 0, REPLY_COMPLETION, "standard completion");
}

// The same stop from the serial port without replies (source 7): it runs on socket 2 as well.
TEST_F(DispatchAccept, PelcoStopFromSilentSerialSource) {
  Send(Cmd(SRC_SERIAL_NOREPLY, kPelcoStandard, kBlock, 1));
  ASSERT_TRUE(WaitStarted(SRC_SERIAL_NOREPLY, kPelcoStandard, nullptr));
  Send(Cmd(SRC_SERIAL_NOREPLY, kPelcoStop));
  HandlerEvent ev;
  ASSERT_TRUE(WaitEnded(SRC_SERIAL_NOREPLY, kPelcoStop, &ev));
  EXPECT_EQ(ev.task, "UART_socket2");
  OpenGate(1);
}

// A record of the command type with the wrong size is consumed and dropped; the main loop goes
// on with the next one.
TEST_F(DispatchAccept, WrongSizedRecordDropped) {
  uint8_t short_record[MSGSIZE_FUNC_ACK] = {SRC_VISCA_IP, KIND_COMMAND};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, short_record, sizeof short_record), 1);
  Send(Cmd(SRC_VISCA_IP, kAeMode));
  expect_reply(ReplyType(SRC_VISCA_IP), 0, REPLY_ACK, "next record");
  expect_reply(ReplyType(SRC_VISCA_IP), 0, REPLY_COMPLETION, "next record");
}

// Refusals: each leaves no slot and no lock behind (checked after every test).
TEST_F(DispatchAccept, Refusals) {
  struct Case {
    const char *what;
    uint16_t func_id;
    Behaviour behaviour;
    uint8_t power, menu;
    uint8_t code;
  };
  const Case cases[] = {
      {"id above 440", 441, kReturn, 1, 0, REPLY_NOT_EXECUTABLE},
      {"id 0xFFFF", 0xFFFF, kReturn, 1, 0, REPLY_NOT_EXECUTABLE},
      {"empty row", 0, kReturn, 1, 0, REPLY_NOT_EXECUTABLE},
      {"handler refuses", kAeMode, kRefuseNotExec, 1, 0, REPLY_NOT_EXECUTABLE},
      {"syntax error", kAeMode, kRefuseSyntax, 1, 0, REPLY_SYNTAX_ERROR},
      {"standby", kTiltUp, kReturn, 0, 0, REPLY_NOT_EXECUTABLE},
      {"menu column empty", 21, kReturn, 1, 2, REPLY_NOT_EXECUTABLE},
  };
  const long type = ReplyType(SRC_VISCA_IP);
  for (const Case &c : cases) {
    SysInfoSet(SYSINFO_OFF(power), c.power);
    SysInfoSet(SYSINFO_OFF(menu_state), c.menu);
    FuncCmdMsg rec = Cmd(SRC_VISCA_IP, c.func_id, c.behaviour);
    rec.seq = 0x01020304;
    Send(rec);
    FuncAckMsg ack;
    ASSERT_TRUE(Recv(type, &ack)) << c.what;
    EXPECT_EQ(ack.reply, c.code) << c.what;
    EXPECT_EQ(ack.seq, 0x01020304u) << c.what;
    EXPECT_EQ(SlotGet(&TableIPMSg[0], SLOT_BUSY), 0) << c.what;
  }
  EXPECT_TRUE(Events().empty());
}

// The mode column picks the handler: standby runs only the all-mode handlers, the open menu
// runs the menu handlers.
TEST_F(DispatchAccept, ModeColumns) {
  struct Case {
    uint8_t power, menu;
    uint16_t func_id;
    const char *handler;
  };
  const Case cases[] = {
      {0, 0, 1, "vFunTb_PowerOnOff"}, {0, 2, 1, "vFunTb_PowerOnOff"}, {1, 0, kTiltUp, "TiltUp"},
      {1, 2, kTiltUp, "vOSD_UpCtrl"}, {1, 3, kTiltUp, "TiltUp"},      {1, 2, 241, "vOSD_Menu"},
  };
  for (const Case &c : cases) {
    ClearEvents();
    SysInfoSet(SYSINFO_OFF(power), c.power);
    SysInfoSet(SYSINFO_OFF(menu_state), c.menu);
    // From the menu itself, so that no menu refresh is requested.
    Send(Cmd(SRC_OSD, c.func_id));
    expect_reply(ReplyType(SRC_OSD), 0, REPLY_ACK, c.handler);
    expect_reply(ReplyType(SRC_OSD), 0, REPLY_COMPLETION, c.handler);
    HandlerEvent ev;
    ASSERT_TRUE(WaitEnded(SRC_OSD, c.func_id, &ev));
    EXPECT_EQ(ev.handler, HandlerIndex(c.handler)) << c.handler;
  }
}

// Records that arrive while the system is not ready are dropped without a reply. An inquiry
// behind them shows when the main thread has read them: inquiries are served either way.
TEST_F(DispatchAccept, DroppedWhileNotReady) {
  SysInfoSet(SYSINFO_OFF(system_ready), 0);
  FuncCmdMsg early = Cmd(SRC_VISCA_IP, kAeMode);
  early.seq = 1;
  Send(early);
  FuncCmdMsg cancel = Cmd(SRC_VISCA_IP, FUNC_CANCEL);
  cancel.param[0] = 1;
  cancel.seq = 2;
  Send(cancel);
  FuncCmdMsg clear = Cmd(SRC_VISCA_IP, FUNC_CLEAR_ALL);
  Send(clear);
  FuncCmdMsg inquiry = Cmd(SRC_VISCA_IP, 1);
  inquiry.kind = KIND_INQUIRY;
  Send(inquiry);
  ASSERT_TRUE(WaitInquiry(SRC_VISCA_IP, 1));
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  std::vector<FuncAckMsg> before = DrainUntilMarker(SRC_VISCA_IP);
  EXPECT_TRUE(before.empty()) << before.size() << " replies to records sent before ready";
  EXPECT_EQ(Events().size(), 1u) << "only the marker ran";
  CmdSlot req;
  EXPECT_FALSE(RecvCmRequest(&req, 0)) << "the dropped clear-all reached the camera module";
}

}  // namespace
}  // namespace disp
