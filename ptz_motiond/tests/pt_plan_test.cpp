// Motion planning in-process: zoom divisor, speed steps, synchronized velocities, degree limits,
// the flip table and the conversion of commands, command decoding and inquiry answers.
#include <gtest/gtest.h>

#include "pt_cmd.h"
#include "pt_motion.h"
#include "pt_tasks.h"
#include "pt_test_spi.h"

namespace {

using pt_test::gSent;

// Each test starts with the SPI recorder installed, zeroed motor, parameter and request state, 24
// speed steps, preset index 7 and both default speed tables loaded. The global record pointers aim
// at members of the fixture, so TearDown clears them before the fixture goes away.
class PtPlan : public ::testing::Test {
 protected:
  // Begin comes first so the shadows are cleared before any write. The request block is zeroed
  // before PT_InitMotionParams so no kind posted by an earlier test is still pending.
  void SetUp() override {
    pt_test::Begin();
    memset(&lm_, 0, sizeof lm_);
    memset(&si_, 0, sizeof si_);
    lm_.pt_speed_steps = 24;
    lm_.pt_preset_speed = 7;
    PT_LastMem = &lm_;
    PT_SysInfo = &si_;
    PT_AiLastMem = nullptr;
    memset(MotorInfo, 0, sizeof MotorInfo);
    memset(&PT_Param, 0, sizeof PT_Param);
    memset(&PT_App_Paraml, 0, sizeof PT_App_Paraml);
    PT_InitMotionParams();
    PT_LoadDefSpdTable(24);
    PT_LoadDefSpdTable(100);
  }
  void TearDown() override {
    PT_LastMem = nullptr;
    PT_SysInfo = nullptr;
    PT_SetSpiXfer(nullptr);
  }
  LastMemRecord lm_;
  SystemInfoRecord si_;
};

// With compensation on, zoom 5 gives the divisor 1.0 and higher zooms give twice a table entry:
// zoom 6 uses entry 1 and 16437 uses entry 2783. Zoom 16438 and every higher zoom use the last
// entry, 2784.
TEST_F(PtPlan, ZoomDivisor) {
  lm_.pt_speed_comp = 1;
  struct Case {
    uint16_t zoom;
    double want;
  } cases[] = {{5, 1.0},
               {6, 2 * ZoomRatioTable(1)},
               {16437, 2 * ZoomRatioTable(2783)},
               {16438, 2 * ZoomRatioTable(2784)},
               {65535, 2 * ZoomRatioTable(2784)}};
  for (const Case &c : cases) {
    lm_.zoom_pos = c.zoom;
    EXPECT_DOUBLE_EQ(f64SpeedRatioMappingZoom(), c.want) << c.zoom;
  }
  // The two entries must differ, or the 16437 and 16438 cases could not show where the boundary
  // lies.
  EXPECT_NE(ZoomRatioTable(2783), ZoomRatioTable(2784));
  // Full speed while a home, synchronized move or reset is pending, or without compensation.
  lm_.zoom_pos = 16438;
  // Each kind is cleared before the next is posted, so every pass checks one pending kind alone at
  // the highest zoom.
  for (uint8_t kind : {PT_EV_HOME, PT_EV_SYNC, PT_EV_RESET}) {
    vPT_APP_EventPost(kind);
    EXPECT_EQ(f64SpeedRatioMappingZoom(), 1.0);
    vPT_APP_EventClear(kind);
  }
  lm_.pt_speed_comp = 0;
  EXPECT_EQ(f64SpeedRatioMappingZoom(), 1.0);
}

// ASSERT stops at the first entry that is smaller than the one before it, instead of reporting
// every later index.
TEST(PtZoomTable, MonotoneThroughTheAnchors) {
  EXPECT_DOUBLE_EQ(ZoomRatioTable(0), 1.0);
  EXPECT_NEAR(ZoomRatioTable(100), 1.063, 1e-9);
  EXPECT_NEAR(ZoomRatioTable(1000), 2.03, 1e-9);
  EXPECT_NEAR(ZoomRatioTable(2000), 5.905, 1e-9);
  EXPECT_NEAR(ZoomRatioTable(2500), 11.178, 1e-9);
  EXPECT_NEAR(ZoomRatioTable(2784), 20.56, 1e-9);
  for (int i = 1; i < PT_ZOOM_TABLE_SIZE; ++i) ASSERT_GE(ZoomRatioTable(i), ZoomRatioTable(i - 1));
}

// Step 30 lies above the 24-step table, yet pan still gets 174065, which the VMAX datagram carries
// as 02 A7 F1. Tilt step 0 gives velocity 0.
TEST_F(PtPlan, SpeedStepAboveTheTableIsItsLastStep) {
  uint32_t pv = 0;
  uint32_t tv = 0;
  PT_Accelerated_Calculation(30, 0, &pv, &tv);
  EXPECT_EQ(pv, 174065u);
  EXPECT_EQ(tv, 0u);
  PT_GotoPos_PPS(pv, tv, 1000, 0);
  EXPECT_NE(std::find(gSent.begin(), gSent.end(), "A7 00 02 A7 F1"), gSent.end());
  // Tilt step 0 leaves the tilt ramp registers alone.
  for (const std::string &s : gSent) EXPECT_NE(s.substr(0, 2), "C6") << s;
}

// The axis with the longer travel keeps its maximum, and the other gets that maximum scaled by the
// ratio of the distances, with signs ignored. With tilt at PT_TILT_VMAX, 10 against 100000
// truncates to 40, and a moving axis that would truncate to 0 gets 1. A zero travel gives 0, and
// when both travels are zero both axes keep their maxima.
TEST_F(PtPlan, SynchronizedVelocities) {
  const uint32_t slow_pan = static_cast<uint32_t>(5 * 1386.98);  // preset speed 5 deg/s
  const uint32_t slow_tilt = static_cast<uint32_t>(5 * 1358.924);
  struct Case {
    int32_t dp, dt;
    uint32_t mp, mt, pan, tilt;
  } cases[] = {
      {1584, 0, PT_PAN_VMAX, PT_TILT_VMAX, PT_PAN_VMAX, 0},  // tilt does not move
      {10, 100000, slow_pan, slow_tilt, 1, slow_tilt},       // a short axis still moves
      {10, 100000, PT_PAN_VMAX, PT_TILT_VMAX, 40, PT_TILT_VMAX},
      {0, 0, PT_PAN_VMAX, PT_TILT_VMAX, PT_PAN_VMAX, PT_TILT_VMAX},
      {-200000, 100000, PT_PAN_VMAX, PT_TILT_VMAX, PT_PAN_VMAX, 208047},
  };
  for (const Case &c : cases) {
    uint32_t pv = 0;
    uint32_t tv = 0;
    PT_SyncVelocities(c.dp, c.dt, c.mp, c.mt, &pv, &tv);
    EXPECT_EQ(pv, c.pan) << c.dp << " " << c.dt;
    EXPECT_EQ(tv, c.tilt) << c.dp << " " << c.dt;
  }
}

// Preset recall with index 0 runs pan at 5 degrees per second. With motion sync on, each axis
// instead gets the speed that covers its distance in PT_PresetZoomTime ms: about 10 degrees of pan
// in 2000 ms gives 5 degrees per second. The time is then reset to 0, so the last call uses the
// preset index again.
TEST_F(PtPlan, PresetSpeedAndMotionSyncTime) {
  // Preset recall at 5 degrees per second: pan 10 degrees, tilt 0.
  si_.preset_recall = 1;
  lm_.pt_preset_speed = 0;
  PT_Unit_GotoPos(15844, 0);
  EXPECT_EQ(MotorInfo[0].target_speed, static_cast<uint32_t>(5 * 1386.98));
  // With motion sync on and a zoom time, the time sets the speeds once, then is forgotten.
  lm_.ptz_motion_sync = 2;
  PT_PresetZoomTime = 2000;
  PT_Unit_GotoPos(15844, 1493);
  EXPECT_EQ(MotorInfo[0].target_speed,
            static_cast<uint32_t>(15844 / 1584.3555555555556 * 1386.98 * 1000.0 / 2000));
  EXPECT_EQ(MotorInfo[1].target_speed,
            static_cast<uint32_t>(1493 / 1493.3333333333333 * 1358.924 * 1000.0 / 2000));
  EXPECT_EQ(PT_PresetZoomTime, 0u);
  // An index above 7 uses 7 (300 degrees per second).
  lm_.pt_preset_speed = 9;
  PT_Unit_GotoPos(15844, 0);
  EXPECT_EQ(MotorInfo[0].target_speed, PT_PAN_VMAX);
}

TEST_F(PtPlan, TargetsClampToLimitsUnlessHoming) {
  // Word 0 of the pan limits is the upper bound. With mech_range 1, PT_PAN_MAX and PT_TILT_MAX
  // bound the target instead of the stored limit, and the homing flag lets a target past every
  // bound through.
  MotorInfo[0].limit[0] = 100000;
  PT_GotoPos_PPS(1, 1, 300000, 0);
  EXPECT_EQ(MotorInfo[0].target, 100000);
  PT_Param.mech_range = 1;
  PT_GotoPos_PPS(1, 1, 300000, 200000);
  EXPECT_EQ(MotorInfo[0].target, PT_PAN_MAX);
  EXPECT_EQ(MotorInfo[1].target, PT_TILT_MAX);
  MotorInfo[0].homing = 1;
  PT_GotoPos_PPS(1, 1, -570368, 0);
  EXPECT_EQ(MotorInfo[0].target, -570368);
  EXPECT_EQ(gSent.back().substr(0, 2), "CD");
}

// Selectors 5 to 8 only store a limit and return false. Upper limits take param[1] * 16 + param[2]
// degrees, rounded to the nearest count: 0xA0 gives 160 degrees, 0xFF is clamped to PT_PAN_MAX and
// 0x5A gives PT_TILT_MAX. For lower limits, 0x00 gives -170 degrees of pan and -30 of tilt, while
// 0xFF and 0x1E give 0. The upper and lower words of tilt are the other way round from those of
// pan.
TEST_F(PtPlan, DegreeLimits) {
  struct Case {
    uint8_t sel, hi, lo;
    int axis, word;
    int32_t want;
  } cases[] = {
      {5, 0xA, 0x0, 0, 0, static_cast<int32_t>(160 * 1584.3529411764705 + 0.5)},
      {5, 0xF, 0xF, 0, 0, PT_PAN_MAX},  // 255 degrees: clamped
      {6, 0x0, 0x0, 0, 1, static_cast<int32_t>(170 * -1584.3529411764705 - 0.5)},
      {6, 0xF, 0xF, 0, 1, 0},
      {7, 0x5, 0xA, 1, 1, PT_TILT_MAX},  // 90 degrees
      {7, 0x1, 0xE, 1, 1, static_cast<int32_t>(30 * 1493.3296089385474 + 0.5)},
      {8, 0x0, 0x0, 1, 0, static_cast<int32_t>(30 * -1493.3333333333333 - 0.5)},
      {8, 0x1, 0xE, 1, 0, 0},
  };
  for (const Case &c : cases) {
    FuncCmdMsg rec{};
    rec.param[0] = c.sel;
    rec.param[1] = c.hi;
    rec.param[2] = c.lo;
    EXPECT_FALSE(OSD_Pan_Tilt_Limit_Set(rec));
    EXPECT_EQ(MotorInfo[c.axis].limit[c.word], c.want) << int(c.sel);
  }
  EXPECT_EQ(PT_Param.slow_speeds, 0);
  EXPECT_FALSE(u8PT_APP_EventCheck(PT_EV_SYNC));
  // Selectors 1-4 also move the limited axis there, with acknowledgement, at slow speeds.
  FuncCmdMsg rec{};
  rec.param[0] = 1;
  rec.param[1] = 0x1;
  rec.param[2] = 0x0;
  EXPECT_TRUE(OSD_Pan_Tilt_Limit_Set(rec));
  EXPECT_EQ(PT_Param.slow_speeds, 1);
  EXPECT_TRUE(u8PT_APP_EventCheck(PT_EV_SYNC));
  EXPECT_EQ(PT_App_Paraml.req[PT_EV_SYNC - 1].pan,
            static_cast<int32_t>(16 * 1584.3529411764705 + 0.5));
  EXPECT_EQ(PT_App_Paraml.req[PT_EV_SYNC - 1].ack, 1);
}

// Covers all sixteen combinations of mirror, flip, pan flip and tilt flip, each 2 or 3, while byte
// 49 is 0.
TEST(PtFlip, StateTable) {
  const uint8_t rows[][5] = {
      {2, 2, 2, 2, 0}, {2, 2, 2, 3, 2}, {2, 2, 3, 2, 1}, {2, 2, 3, 3, 3},
      {2, 3, 2, 2, 2}, {2, 3, 2, 3, 0}, {2, 3, 3, 2, 3}, {2, 3, 3, 3, 1},
      {3, 2, 2, 2, 0}, {3, 2, 2, 3, 3}, {3, 2, 3, 2, 1}, {3, 2, 3, 3, 2},
      {3, 3, 2, 2, 3}, {3, 3, 2, 3, 0}, {3, 3, 3, 2, 2}, {3, 3, 3, 3, 1},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(PT_FlipState(r[0], r[1], r[2], r[3], 0), r[4])
        << int(r[0]) << int(r[1]) << int(r[2]) << int(r[3]);
  }
  // AI tracking (byte 49 = 2) ignores the pan and tilt flip settings.
  const uint8_t ai[][3] = {{2, 2, 3}, {3, 2, 2}, {2, 3, 1}, {3, 3, 1}};
  for (const auto &r : ai) {
    for (uint8_t pf : {2, 3}) EXPECT_EQ(PT_FlipState(r[0], r[1], pf, 3, 2), r[2]);
  }
}

// Flip state 1 negates pan, 2 negates tilt, 3 negates both and 0 changes nothing. Code 120 becomes
// 121, and 122 becomes 124 or 125 depending on the state, while the other codes keep their number.
TEST_F(PtPlan, FlipConvertsDirectionsAndNegatesPositions) {
  struct Case {
    uint8_t flip;
    uint16_t code, want_code;
    int16_t pan, tilt, want_pan, want_tilt;
  } cases[] = {
      {1, 118, 118, 0, 0, 0, 0},        {1, 120, 121, 0, 0, 0, 0},
      {2, 122, 124, 0, 0, 0, 0},        {3, 122, 125, 0, 0, 0, 0},
      {1, 127, 127, 100, -5, -100, -5}, {2, 128, 128, 100, -5, 100, 5},
      {3, 133, 133, -1, 7, 1, -7},      {3, 372, 372, 300, -300, -300, 300},
      {0, 120, 120, 5, 5, 5, 5},
  };
  for (const Case &c : cases) {
    FuncCmdMsg rec{};
    rec.func_id = c.code;
    // Code 372 carries its positions from param[0]; the other codes have two parameters first.
    int p = c.code == 372 ? 0 : 2;
    // Stores a 16-bit two's-complement value as four nibbles, most significant first: -5 becomes
    // F, F, F, B.
    auto put = [&](int at, int16_t v) {
      uint16_t u = static_cast<uint16_t>(v);
      for (int i = 0; i < 4; ++i) rec.param[at + i] = (u >> (12 - 4 * i)) & 0xF;
    };
    // The cast to int16_t restores the sign of negative values.
    auto get = [&](int at) {
      return static_cast<int16_t>((rec.param[at] << 12) | (rec.param[at + 1] << 8) |
                                  (rec.param[at + 2] << 4) | rec.param[at + 3]);
    };
    put(p, c.pan);
    put(p + 4, c.tilt);
    PT_Param.flip = c.flip;
    MirrorFlipStatusConvert(&rec);
    EXPECT_EQ(rec.func_id, c.want_code) << c.code;
    EXPECT_EQ(get(p), c.want_pan) << c.code;
    EXPECT_EQ(get(p + 4), c.want_tilt) << c.code;
  }
}

// The first two bytes are the steps. The position nibbles FFFF and 0010 come out as -10 and 80,
// not as the raw -1 and 16.
TEST_F(PtPlan, AbsoluteCommandDecodesNibbles) {
  FuncCmdMsg rec{};
  rec.func_id = 127;
  rec.unused10 = 77;
  const uint8_t p[] = {0x0A, 0x08, 0x0F, 0x0F, 0x0F, 0x0F, 0x00, 0x00, 0x01, 0x00};
  memcpy(rec.param, p, sizeof p);
  PT_ExecuteCommand(&rec);
  const PtRequest &r = PT_App_Paraml.req[PT_EV_ABS - 1];
  EXPECT_TRUE(u8PT_APP_EventCheck(PT_EV_ABS));
  EXPECT_EQ(r.pan, -10);
  EXPECT_EQ(r.tilt, 80);
  EXPECT_EQ(r.pan_step, 10);
  EXPECT_EQ(r.tilt_step, 8);
  EXPECT_EQ(r.ack, 1);
  EXPECT_EQ(r.tag, 77);
}

std::string AnswerHex(const FuncAckMsg &a) {
  return pt_test::Hex(a.answer, a.reply_len);
}

// Every case must echo the inquiry number, source and kind, and return the tag 0x1234 split into
// socket for the low byte and unused5[0] for the high byte. Code 99 gets an empty answer.
TEST_F(PtPlan, InquiryAnswers) {
  lm_.pan_pos = -25;
  lm_.tilt_pos = 12;
  FuncCmdMsg rec{};
  rec.source = 3;
  rec.kind = 9;
  rec.unused10 = 0x1234;
  FuncAckMsg a;
  struct Case {
    uint16_t inq;
    uint8_t flip;
    uint8_t p0, p1;
    const char *want;
  } cases[] = {
      {64, 0, 0, 0, "90 50 0F 0F 0F 0E 00 00 00 02 FF"},
      {64, 3, 0, 0, "90 50 00 00 00 02 0F 0F 0F 0E FF"},
      {65, 0, 0, 0, "90 50 0F 0F 0F 0F 0F 0F 0E 07 FF"},
      {66, 0, 0, 0, "90 50 00 00 00 00 00 00 00 0C FF"},
      {110, 0, 0, 0, "90 50 00 00 00 00 FF"},
      {110, 0, 0, 1, "90 50 00 02 0B 05 FF"},      // 1386 / 2 = 693
      {111, 0, 0xF, 0xF, "90 50 0F 0F 0F 0F FF"},  // step 24: 170544 does not fit
      {112, 0, 0, 0, "90 50 01 08 FF"},
      {99, 0, 0, 0, ""},
  };
  for (const Case &c : cases) {
    rec.func_id = c.inq;
    rec.param[0] = c.p0;
    rec.param[1] = c.p1;
    PT_Param.flip = c.flip;
    PT_BuildInquiryAnswer(rec, &a);
    EXPECT_EQ(AnswerHex(a), c.want) << c.inq;
    EXPECT_EQ(a.inq_id, c.inq);
    EXPECT_EQ(a.source, 3);
    EXPECT_EQ(a.kind, 9);
    EXPECT_EQ(a.socket | (a.unused5[0] << 8), 0x1234);
  }
}

}  // namespace
