// The command and inquiry pattern tables: shape invariants, first-match order (which rows a
// later row can never or only partly win against), and representative rows of every category
// with the FuncId, parameters and address a message decodes to.
#include "visca_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "visca_decode.h"
#include "visca_test_util.h"

namespace {

template <typename Row>
void ExpectWellFormed(const Row *rows, int count) {
  for (int i = 0; i < count; ++i) {
    const ViscaPattern &p = rows[i].pattern;
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_GE(p.length, VISCA_MSG_MIN);
    EXPECT_LE(p.length, VISCA_MSG_MAX);
    EXPECT_EQ(p.bytes[0], 0x80);
    EXPECT_EQ(p.bytes[p.length - 1], 0xFF);
    for (int k = p.length; k < VISCA_MSG_MAX; ++k) EXPECT_EQ(p.bytes[k], 0);
  }
}

// Pairs (later, earlier): every message the later row fits is taken by the earlier one (full),
// or some are (partial).
template <typename Row>
void Shadows(const Row *rows, int count, std::set<std::pair<int, int>> *full,
             std::set<std::pair<int, int>> *partial) {
  for (int j = 0; j < count; ++j) {
    const ViscaPattern &b = rows[j].pattern;
    for (int i = 0; i < j; ++i) {
      const ViscaPattern &a = rows[i].pattern;
      if (a.length != b.length) continue;
      bool covers = true, overlaps = true;
      for (int k = 1; k < b.length; ++k) {
        if (a.bytes[k] != 0xFF && a.bytes[k] != b.bytes[k]) covers = false;
        if (a.bytes[k] != 0xFF && b.bytes[k] != 0xFF && a.bytes[k] != b.bytes[k]) overlaps = false;
      }
      if (covers) {
        full->insert({j, i});
        break;
      }
      if (overlaps) partial->insert({j, i});
    }
  }
}

TEST(ViscaTables, RowCountsAndShape) {
  EXPECT_EQ(sizeof(CAM_TABLE) / sizeof(CAM_TABLE[0]), 404u);
  EXPECT_EQ(sizeof(CAM_INQ_TABLE) / sizeof(CAM_INQ_TABLE[0]), 299u);
  ExpectWellFormed(CAM_TABLE, CAM_TABLE_ROWS);
  ExpectWellFormed(CAM_INQ_TABLE, CAM_INQ_TABLE_ROWS);
  int unmapped = 0;
  for (const ViscaCmdRow &r : CAM_TABLE) {
    if (r.func_id == VISCA_NO_FUNC) {
      ++unmapped;
    } else {
      EXPECT_LT(r.func_id, FUNC_ID_COUNT);
    }
  }
  EXPECT_EQ(unmapped, 51);
  for (int i = 0; i < CAM_INQ_TABLE_ROWS; ++i) EXPECT_EQ(CAM_INQ_TABLE[i].pattern.bytes[1], 0x09);
  // Exactly one row each is answered locally.
  EXPECT_EQ(CAM_INQ_TABLE[INQ_ROW_READY].layout, INQ_R);
  EXPECT_EQ(CAM_INQ_TABLE[INQ_ROW_UPGRADE].layout, INQ_U);
}

TEST(ViscaTables, FirstMatchOrderShadows) {
  std::set<std::pair<int, int>> full, partial;
  Shadows(CAM_TABLE, CAM_TABLE_ROWS, &full, &partial);
  // 8x 01 04 3F 03 02 FF is always the factory reset row 147; 8x 01 04 75 BB CC EE FF is always
  // the upgrade-enter row 185; 8x 01 0B 00 00 00 FF wins over the auto-tracking row 376.
  EXPECT_EQ(full, (std::set<std::pair<int, int>>{{164, 147}, {186, 185}}));
  EXPECT_EQ(partial, (std::set<std::pair<int, int>>{{376, 374}}));
  full.clear();
  partial.clear();
  Shadows(CAM_INQ_TABLE, CAM_INQ_TABLE_ROWS, &full, &partial);
  EXPECT_TRUE(full.empty());
  EXPECT_TRUE(partial.empty());
}

TEST(ViscaTables, PatternMatchIgnoresAddressByteAndHonoursWildcards) {
  const Bytes m = Hex("81 01 04 43 00 00 0A 0B FF");
  EXPECT_TRUE(ViscaPatternFits(CAM_TABLE[37].pattern, m.data(), 9));
  Bytes other = m;
  other[0] = 0x88;
  EXPECT_TRUE(ViscaPatternFits(CAM_TABLE[37].pattern, other.data(), 9));
  other = m;
  other[4] = 0x01;  // a literal 00 of the row
  EXPECT_FALSE(ViscaPatternFits(CAM_TABLE[37].pattern, other.data(), 9));
  EXPECT_FALSE(ViscaPatternFits(CAM_TABLE[37].pattern, m.data(), 8));
  EXPECT_EQ(ViscaFindCommandRow(Hex("81 01 04 07 02 03 FF").data(), 7), -1);
}

struct CmdCase {
  const char *msg;
  int row;
  int func_id;
  const char *params;
};

// At least one row of every area of the table, the rows with handling of their own, the rows
// first-match order decides, and the longest rows.
const CmdCase kCmdCases[] = {
    {"88 01 00 01 FF", 1, 30, ""},                          // interface clear
    {"81 21 FF", 2, 31, "01"},                              // cancel socket 1
    {"81 22 FF", 2, 31, "02"},                              // cancel socket 2
    {"81 01 04 00 02 FF", 3, 45, "01"},                     // power on
    {"81 01 04 00 03 FF", 4, 45, "00"},                     // standby
    {"81 01 04 19 01 FF", 6, 47, "01"},                     // camera initialise
    {"81 01 04 21 00 00 0A 0B FF", 9, 50, "0A 0B"},         // auto ICR threshold
    {"81 01 04 07 02 FF", 10, 58, "02"},                    // zoom tele
    {"81 01 04 47 00 03 FF", 12, 60, "03"},                 // zoom memory
    {"81 01 04 47 01 02 03 04 FF", 13, 61, "01 02 03 04"},  // zoom direct
    {"81 01 04 47 01 0A 0B 0C 0D 0E FF", 15, 345, "0A 0B 0C 0D 0E"},
    {"81 01 04 47 01 02 03 04 05 06 07 08 09 FF", 16, 63, "01 02 03 04 05 06 07 08 09"},
    {"81 01 04 47 01 02 03 04 05 06 07 08 FF", 17, 63, "01 02 03 04 05 06 07 08 05"},
    {"81 01 04 07 07 05 FF", 18, 64, "05"},                     // zoom speed
    {"81 01 04 08 02 FF", 19, 65, "02"},                        // focus far
    {"81 01 04 48 01 02 03 04 05 FF", 21, 346, "02 03 04 05"},  // focus absolute, no wait
    {"81 01 19 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", 30, 74,
     "01 02 03 04 05 06 07 08 09 0A 0B 0C"},           // longest: 12 parameters
    {"81 01 04 43 00 00 0A 0B FF", 37, 81, "0A 0B"},   // WB R gain direct
    {"81 01 04 39 03 FF", 42, 86, "03"},               // AE mode
    {"81 01 7E 07 02 01 0A 0B FF", 53, 94, "0A 0B"},   // iris limit min
    {"81 01 05 53 01 02 FF", 74, 121, "01 02"},        // noise reduction
    {"81 01 04 61 02 FF", 80, 125, "02"},              // mirror
    {"81 01 04 6A 01 02 03 FF", 95, 332, "01 02 03"},  // audio delay
    {"81 01 04 3F 02 05 FF", 101, 34, "05"},           // preset recall
    {"81 01 04 3F 31 05 FF", 108, 41, "05"},
    {"81 01 04 4F 00 00 00 07 FF", 110, 194, "07"},     // hue
    {"81 01 06 09 01 02 03 FF", 117, 52, "01 02 03"},   // user LED
    {"81 01 06 01 0A 0B 01 03 FF", 120, 156, "0A 0B"},  // pan left
    {"81 01 06 01 0A 0B 03 03 FF", 126, 162, "0A 0B"},  // pan/tilt stop
    {"81 01 06 02 01 02 03 04 05 06 07 08 09 0A FF", 127, 163, "01 02 03 04 05 06 07 08 09 0A"},
    {"81 01 06 04 FF", 129, 167, ""},  // home
    {"81 01 06 07 01 01 07 0F 0F 0F 07 0F 0F 0F FF", 132, 174, "01"},
    {"81 01 06 02 01 01 02 03 04 05 06 07 08 09 0A FF", 133, 347, "01 02 03 04 05 06 07 08 09 0A"},
    {"81 01 7E 04 32 01 02 FF", 141, 137, "01 02"},        // input resolution
    {"81 02 02 02 FF", 146, 208, ""},                      // error-code clear
    {"81 01 04 3F 03 02 FF", 147, 209, "02"},              // shadows row 164
    {"81 01 7E 07 0E 00 00 01 02 FF", 155, 133, "01 02"},  // brightness
    {"81 02 18 01 02 03 04 05 06 07 08 09 FF", 167, 217, "01 02 03 04 05 06 07 08 09"},
    {"81 01 04 75 BB CC EE FF", 185, 225, "EE"},  // shadows row 186
    {"81 01 7E F1 01 02 03 04 05 FF", 192, 165, "01 02 03 04 05"},
    {"81 01 06 1C 01 02 0D 0E 0F FF", 197, 351, "01 02"},
    {"81 01 7E 01 0A 02 0A 01 02 FF", 223, 107, "01 02"},  // tally brightness
    {"81 01 78 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", 224, 247,
     "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
    {"81 01 CE 01 FF", 233, 255, ""},
    {"81 01 DE 01 FF", 235, 333, ""},     // reboot
    {"81 01 06 06 02 FF", 239, 258, ""},  // menu on
    {"81 01 7C 02 0C 00 0A 08 00 00 01 04 FF", 245, 280, "0C 00 0A 08 00 00 01 04"},
    {"81 01 7C 24 01 02 03 04 05 06 07 08 FF", 261, 296, "01 02 03 04 05 06 07 08"},
    {"81 01 7C 28 00 FF", 264, 299, ""},
    {"81 01 7E 7E 05 FF", 253, 288, "05"},
    {"81 01 7C 0D 01 FF", 288, 323, "01"},
    {"81 01 06 A3 01 FF", 300, 274, ""},
    {"81 01 04 11 03 01 FF", 310, 342, "01"},  // joystick reply mode
    {"81 01 7A 03 01 FF", 319, 422, "01"},
    {"81 30 04 71 01 02 03 04 05 06 07 08 09 FF", 329, 434, "01 02 03 04 05 06 07 08 09"},
    {"81 01 7E 7E 7E 01 FF", 332, 437, "01"},
    {"81 01 04 00 02 01 FF", 338, 356, "01"},  // privacy
    {"81 01 7E 11 02 01 FF", 341, 44, "01"},
    {"81 01 7E 06 01 02 03 04 05 06 FF", 353, 368, "01 02 03 04 05 06"},
    {"81 01 7B 01 02 03 04 05 06 07 08 FF", 334, 439, "01 02 03 04 05 06 07 08"},
    {"81 01 7B 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", 363, 378,
     "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
    {"81 01 30 00 05 FF", 369, 385, ""},
    {"81 03 01 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", 370, 386,
     "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
    {"81 01 0B 00 00 00 FF", 374, 390, ""},  // wins over row 376
    {"81 01 0B 00 00 01 FF", 376, 392, "01"},
    {"81 0B 01 04 02 FF", 378, 394, "02"},
    {"81 01 0B 02 0B 7F 01 02 03 04 05 FF", 402, 418, "01 02 03 04 05"},
    {"81 01 0B 02 07 FF", 403, 419, ""},  // last row
};

TEST(ViscaTables, RepresentativeCommandRowsDecode) {
  const ViscaDecodeState ready{true, 1, 0, true, 0};
  for (const CmdCase &c : kCmdCases) {
    SCOPED_TRACE(c.msg);
    const Bytes msg = Hex(c.msg);
    EXPECT_EQ(ViscaFindCommandRow(msg.data(), static_cast<int>(msg.size())), c.row);
    ViscaDecodeResult r;
    ViscaDecode(SRC_VISCA_IP, MakePacket(msg), ready, &r);
    ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD);
    EXPECT_FALSE(r.inquiry);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.cmd.func_id, c.func_id);
    EXPECT_EQ(r.cmd.link_cmd, c.row);
    EXPECT_EQ(r.cmd.address, msg[0] & 0x0F);
    const Bytes want = Hex(c.params);
    EXPECT_EQ(ToHex(r.cmd.param, want.size()), ToHex(want));
    for (size_t i = want.size(); i < sizeof(r.cmd.param); ++i) EXPECT_EQ(r.cmd.param[i], 0);
  }
}

struct InqCase {
  const char *msg;
  int row;
  InqLayout layout;
  const char *params;
};

// A row of every answer layout, the locally answered rows and the rows with parameters.
const InqCase kInqCases[] = {
    {"81 09 04 00 FF", 0, INQ_A, ""},
    {"81 09 04 00 01 FF", 1, INQ_R, ""},
    {"81 09 04 47 FF", 8, INQ_C, ""},
    {"81 09 04 47 BD 01 02 03 04 FF", 10, INQ_S, "01 02 03 04"},
    {"81 09 04 4A FF", 21, INQ_B2, ""},
    {"81 09 05 2A 00 FF", 22, INQ_P2, ""},
    {"81 09 04 29 FF", 38, INQ_P4, ""},
    {"81 09 04 4F FF", 60, INQ_B1, ""},
    {"81 09 06 12 FF", 64, INQ_C, ""},
    {"81 09 06 12 05 07 FF", 71, INQ_C, "07"},
    {"81 09 00 02 FF", 85, INQ_P7, ""},
    {"81 09 02 18 FF", 86, INQ_P9, ""},
    {"81 09 04 6A FF", 106, INQ_P3, ""},
    {"81 09 06 23 FF", 114, INQ_N1, ""},
    {"81 09 04 75 03 00 FF", 159, INQ_N2, ""},
    {"81 09 17 01 02 03 04 05 06 FF", 162, INQ_N4, "01 02 03 04 05 06"},
    {"81 09 7E 7E 00 FF", 163, INQ_P13, ""},
    {"81 09 04 78 FF", 185, INQ_N6, ""},
    {"81 09 7E CE FF", 189, INQ_P12, ""},
    {"81 09 7C 06 FF", 204, INQ_E, ""},
    {"81 09 06 A0 FF", 228, INQ_Z12, ""},
    {"81 09 06 A2 FF", 230, INQ_P10, ""},
    {"81 09 7C 2D FF", 232, INQ_P6, ""},
    {"81 09 7A 01 01 02 03 04 05 06 FF", 244, INQ_C, "01 02 03 04 05 06"},
    {"81 09 04 75 BB CC FF", 245, INQ_U, ""},
    {"81 09 04 79 FF", 250, INQ_N6, ""},
    {"81 09 00 03 01 02 FF", 270, INQ_P8, "01 02"},
    {"81 09 0B 04 01 FF", 288, INQ_B23, ""},
    {"81 09 0C 00 07 00 FF", 298, INQ_P10, ""},  // last row
};

TEST(ViscaTables, RepresentativeInquiryRowsDecode) {
  const ViscaDecodeState ready{true, 1, 0, true, 0};
  std::set<InqLayout> seen;
  for (const InqCase &c : kInqCases) {
    SCOPED_TRACE(c.msg);
    const Bytes msg = Hex(c.msg);
    EXPECT_EQ(ViscaFindInquiryRow(msg.data(), static_cast<int>(msg.size())), c.row);
    EXPECT_EQ(CAM_INQ_TABLE[c.row].layout, c.layout);
    seen.insert(c.layout);
    ViscaDecodeResult r;
    ViscaDecode(SRC_VISCA_IP, MakePacket(msg), ready, &r);
    EXPECT_TRUE(r.inquiry);
    EXPECT_EQ(r.row, c.row);
    if (c.layout == INQ_R || c.layout == INQ_U) {
      EXPECT_EQ(r.outcome, VISCA_OUT_REPLY);
      continue;
    }
    ASSERT_EQ(r.outcome, VISCA_OUT_FORWARD);
    EXPECT_EQ(r.cmd.source, SRC_VISCA_IP);
    EXPECT_EQ(r.cmd.kind, KIND_INQUIRY);
    EXPECT_EQ(r.cmd.func_id, c.row);
    const Bytes want = Hex(c.params);
    EXPECT_EQ(ToHex(r.cmd.param, want.size()), ToHex(want));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(INQ_U) + 1) << "a layout has no case";
}

}  // namespace
