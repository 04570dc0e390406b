// The decoder's decisions: address byte, table choice, no-fit syntax error, the readiness gate,
// the rows with handling of their own and the record a forwarded message becomes.
#include "visca_decode.h"

#include <gtest/gtest.h>

#include "visca_tables.h"
#include "visca_test_util.h"

namespace {

constexpr ViscaDecodeState kReady{true, 1, 0, true, 0};
constexpr ViscaDecodeState kNotReady{true, 0, 0, true, 0};
constexpr ViscaDecodeState kUpgrading{true, 1, 1, true, 0};
constexpr ViscaDecodeState kNoSysInfo{false, 1, 0, true, 0};

ViscaDecodeResult Decode(const char *msg, const ViscaDecodeState &state) {
  ViscaDecodeResult r;
  ViscaDecode(SRC_VISCA_IP, MakePacket(Hex(msg), 0xFFFFFFFFu), state, &r);
  return r;
}

TEST(ViscaDecode, ForwardedCommandRecordCarriesRequestFields) {
  ViscaDecodeResult r;
  ViscaPacket p = MakePacket(Hex("81 01 06 01 0A 0B 01 03 FF"), 0xDEADBEEFu);
  ViscaDecode(SRC_VISCA_IP, p, kReady, &r);
  ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&r.cmd);
  // The exact 52 bytes: source 3, kind 1, row 120 at 4, FuncId 156 at 8, address 1 at 12,
  // parameters at 14, the sequence bytes as received at 30, the client at 36.
  Bytes want(52, 0);
  want[0] = 3;
  want[1] = 1;
  want[4] = 120;
  want[8] = 156;
  want[12] = 1;
  want[14] = 0x0A;
  want[15] = 0x0B;
  want[30] = 0xDE;
  want[31] = 0xAD;
  want[32] = 0xBE;
  want[33] = 0xEF;
  for (int i = 0; i < 16; ++i) want[36 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(ToHex(raw, 52), ToHex(want));
}

TEST(ViscaDecode, BroadcastInterfaceClearCarriesAddressEight) {
  ViscaDecodeResult r = Decode("88 01 00 01 FF", kReady);
  ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD);
  EXPECT_EQ(r.cmd.func_id, FUNC_CLEAR_ALL);
  EXPECT_EQ(r.cmd.address, 8);
}

struct ReplyCase {
  const char *msg;
  const ViscaDecodeState *state;
  ViscaOutcome outcome;
  uint8_t code;
  uint8_t socket;
};

