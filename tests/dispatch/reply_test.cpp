// The reply rules per source, through the control queue.
#include <string.h>

#include "dispatch.h"
#include "dispatch_harness.h"
#include "slot_access.h"

namespace disp {
namespace {

using DispatchReplies = DispatchTest;

// Marks a reply that must not come: the case neither receives nor checks it, and the marker drain
// at the end of the case shows that none arrived.
constexpr int kNone = -1;

// Each case sends one command with the default kReturn behaviour to socket 0 of its source. It
// then checks the acknowledgement, waits for the handler to end, checks the completion and, except
// for the system source, drains up to a marker so that any reply not listed makes the case fail.
TEST_F(DispatchReplies, PerSourceAndFunction) {
  struct Case {
    const char *what;
    uint8_t source;
    uint16_t func_id;
    uint8_t p0, p1;
    int ack;                   // code of the acknowledgement, or kNone
    int completion;            // code of the completion, or kNone
    // For example, "debug 256" expects 255 in byte 1 of its not-executable completion instead of
    // the kind the record was sent with.
    uint8_t completion_byte1;  // byte 1 of the completion (0: as sent)
  };
  const Case cases[] = {
      {"serial", SRC_SERIAL_VISCA, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"IP", SRC_VISCA_IP, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"network", SRC_NETWORK, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"menu", SRC_OSD, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"ONVIF", SRC_ONVIF, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"UVC", SRC_UVC, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"system", SRC_SYSTEM, 86, 0, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"silent serial", SRC_SERIAL_NOREPLY, 86, 0, 0, kNone, kNone, 0},
      {"silent UVC", SRC_UVC_NOREPLY, 86, 0, 0, kNone, kNone, 0},
      {"web NDI reset 3", SRC_NETWORK, 329, 3, 0, kNone, kNone, 0},
      {"web NDI reset 1", SRC_NETWORK, 329, 1, 0, REPLY_ACK, REPLY_COMPLETION, 0},
      {"menu input resolution", SRC_OSD, 137, 0, 0, kNone, kNone, 0},
      {"UVC stop", SRC_UVC, 440, 0, 0, REPLY_ACK, kNone, 0},
      {"UVC zoom direct", SRC_UVC, 61, 0, 0, REPLY_ACK, kNone, 0},
      {"UVC power", SRC_UVC, 209, 0, 0, REPLY_ACK, kNone, 0},
      {"serial AES", SRC_SERIAL_VISCA, 274, 0, 0, REPLY_NONE, REPLY_NONE, 0},
      {"IP AES", SRC_VISCA_IP, 274, 0, 0, REPLY_ACK, REPLY_NONE, 0},
      {"debug 256", SRC_SERIAL_VISCA, 233, 0x00, 0x01, REPLY_ACK, REPLY_NOT_EXECUTABLE, 255},
      {"debug 1", SRC_SERIAL_VISCA, 233, 0x01, 0x00, REPLY_ACK, REPLY_COMPLETION, 0},
  };
  for (const Case &c : cases) {
    // FuncId 86 recurs for many sources and WaitEnded looks for the first matching event, so
    // events of earlier cases must not remain.
    ClearEvents();
    FuncCmdMsg rec = Cmd(c.source, c.func_id);
    rec.param[0] = c.p0;
    rec.param[1] = c.p1;
    Send(rec);
    const long type = ReplyType(c.source);
    FuncAckMsg ack;
    if (c.ack != kNone) {
      ASSERT_TRUE(Recv(type, &ack)) << c.what;
      EXPECT_EQ(ack.reply, c.ack) << c.what;
      EXPECT_EQ(ack.source, c.source) << c.what;
      EXPECT_EQ(ack.kind, rec.kind) << c.what;
      EXPECT_EQ(ack.socket, 0) << c.what;
    }
    // For the silent cases this is the only evidence that the command ran at all.
    ASSERT_TRUE(WaitEnded(c.source, c.func_id, nullptr)) << c.what;
    if (c.completion != kNone) {
      ASSERT_TRUE(Recv(type, &ack)) << c.what;
      EXPECT_EQ(ack.reply, c.completion) << c.what;
      EXPECT_EQ(ack.kind, c.completion_byte1 != 0 ? c.completion_byte1 : rec.kind) << c.what;
    }
    int count = 0;
    CmdSlot *slots = Dispatch_SourceSlots(c.source, &count);
    // The socket must be free before the marker or the next case is sent into it.
    ASSERT_TRUE(WaitSlotByte(&slots[0], SLOT_BUSY, 0)) << c.what;
    // The system source gets no marker drain, so a stray reply to it goes unnoticed here.
    if (c.source != SRC_SYSTEM) {
      std::vector<FuncAckMsg> extra = DrainUntilMarker(c.source);
      EXPECT_TRUE(extra.empty()) << c.what << ": " << extra.size()
                                 << " unexpected replies, first code "
                                 << (extra.empty() ? 0 : int(extra[0].reply));
    }
  }
}

// A handler that could not carry out its function fails its completion; the socket's next
// command completes normally again.
TEST_F(DispatchReplies, FailedCompletionThenNormal) {
  // Both records use socket 0 of the same source in turn, so the normal one runs only after the
  // failing one has freed the socket.
  const long type = ReplyType(SRC_VISCA_IP);
  const FuncCmdMsg failing = Cmd(SRC_VISCA_IP, 86, kFailCompletion);
  const FuncCmdMsg normal = Cmd(SRC_VISCA_IP, 86, kReturn);
  for (const FuncCmdMsg &rec : {failing, normal}) {
    const bool fails = rec.param[kParamBehaviour] == kFailCompletion;
    ClearEvents();
    Send(rec);
    FuncAckMsg ack;
    ASSERT_TRUE(Recv(type, &ack));
    // The acceptance phase accepts kFailCompletion, so even the failing record is acknowledged;
    // only its completion differs.
    EXPECT_EQ(ack.reply, REPLY_ACK);
    ASSERT_TRUE(Recv(type, &ack));
    EXPECT_EQ(ack.reply, fails ? REPLY_NOT_EXECUTABLE : REPLY_COMPLETION);
    EXPECT_EQ(ack.socket, 0);
    int count = 0;
    CmdSlot *slots = Dispatch_SourceSlots(SRC_VISCA_IP, &count);
    ASSERT_TRUE(WaitSlotByte(&slots[0], SLOT_BUSY, 0));
  }
}

}  // namespace
}  // namespace disp
