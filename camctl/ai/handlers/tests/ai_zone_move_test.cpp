// A zone move through recorders of the two move entry points: the bytes of the pan/tilt and zoom
// commands for a box, with the current view and calibration.
#include "ai/ai_zone_move.h"

#include <string.h>

#include <vector>

#include "ai/ai_handlers.h"
#include "ai_fixture.h"
#include "handler_contract.h"

namespace {

// Recorder for both entries of the move table; each move appends its pan/tilt command and then its
// zoom command, so pairs sit at even and odd indices; SetUp and each table case clear it.
std::vector<CmdSlot> g_moves;
// push_back(*slot) stores a copy of the slot, so a caller reusing its slot afterwards cannot
// change the recorded bytes.
void Record(CmdSlot *slot) {
  g_moves.push_back(*slot);
}

// The first n parameter bytes of a recorded command, as a vector so EXPECT_EQ compares and prints
// the whole list; n must not exceed the command's parameter array.
std::vector<uint8_t> Params(const CmdSlot &s, int n) {
  return std::vector<uint8_t>(s.cmd.param, s.cmd.param + n);
}

// Every test starts from the default AI last memory with the recording table installed; TearDown
// removes the table so tests of other suites cannot record into g_moves.
class AiZoneMove : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    ai_ = g_tsAI_LastMem_Default;
    g_moves.clear();
    // static, so the address handed over stays valid after SetUp returns, until TearDown installs
    // nullptr.
    static const AiMoveTable table = {Record, Record};
    AiZone_SetMoveTable(&table);
  }
  void TearDown() override {
    AiZone_SetMoveTable(nullptr);
    AiFixture::TearDown();
  }
};