const ReplyCase kReplyCases[] = {
    // Not for this camera: no reply at all.
    {"82 01 04 00 02 FF", &kReady, VISCA_OUT_DROP, 0, 0},
    {"90 41 FF", &kReady, VISCA_OUT_DROP, 0, 0},
    // No row fits: syntax error 90 60 02 FF, in every state.
    {"81 01 04 07 02 FF 81 01 04 07 03 FF", &kReady, VISCA_OUT_REPLY, 10, 0},
    {"81 01 04 07 02 03 FF", &kNotReady, VISCA_OUT_REPLY, 10, 0},
    {"81 09 FF", &kReady, VISCA_OUT_REPLY, 10, 0},
    // Bad cancel: 90 61 41 FF.
    {"81 23 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    // Rows without a FuncId: 90 61 41 FF.
    {"81 01 04 40 01 02 03 04 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    {"81 01 7D 01 03 00 00 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    // Protected writes: refused 90 61 41 FF.
    {"81 01 06 9F 01 02 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    {"81 01 A0 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    {"81 01 06 A1 01 02 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    {"81 01 06 A2 01 02 03 04 05 06 07 08 09 0A FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    {"81 01 06 A4 01 02 FF", &kReady, VISCA_OUT_REPLY, 8, 0},
    // Matched and ignored.
    {"81 99 01 FF", &kReady, VISCA_OUT_SILENT, 0, 0},
    {"81 01 04 75 BB DD 01 FF", &kReady, VISCA_OUT_SILENT, 0, 0},
    // Address Set: 88 30 02 FF for 1..7, 90 62 41 FF otherwise, ready or not.
    {"88 30 01 FF", &kReady, VISCA_OUT_REPLY, 3, 0},
    {"88 30 07 FF", &kNotReady, VISCA_OUT_REPLY, 3, 0},
    {"88 30 09 FF", &kReady, VISCA_OUT_REPLY, 8, 1},
    {"88 30 00 FF", &kReady, VISCA_OUT_REPLY, 8, 1},
    // Readiness gate for commands: 90 62 41 FF except rows 0, 185, 235.
    {"81 01 04 00 02 FF", &kUpgrading, VISCA_OUT_REPLY, 8, 1},
    {"81 01 04 00 02 FF", &kNotReady, VISCA_OUT_REPLY, 8, 1},
    {"81 01 04 00 02 FF", &kNoSysInfo, VISCA_OUT_REPLY, 8, 1},
    {"81 01 04 75 BB CC 7E FF", &kNotReady, VISCA_OUT_FORWARD, 0, 0},
    {"81 01 DE 01 FF", &kUpgrading, VISCA_OUT_FORWARD, 0, 0},
    {"81 01 04 40 01 02 03 04 FF", &kNotReady, VISCA_OUT_REPLY, 8, 1},
    // Inquiries answered here: 90 50 00 FF / 90 50 01 FF, upgrade state in every state.
    {"81 09 04 00 01 FF", &kReady, VISCA_OUT_REPLY, 12, 0},
    {"81 09 04 00 01 FF", &kUpgrading, VISCA_OUT_REPLY, 13, 0},
    {"81 09 04 00 01 FF", &kNoSysInfo, VISCA_OUT_REPLY, 13, 0},
    {"81 09 04 75 BB CC FF", &kReady, VISCA_OUT_REPLY, 15, 0},
    {"81 09 04 75 BB CC FF", &kUpgrading, VISCA_OUT_REPLY, 15, 0},
    // Other inquiries: forwarded when ready, 90 62 41 FF otherwise.
    {"81 09 04 00 FF", &kReady, VISCA_OUT_FORWARD, 0, 0},
    {"81 09 04 00 FF", &kNotReady, VISCA_OUT_REPLY, 8, 1},
    {"81 09 04 47 BD 01 02 03 04 FF", &kReady, VISCA_OUT_FORWARD, 0, 0},
};

TEST(ViscaDecode, LocalRepliesAndGate) {
  for (const ReplyCase &c : kReplyCases) {
    SCOPED_TRACE(c.msg);
    ViscaDecodeResult r = Decode(c.msg, *c.state);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == VISCA_OUT_REPLY) {
      EXPECT_EQ(r.reply_code, c.code);
      EXPECT_EQ(r.socket, c.socket);
    }
  }
}

TEST(ViscaDecode, UnmappedRowsAreFlaggedForTheLog) {
  EXPECT_TRUE(Decode("81 01 04 40 01 02 03 04 FF", kReady).unsupported);
  EXPECT_FALSE(Decode("81 01 04 00 02 FF", kReady).unsupported);
  EXPECT_FALSE(Decode("81 01 06 9F 01 02 FF", kReady).unsupported);
  // Every row without a FuncId (other than Address Set and the two ignored rows) answers
  // 90 61 41 FF when ready.
  int checked = 0;
  std::vector<int> shadowed;
  for (int row = 1; row < CAM_TABLE_ROWS; ++row) {
    if (CAM_TABLE[row].func_id != VISCA_NO_FUNC) continue;
    if (row == CAM_ROW_SILENT_99 || row == CAM_ROW_SILENT_BBDD) continue;
    const ViscaPattern &p = CAM_TABLE[row].pattern;
    ViscaPacket pk = MakePacket(Bytes(p.bytes, p.bytes + p.length));
    pk.message[0] = 0x81;
    ViscaDecodeResult r;
    ViscaDecode(SRC_VISCA_IP, pk, kReady, &r);
    if (r.row != row) {  // the row's own bytes are taken by an earlier row
      shadowed.push_back(row);
      continue;
    }
    ++checked;
    EXPECT_EQ(r.outcome, VISCA_OUT_REPLY) << row;
    EXPECT_EQ(r.reply_code, 8) << row;
    EXPECT_EQ(r.socket, 0) << row;
    EXPECT_TRUE(r.unsupported) << row;
  }
  // Only the two rows whose bytes an earlier row with parameters takes are left out; a change
  // that makes the loop skip more rows shows here.
  EXPECT_EQ(shadowed, (std::vector<int>{164, 186}));
  EXPECT_EQ(checked, 46);
}

TEST(ViscaDecode, AddressSetFollowsTheCameraIdSetting) {
  ViscaDecodeResult r = Decode("88 30 05 FF", kReady);
  EXPECT_EQ(r.set_visca_address, 5);
  ViscaDecodeState fixed_id = kReady;
  fixed_id.visca_id = 3;
  r = Decode("88 30 05 FF", fixed_id);
  EXPECT_EQ(r.reply_code, 3);
  EXPECT_EQ(r.set_visca_address, -1);
  r = Decode("88 30 09 FF", kReady);
  EXPECT_EQ(r.set_visca_address, -1);
  // Nothing else is written by an ordinary command.
  r = Decode("81 01 04 07 02 FF", kReady);
  EXPECT_EQ(r.set_visca_address, -1);
  EXPECT_EQ(r.set_module_busy, -1);
}

TEST(ViscaDecode, UpgradeEnterSetsModuleBusy) {
  struct {
    const char *msg;
    int busy;
  } cases[] = {{"81 01 04 75 BB CC 7E FF", 1},
               {"81 01 04 75 BB CC 00 FF", 0},
               {"81 01 04 75 BB CC 05 FF", -1},
               {"81 01 04 75 BB CC EE FF", -1}};
  for (const auto &c : cases) {
    ViscaDecodeResult r = Decode(c.msg, kReady);
    ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD) << c.msg;
    EXPECT_EQ(r.cmd.func_id, 225) << c.msg;
    EXPECT_EQ(r.set_module_busy, c.busy) << c.msg;
  }
}

TEST(ViscaDecode, InquiryRecordHasNoCommandFields) {
  ViscaDecodeResult r = Decode("81 09 06 12 05 07 FF", kReady);
  ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&r.cmd);
  Bytes want(52, 0);
  want[0] = 3;
  want[1] = 9;
  want[8] = 71;
  want[14] = 0x07;
  want[30] = want[31] = want[32] = want[33] = 0xFF;
  for (int i = 0; i < 16; ++i) want[36 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(ToHex(raw, 52), ToHex(want));
}

TEST(ViscaDecode, EveryRowDecodesToItselfFromItsOwnBytes) {
  // Filling each row's wildcards with 0x00 must land on that row unless an earlier row fits
  // the same bytes (the shadows of the table test); catches a row whose bytes were mistyped
  // into an earlier row's shape.
  int self = 0;
  for (int row = 0; row < CAM_TABLE_ROWS; ++row) {
    const ViscaPattern &p = CAM_TABLE[row].pattern;
    Bytes m(p.bytes, p.bytes + p.length);
    m[0] = 0x81;
    for (int i = 1; i + 1 < p.length; ++i) {
      if (m[i] == 0xFF) m[i] = 0x00;
    }
    const int found = ViscaFindCommandRow(m.data(), p.length);
    EXPECT_LE(found, row);
    EXPECT_GE(found, 0);
    if (found == row) ++self;
  }
  EXPECT_GE(self, CAM_TABLE_ROWS - 4);
  for (int row = 0; row < CAM_INQ_TABLE_ROWS; ++row) {
    const ViscaPattern &p = CAM_INQ_TABLE[row].pattern;
    Bytes m(p.bytes, p.bytes + p.length);
    m[0] = 0x81;
    for (int i = 1; i + 1 < p.length; ++i) {
      if (m[i] == 0xFF) m[i] = 0x00;
    }
    EXPECT_EQ(ViscaFindInquiryRow(m.data(), p.length), row);
  }
}

}  // namespace
