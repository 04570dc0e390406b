// A zone move through recorders of the two move entry points: the bytes of the pan/tilt and zoom
// commands for a box, with the current view and calibration.
#include "ai/ai_zone_move.h"

#include <string.h>

#include <vector>

#include "ai_fixture.h"

namespace {

std::vector<CmdSlot> g_moves;
void Record(CmdSlot *slot) {
  g_moves.push_back(*slot);
}

std::vector<uint8_t> Params(const CmdSlot &s, int n) {
  return std::vector<uint8_t>(s.cmd.param, s.cmd.param + n);
}

class AiZoneMove : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    ai_ = g_tsAI_LastMem_Default;
    g_moves.clear();
    static const AiMoveTable table = {Record, Record};
    AiZone_SetMoveTable(&table);
  }
  void TearDown() override {
    AiZone_SetMoveTable(nullptr);
    AiFixture::TearDown();
  }
};

TEST_F(AiZoneMove, CentredBoxInView0) {
  ai_.track_view = 0;
  const AiPtz p = AiZone_MoveTo(AiBox{560, 300, 720, 420});
  EXPECT_EQ(p.pan, 1);
  EXPECT_EQ(p.zoom, 15249);
  ASSERT_EQ(g_moves.size(), 2u);
  const CmdSlot &pt = g_moves[0], &zm = g_moves[1];
  EXPECT_EQ(pt.cmd.source, SRC_INTERNAL);
  EXPECT_EQ(pt.cmd.kind, KIND_COMMAND);
  EXPECT_EQ(pt.cmd.ack_state, 1);
  EXPECT_EQ(Params(pt, 10), (std::vector<uint8_t>{24, 24, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Params(zm, 5), (std::vector<uint8_t>{3, 11, 9, 1, 7}));
}

TEST_F(AiZoneMove, NegativePositionsAndMirror) {
  ai_.track_view = 0;
  cali_.set4_pan = -120;
  cali_.set4_tilt = 40;
  live_.pict_mirror = 2;
  const AiPtz p = AiZone_MoveTo(AiBox{900, 200, 1100, 500});
  EXPECT_EQ(p.pan, 2385 + 120);
  EXPECT_EQ(p.tilt, 163);
  ASSERT_EQ(g_moves.size(), 2u);
  AiZone_MoveTo(AiBox{100, 400, 300, 700});
  ASSERT_EQ(g_moves.size(), 4u);
  // -2923 + 120 = -2803 = 0xF50D as nibbles; tilt -2355 + 40 = -2315 = 0xF6F5.
  EXPECT_EQ(Params(g_moves[2], 10), (std::vector<uint8_t>{24, 24, 15, 5, 0, 13, 15, 6, 15, 5}));
}

TEST_F(AiZoneMove, NoTableNoMove) {
  AiZone_SetMoveTable(nullptr);
  ai_.track_view = 0;
  const AiPtz p = AiZone_MoveTo(AiBox{560, 300, 720, 420});
  EXPECT_EQ(p.zoom, 15249);
  EXPECT_TRUE(g_moves.empty());
}

}  // namespace