// The move is sent as an internal command: source SRC_INTERNAL and acknowledgement state 1 on the
// recorded pan/tilt slot.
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
  // After the two 24 bytes come pan 1 as the nibbles 0,0,0,1 and tilt 0 as four zero nibbles.
  EXPECT_EQ(Params(pt, 10), (std::vector<uint8_t>{24, 24, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Zoom 15249 is 0x3B91, sent as the nibbles 3, 11, 9, 1.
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
  // A second box left of the centre gives negative pan and tilt; its pan/tilt command is
  // g_moves[2].
  AiZone_MoveTo(AiBox{100, 400, 300, 700});
  ASSERT_EQ(g_moves.size(), 4u);
  // -2923 + 120 = -2803 = 0xF50D as nibbles; tilt -2355 + 40 = -2315 = 0xF6F5.
  EXPECT_EQ(Params(g_moves[2], 10), (std::vector<uint8_t>{24, 24, 15, 5, 0, 13, 15, 6, 15, 5}));
}

// Without a table the position is still computed (the same zoom 15249 as the centred box), but no
// command is sent.
TEST_F(AiZoneMove, NoTableNoMove) {
  AiZone_SetMoveTable(nullptr);
  ai_.track_view = 0;
  const AiPtz p = AiZone_MoveTo(AiBox{560, 300, 720, 420});
  EXPECT_EQ(p.zoom, 15249);
  EXPECT_TRUE(g_moves.empty());
}

// The zone commands: what each one takes from the AI information, what it stores, where the
// camera goes and which lost position it keeps.
TEST_F(AiZoneMove, ZoneCommands) {
  using Handler = void (*)(CmdSlot *);
  constexpr AiBox kCentre = {560, 300, 720, 420};  // view 0: pan 1, tilt 0, zoom 15249
  constexpr AiBox kRight = {900, 200, 1100, 500};  // view 0: pan 2385, tilt 123, zoom 10227
  constexpr AiBox kNone = {0, 0, 0, 0};
  // One row per handler run: the member pointers pick which drawn zone of the AI information is
  // preset and checked, and which zone of the AI last memory must hold the kept value.
  struct Case {
    const char *name;
    Handler handler;
    AiBox AiInfoRecord::*drawn;
    AiBox drawn_box;
    uint8_t tracking_on;
    uint8_t trigger_zone_en;  // of mode 0
    uint8_t want;             // acknowledgement state
    bool moved;
    AiBox want_drawn;              // the drawn zone afterwards
    AiBox AiLastMemRecord::*kept;  // nullptr: the trigger zone of mode 0
    AiBox want_kept;
    int lost_mode;  // -1: no lost position stored
    // A zoom of 0 here leaves mode lost_mode unchecked (see the loop below); "everywhere, nothing
    // drawn" uses this, so only mode 1's sentinel is checked.
    AiPtz want_lost;
  };
  // Default trigger zone of mode 0; rows whose handler must not change it expect this value.
  const AiBox trigger0 = g_tsAI_LastMem_Default.trigger_zone[0];
  // In the "everywhere" and "stage" rows the expected lost zoom is 200 below the box's zoom (15249
  // to 15049, 10227 to 10027); "trigger zone clamped" keeps the drawn box in the AI information
  // but stores it limited to 1280 x 720, while "trigger zone view" limits the drawn box itself.
  const Case cases[] = {
      {"everywhere", Func_AI_TrackingZoneSave, &AiInfoRecord::zone_everywhere, kCentre, AI_OFF, 3,
       ACK_STATE_ACCEPT, true, kCentre, &AiLastMemRecord::zone_everywhere, kCentre, 0,
       AiPtz{1, 0, 15049}},
      {"everywhere, nothing drawn", Func_AI_TrackingZoneSave, &AiInfoRecord::zone_everywhere, kNone,
       AI_OFF, 3, ACK_STATE_ACCEPT, true, kNone, &AiLastMemRecord::zone_everywhere,
       AiBox{0, 0, 1280, 720}, 0, AiPtz{}},
      {"everywhere while tracking", Func_AI_TrackingZoneSave, &AiInfoRecord::zone_everywhere,
       kCentre, AI_ON, 3, ACK_STATE_NOT_EXECUTABLE, false, kCentre,
       &AiLastMemRecord::zone_everywhere, g_tsAI_LastMem_Default.zone_everywhere, -1, AiPtz{}},
      {"stage", Func_AI_StageZoneSave, &AiInfoRecord::zone_stage, kRight, AI_OFF, 3,
       ACK_STATE_ACCEPT, true, kRight, &AiLastMemRecord::zone_stage, kRight, 1,
       AiPtz{2385, 123, 10027}},
      {"trigger zone off", Func_AI_TrackTriggerZoneSave, &AiInfoRecord::trigger_zone, kRight,
       AI_OFF, 3, ACK_STATE_NOT_EXECUTABLE, false, kRight, nullptr, trigger0, -1, AiPtz{}},
      {"trigger zone clamped", Func_AI_TrackTriggerZoneSave, &AiInfoRecord::trigger_zone,
       AiBox{900, 200, 2000, 900}, AI_OFF, 2, ACK_STATE_ACCEPT, true, AiBox{900, 200, 2000, 900},
       nullptr, AiBox{900, 200, 1280, 720}, -1, AiPtz{}},
      {"trigger zone view", Func_AI_TriggerZone_To_PTZ, &AiInfoRecord::trigger_zone,
       AiBox{560, 300, 2000, 900}, AI_OFF, 3, ACK_STATE_ACCEPT, true, AiBox{560, 300, 1280, 720},
       nullptr, trigger0, -1, AiPtz{}},
      {"preview without area", Func_AI_TrackZoneToPTZ, &AiInfoRecord::preview_zone,
       AiBox{100, 100, 100, 300}, AI_OFF, 3, ACK_STATE_ACCEPT, false, AiBox{100, 100, 100, 300},
       nullptr, trigger0, -1, AiPtz{}},
      {"preview while tracking", Func_AI_TrackZoneToPTZ, &AiInfoRecord::preview_zone, kCentre,
       AI_ON, 3, ACK_STATE_NOT_EXECUTABLE, false, kCentre, nullptr, trigger0, -1, AiPtz{}},
  };
  // Corner-by-corner comparison, used so the failure message can print the corners.
  const auto same = [](const AiBox &a, const AiBox &b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ai_ = g_tsAI_LastMem_Default;
    ai_.track_view = 0;
    ai_.track_mode = 0;
    ai_.tracking_on = c.tracking_on;
    ai_.trigger_zone_en[0] = c.trigger_zone_en;
    // Sentinel {-7, -7, 7} in both modes, so any write to a lost position that should not happen
    // shows as a zoom other than 7.
    ai_.lost_ptz[0] = ai_.lost_ptz[1] = AiPtz{-7, -7, 7};
    info_.*c.drawn = c.drawn_box;
    g_moves.clear();
    // A fresh slot, as from VISCA over IP; the handler writes its acknowledgement state into it.
    CmdSlot slot{};
    slot.cmd.source = SRC_VISCA_IP;
    slot.cmd.kind = KIND_COMMAND;
    c.handler(&slot);
    EXPECT_EQ(slot.cmd.ack_state, c.want);
    // ASSERT returns from the whole test, so a wrong move count skips the remaining rows.
    ASSERT_EQ(g_moves.size(), c.moved ? 2u : 0u);
    EXPECT_TRUE(same(info_.*c.drawn, c.want_drawn));
    const AiBox kept = c.kept != nullptr ? ai_.*c.kept : ai_.trigger_zone[0];
    EXPECT_TRUE(same(kept, c.want_kept))
        << kept.x1 << " " << kept.y1 << " " << kept.x2 << " " << kept.y2;
    // The expected mode with a nonzero wanted zoom must match in all three fields; every other
    // mode must keep the sentinel zoom.
    for (int mode = 0; mode < 2; ++mode) {
      const AiPtz lost = ai_.lost_ptz[mode];
      if (mode == c.lost_mode && c.want_lost.zoom != 0) {
        EXPECT_EQ(lost.pan, c.want_lost.pan);
        EXPECT_EQ(lost.tilt, c.want_lost.tilt);
        EXPECT_EQ(lost.zoom, c.want_lost.zoom);
      } else if (mode != c.lost_mode) {
        EXPECT_EQ(lost.zoom, 7) << "lost position of mode " << mode << " changed";
      }
    }
  }
  // The everywhere zone's move carries the centred box's position.
  ai_ = g_tsAI_LastMem_Default;
  ai_.track_view = 0;
  info_.zone_everywhere = kCentre;
  g_moves.clear();
  // source stays 0 here; only the kind is set.
  CmdSlot slot{};
  slot.cmd.kind = KIND_COMMAND;
  Func_AI_TrackingZoneSave(&slot);
  ASSERT_EQ(g_moves.size(), 2u);
  EXPECT_EQ(Params(g_moves[0], 10), (std::vector<uint8_t>{24, 24, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Params(g_moves[1], 5), (std::vector<uint8_t>{3, 11, 9, 1, 7}));

  // A changed trigger zone reaches the track setting of the active mode.
  ai_.trigger_zone_en[0] = 2;
  // The slot from the move above is reused; trigger enable 2 is the value the "trigger zone
  // clamped" row accepts.
  info_.trigger_zone = AiBox{900, 200, 2000, 900};
  Func_AI_TrackTriggerZoneSave(&slot);
  EXPECT_EQ(ts_.trigger_zone.x2, 1280);
  EXPECT_EQ(ts_.trigger_zone.y2, 720);
}

}  // namespace
