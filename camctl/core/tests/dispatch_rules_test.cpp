// The per-source tables of the dispatcher: reply rules, reply types, event and completion bits.
#include <gtest/gtest.h>
#include <string.h>

#include "dispatch.h"
#include "dispatch_reply.h"

namespace {

// Zeroes the whole record first, so the reply rules see only the source, the command kind, the
// function id and the first parameter, with no stale bytes in any other field.
FuncCmdMsg record(uint8_t source, uint16_t func_id, uint8_t param0 = 0) {
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = source;
  rec.kind = KIND_COMMAND;
  rec.func_id = func_id;
  rec.param[0] = param0;
  return rec;
}

// Acknowledge and completion are asked separately for each case. The IR source and the two
// no-reply sources get neither. Every other source gets both, except for the function ids listed
// further down.
TEST(ReplyRules, PerSourceAndFunction) {
  struct Case {
    uint8_t source;
    uint16_t func_id;
    uint8_t param0;
    bool ack;
    bool completion;
  };
  // The rule can depend on the first parameter as well as the source. For id 329 from the network
  // source, parameter 3 gives no reply and parameter 2 gives both. The same id with parameter 3
  // from VISCA over IP is still answered.
  const Case cases[] = {
      {SRC_IR, 19, 0, false, false},
      {SRC_SERIAL_VISCA, 19, 0, true, true},
      {SRC_VISCA_IP, 19, 0, true, true},
      {SRC_NETWORK, 19, 0, true, true},
      {SRC_OSD, 19, 0, true, true},
      {SRC_ONVIF, 19, 0, true, true},
      {SRC_SERIAL_NOREPLY, 19, 0, false, false},
      {SRC_UVC, 19, 0, true, true},
      {SRC_UVC_NOREPLY, 19, 0, false, false},
      {SRC_SYSTEM, 19, 0, true, true},
      // Network NDI reset with parameter 3, and the menu's input resolution: silent.
      {SRC_NETWORK, 329, 3, false, false},
      {SRC_NETWORK, 329, 2, true, true},
      {SRC_VISCA_IP, 329, 3, true, true},
      {SRC_OSD, 137, 0, false, false},
      {SRC_NETWORK, 137, 0, true, true},
      // UVC: acknowledged, never completed, for these.
      {SRC_UVC, 61, 0, true, false},
      {SRC_UVC, 62, 0, true, false},
      {SRC_UVC, 66, 0, true, false},
      {SRC_UVC, 133, 0, true, false},
      {SRC_UVC, 154, 0, true, false},
      {SRC_UVC, 158, 0, true, false},
      {SRC_UVC, 163, 0, true, false},
      {SRC_UVC, 164, 0, true, true},
      {SRC_UVC, 209, 0, true, false},
      {SRC_UVC, 345, 0, true, false},
      {SRC_UVC, 346, 0, true, false},
      {SRC_UVC, 357, 0, true, false},
      {SRC_UVC, 440, 0, true, false},
      {SRC_UVC, 153, 0, true, true},
      {SRC_SYSTEM, 440, 0, true, true},
  };
  // Every failure message prints the source and the id, because the table alone does not show
  // which case failed.
  for (const Case &c : cases) {
    FuncCmdMsg rec = record(c.source, c.func_id, c.param0);
    EXPECT_EQ(Dispatch_ReplyAllowed(rec, ReplyKind::kAcknowledge), c.ack)
        << "source " << int(c.source) << " id " << c.func_id;
    EXPECT_EQ(Dispatch_ReplyAllowed(rec, ReplyKind::kCompletion), c.completion)
        << "source " << int(c.source) << " id " << c.func_id;
  }
}

// The reply type is a fixed number for each replying source. SRC_SYSTEM instead passes its second
// argument through, so 77 gives 77. The raw source numbers 0, 1, 7, 9, 11 and 31 all give type 0.
TEST(ReplyRules, ReplyTypes) {
  EXPECT_EQ(Dispatch_ReplyType(SRC_SERIAL_VISCA, 1), 2);
  EXPECT_EQ(Dispatch_ReplyType(SRC_VISCA_IP, 1), 6);
  EXPECT_EQ(Dispatch_ReplyType(SRC_NETWORK, 1), 5);
  EXPECT_EQ(Dispatch_ReplyType(SRC_OSD, 1), 7);
  EXPECT_EQ(Dispatch_ReplyType(SRC_ONVIF, 1), 8);
  EXPECT_EQ(Dispatch_ReplyType(SRC_UVC, 1), 16);
  EXPECT_EQ(Dispatch_ReplyType(SRC_SYSTEM, 77), 77);
  for (uint8_t s : {0, 1, 7, 9, 11, 31}) EXPECT_EQ(Dispatch_ReplyType(s, 1), 0) << int(s);
}

// Event mask bits follow the socket order checked below. IR holds sockets 0 and 1 (mask 0x0003),
// OSD only socket 8 (0x0100), ONVIF sockets 9 and 10 (0x0600). Completion bits do not follow that
// order: ONVIF completes on bits 10 and 11. The no-reply UVC source shares UVC's mask but reports
// bit 0 for both slots. SRC_INTERNAL has no mask, completes on bit 31 and has no sockets.
TEST(DispatchTables, EventAndCompletionBits) {
  struct Case {
    uint8_t source;
    uint32_t event_mask;
    uint32_t done0, done1;
    int sockets;
  };
  const Case cases[] = {
      {SRC_IR, 0x0003, 1u << 0, 1u << 1, 2},
      {SRC_SERIAL_VISCA, 0x000C, 1u << 2, 1u << 3, 2},
      {SRC_SERIAL_NOREPLY, 0x000C, 1u << 2, 1u << 3, 2},
      {SRC_VISCA_IP, 0x0030, 1u << 4, 1u << 5, 2},
      {SRC_NETWORK, 0x00C0, 1u << 6, 1u << 7, 2},
      {SRC_OSD, 0x0100, 1u << 8, 1u << 9, 1},
      {SRC_ONVIF, 0x0600, 1u << 10, 1u << 11, 2},
      {SRC_UVC, 0x1800, 1u << 12, 1u << 13, 2},
      {SRC_UVC_NOREPLY, 0x1800, 1u << 0, 1u << 0, 2},
      {SRC_SYSTEM, 0x6000, 1u << 14, 1u << 15, 2},
      {SRC_INTERNAL, 0, 1u << 31, 1u << 31, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Dispatch_SourceEventMask(c.source), c.event_mask) << int(c.source);
    EXPECT_EQ(Dispatch_CompletionBit(c.source, 0), c.done0) << int(c.source);
    EXPECT_EQ(Dispatch_CompletionBit(c.source, 1), c.done1) << int(c.source);
    // Starting at -1 makes the check fail if Dispatch_SourceSlots leaves the count unwritten. This
    // matters even for SRC_INTERNAL, which must write 0.
    int count = -1;
    Dispatch_SourceSlots(c.source, &count);
    EXPECT_EQ(count, c.sockets) << int(c.source);
  }
  // Each no-reply source returns the same slot table as its replying counterpart, so both variants
  // feed the same slots.
  int n = 0;
  EXPECT_EQ(Dispatch_SourceSlots(SRC_SERIAL_VISCA, &n),
            Dispatch_SourceSlots(SRC_SERIAL_NOREPLY, &n));
  EXPECT_EQ(Dispatch_SourceSlots(SRC_UVC, &n), Dispatch_SourceSlots(SRC_UVC_NOREPLY, &n));
}

// Dispatch_InitSockets must run before pSocketArray and Orvane_Execute_Type hold these pointers.
// Entry k of both refers to the same slot, and the execute entry carries k as its bit number.
TEST(DispatchTables, SocketOrderAndTaskEntries) {
  Dispatch_InitSockets();
  CmdSlot *const expected[SOCKET_COUNT] = {
      &TableIrMSg[0],    &TableIrMSg[1],  &TableUartMSg[0], &TableUartMSg[1], &TableIPMSg[0],
      &TableIPMSg[1],    &TableNetMSg[0], &TableNetMSg[1],  &TableOsdMSg[0],  &TableONVIFMSg[0],
      &TableONVIFMSg[1], &TableUVCMSg[0], &TableUVCMSg[1],  &TableSysMSg[0],  &TableSysMSg[1],
  };
  for (int k = 0; k < SOCKET_COUNT; ++k) {
    EXPECT_EQ(pSocketArray[k], expected[k]) << k;
    EXPECT_EQ(Orvane_Execute_Type[k].slot, expected[k]) << k;
    EXPECT_EQ(Orvane_Execute_Type[k].bit, static_cast<uint32_t>(k)) << k;
  }
  // The socket array has one extra entry after the last socket, and it must stay null.
  EXPECT_EQ(pSocketArray[SOCKET_COUNT], nullptr);
}

}  // namespace
