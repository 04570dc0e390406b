// Exposure handlers: for each family a table of (state, parameters) → acceptance, the exact
// ordered image-processor commands, the stored fields, and whether the image-mode file changed.
#include <string.h>

#include <functional>

#include "handler_contract.h"
#include "handlers.h"
#include "image_fixture.h"
#include "settings/last_mem_store.h"

namespace {

// The two acknowledgement results the tables expect: accepted, or refused as not executable.
constexpr uint8_t A = ACK_STATE_ACCEPT, N = ACK_STATE_NOT_EXECUTABLE;
using Setup = std::function<void(LastMemRecord *, SystemInfoRecord *)>;

// One table row; setup may change both the last-memory and system-info records before the run.
struct Case {
  const char *name;
  Handler handler;
  Bytes params;
  Setup setup;
  uint8_t want;
  std::vector<Sent> sent;     // channel 1 unless noted
  std::vector<Field> fields;  // last-memory bytes afterwards
  bool mode_file = false;     // image mode file (current mode) written
};

// Sets the AE mode and video format. Format 7 is the default, and there the shutter floor is 6.
Setup Mode(uint8_t ae, uint8_t format = 7) {
  return [=](LastMemRecord *lm, SystemInfoRecord *) {
    lm->ae_mode = ae;
    lm->video_format = format;
  };
}
// Runs a base setup, then an extra last-memory tweak.
Setup With(Setup first, std::function<void(LastMemRecord *)> more) {
  return [=](LastMemRecord *lm, SystemInfoRecord *si) {
    first(lm, si);
    more(lm);
  };
}
// Builds an expected command on channel 1.
Sent C(uint16_t code, uint32_t value) {
  return {1, code, value};
}

class ExposureTest : public ImageFixture {
 protected:
  // Resets everything, then applies defaults the rows rely on: gain limit 9, iris limits 8..12,
  // compensation level 5, image mode 2 and calibration off. The row's setup then overrides any of
  // these.
  void Check(const Case &c) {
    SCOPED_TRACE(c.name);
    memset(lm_, 0, sizeof *lm_);
    lm_->gain_limit = 9;
    lm_->iris_limit_min = 8;
    lm_->iris_limit_max = 12;
    lm_->expcomp_level = 5;
    lm_->image_mode = 2;
    si_->iris_calibration = 0;
    c.setup(lm_, si_);
    // Unlinked after setup, so it uses whatever image mode the setup chose.
    unlink(ImageModePath(lm_->image_mode).c_str());
    TakeSent();
    ASSERT_EQ(Run(c.handler, c.params), c.want);
    EXPECT_EQ(TakeSent(), c.sent);
    for (const Field &f : c.fields) {
      EXPECT_EQ(reinterpret_cast<uint8_t *>(lm_)[f.offset], f.value) << "offset " << f.offset;
    }
    Bytes file;
    EXPECT_EQ(ReadImageModeFile(lm_->image_mode, &file), c.mode_file);
    // Contents are only compared when the file is the full 24 bytes: byte 0 is the mode, bytes
    // 3..5 are compensation, WDR and aperture, and the last byte is a checksum over the first 23.
    if (c.mode_file && file.size() == 24) {
      EXPECT_EQ(file[0], lm_->image_mode);
      EXPECT_EQ(file[3], lm_->expcomp_level);
      EXPECT_EQ(file[4], lm_->wdr_level);
      EXPECT_EQ(file[5], lm_->aperture);
      EXPECT_EQ(file[23], Checksum(file.data(), 23));
    }
  }
};

TEST_F(ExposureTest, ModeShutterGainAndIris) {
  // Manual AE (3) sends gain limit 15 before the mode, while shutter priority (10) sends the
  // stored limit 9. Direct shutter joins two nibbles: {1,5} = 21 is the top, {1,6} = 22 is refused
  // and {0x10,5} = 261 is refused. In priority mode the value lands in shutter_spriority. Reset
  // sends 6 even at 30 fps. Manual gain runs 0..15, and the limit is refused below 3 and in
  // manual. Iris runs 7..15, and control 0 opens it to 15. A minimum above the stored maximum 12,
  // or a maximum below the stored minimum 8, is refused.
  const Case cases[] = {
      {"ae manual: gain limit 15 first",
       CAM_AE_Mode,
       {3},
       Mode(0),
       A,
       {C(10, 15), C(4, 3)},
       {F(ae_mode, 3)}},
      {"ae shutter priority: stored gain limit",
       CAM_AE_Mode,
       {10},
       Mode(0),
       A,
       {C(10, 9), C(4, 10)},
       {F(ae_mode, 10)}},
      {"ae 13 refused", CAM_AE_Mode, {13}, Mode(0), N, {}, {F(ae_mode, 0)}},
      {"ae 1 refused", CAM_AE_Mode, {1}, Mode(0), N, {}, {}},
      // Shutter floor 5 in the 25/30 fps formats, 6 otherwise; top 21.
      {"shutter direct 5 in format 10",
       CAM_AE_Shutter_Direct,
       {0, 5},
       Mode(3, 10),
       A,
       {C(5, 5)},
       {F(shutter_manual, 5)}},
      {"shutter direct 5 in format 7", CAM_AE_Shutter_Direct, {0, 5}, Mode(3, 7), N, {}, {}},
      {"shutter direct 6 in format 7",
       CAM_AE_Shutter_Direct,
       {0, 6},
       Mode(3, 7),
       A,
       {C(5, 6)},
       {F(shutter_manual, 6)}},
      {"shutter direct 22 refused", CAM_AE_Shutter_Direct, {1, 6}, Mode(3, 10), N, {}, {}},
      {"shutter direct 21 in priority field",
       CAM_AE_Shutter_Direct,
       {1, 5},
       Mode(10),
       A,
       {C(5, 21)},
       {F(shutter_spriority, 21), F(shutter_manual, 0)}},
      {"shutter direct 0x10,0x05 is 261", CAM_AE_Shutter_Direct, {0x10, 5}, Mode(3), N, {}, {}},
      {"shutter direct in auto refused", CAM_AE_Shutter_Direct, {0, 8}, Mode(0), N, {}, {}},
      {"shutter down at floor sends nothing",
       CAM_AE_Shutter_Value,
       {3},
       With(Mode(3, 7), [](LastMemRecord *lm) { lm->shutter_manual = 6; }),
       A,
       {},
       {F(shutter_manual, 6)}},
      {"shutter down above floor",
       CAM_AE_Shutter_Value,
       {3},
       With(Mode(3, 11), [](LastMemRecord *lm) { lm->shutter_manual = 6; }),
       A,
       {C(5, 5)},
       {F(shutter_manual, 5)}},
      {"shutter up at 21 sends nothing",
       CAM_AE_Shutter_Value,
       {2},
       With(Mode(10), [](LastMemRecord *lm) { lm->shutter_spriority = 21; }),
       A,
       {},
       {F(shutter_spriority, 21)}},
      {"shutter up",
       CAM_AE_Shutter_Value,
       {2},
       With(Mode(10), [](LastMemRecord *lm) { lm->shutter_spriority = 20; }),
       A,
       {C(5, 21)},
       {F(shutter_spriority, 21)}},
      {"shutter reset 6 also at 30 fps",
       CAM_AE_Shutter_Value,
       {0},
       With(Mode(3, 10), [](LastMemRecord *lm) { lm->shutter_manual = 12; }),
       A,
       {C(5, 6)},
       {F(shutter_manual, 6)}},
      {"shutter value in iris priority refused", CAM_AE_Shutter_Value, {2}, Mode(11), N, {}, {}},
      {"shutter value 4 refused", CAM_AE_Shutter_Value, {4}, Mode(3), N, {}, {}},
      {"gain up",
       CAM_AE_Gain_Value,
       {2},
       With(Mode(3), [](LastMemRecord *lm) { lm->gain_manual = 14; }),
       A,
       {C(6, 15)},
       {F(gain_manual, 15)}},
      {"gain up at 15 nothing",
       CAM_AE_Gain_Value,
       {2},
       With(Mode(3), [](LastMemRecord *lm) { lm->gain_manual = 15; }),
       A,
       {},
       {}},
      {"gain down at 0 nothing", CAM_AE_Gain_Value, {3}, Mode(3), A, {}, {}},
      {"gain reset",
       CAM_AE_Gain_Value,
       {0},
       With(Mode(3), [](LastMemRecord *lm) { lm->gain_manual = 9; }),
       A,
       {C(6, 0)},
       {F(gain_manual, 0)}},
      {"gain value outside manual", CAM_AE_Gain_Value, {2}, Mode(10), N, {}, {}},
      {"gain direct 15", CAM_AE_Gain_Direct, {0, 15}, Mode(3), A, {C(6, 15)}, {F(gain_manual, 15)}},
      {"gain direct 16", CAM_AE_Gain_Direct, {1, 0}, Mode(3), N, {}, {}},
      {"gain limit 3", CAM_AE_Gain_Limit, {3}, Mode(0), A, {C(10, 3)}, {F(gain_limit, 3)}},
      {"gain limit 2", CAM_AE_Gain_Limit, {2}, Mode(0), N, {}, {}},
      {"gain limit in manual", CAM_AE_Gain_Limit, {9}, Mode(3), N, {}, {}},
      {"iris up in manual",
       FunTbl_SetIrisCtrl,
       {2},
       With(Mode(3), [](LastMemRecord *lm) { lm->iris_manual = 14; }),
       A,
       {C(7, 15)},
       {F(iris_manual, 15)}},
      {"iris up at 15 nothing",
       FunTbl_SetIrisCtrl,
       {2},
       With(Mode(11), [](LastMemRecord *lm) { lm->iris_ipriority = 15; }),
       A,
       {},
       {}},
      {"iris down at 7 nothing",
       FunTbl_SetIrisCtrl,
       {3},
       With(Mode(11), [](LastMemRecord *lm) { lm->iris_ipriority = 7; }),
       A,
       {},
       {}},
      {"iris 0 opens fully",
       FunTbl_SetIrisCtrl,
       {0},
       With(Mode(11), [](LastMemRecord *lm) { lm->iris_ipriority = 9; }),
       A,
       {C(7, 15)},
       {F(iris_ipriority, 15)}},
      {"iris ctrl in auto", FunTbl_SetIrisCtrl, {2}, Mode(0), N, {}, {}},
      {"iris direct 7",
       FunTbl_SetIrisDirect,
       {0, 7},
       Mode(11),
       A,
       {C(7, 7)},
       {F(iris_ipriority, 7)}},
      {"iris direct 6", FunTbl_SetIrisDirect, {0, 6}, Mode(11), N, {}, {}},
      {"iris direct in calibration: lens command 51 only",
       FunTbl_SetIrisDirect,
       {0, 10},
       [](LastMemRecord *lm, SystemInfoRecord *si) {
         // With calibration on, a direct iris sends only lens command 51 and leaves iris_manual at
         // 9.
         lm->ae_mode = 3;
         lm->iris_manual = 9;
         si->iris_calibration = 1;
       },
       A,
       {{0, 51, 0}},
       {F(iris_manual, 9)}},
      {"10-bit iris: full value, field kept",
       CAM_IRIS_Direct,
       {3, 0xF, 0xF},
       With(Mode(3), [](LastMemRecord *lm) { lm->iris_manual = 9; }),
       A,
       {C(7, 0x3FF)},
       {F(iris_manual, 9)}},
      {"10-bit iris index stored",
       CAM_IRIS_Direct,
       {0, 0, 0xC},
       Mode(11),
       A,
       {C(7, 12)},
       {F(iris_ipriority, 12)}},
      {"10-bit iris 0x400 refused", CAM_IRIS_Direct, {4, 0, 0}, Mode(3), N, {}, {}},
      {"iris limit min above max", FunTbl_SetIrisLimit_Min, {13}, Mode(0), N, {}, {}},
      {"iris limit min",
       FunTbl_SetIrisLimit_Min,
       {12},
       Mode(10),
       A,
       {C(8, 12)},
       {F(iris_limit_min, 12)}},
      {"iris limit in manual", FunTbl_SetIrisLimit_Min, {9}, Mode(3), N, {}, {}},
      {"iris limit max below min", FunTbl_SetIrisLimit_Max, {7}, Mode(0), N, {}, {}},
      {"iris limit max",
       FunTbl_SetIrisLimit_Max,
       {15},
       Mode(0),
       A,
       {C(9, 15)},
       {F(iris_limit_max, 15)}},
      {"iris limit max in iris priority", FunTbl_SetIrisLimit_Max, {15}, Mode(11), N, {}, {}},
  };
  for (const Case &c : cases) Check(c);
}

TEST_F(ExposureTest, CompensationBrightnessAndBacklight) {
  // Compensation on (mode 2) at the given level; off is mode 3.
  auto on = [](uint8_t level) {
    return With(Mode(0), [=](LastMemRecord *lm) {
      lm->expcomp_mode = 2;
      lm->expcomp_level = level;
    });
  };
  auto off = With(Mode(0), [](LastMemRecord *lm) { lm->expcomp_mode = 3; });
  // Switching compensation on or off sends 5 while keeping the stored level 7. Value changes are
  // only accepted while on; at the top of 10 the change is accepted but only the file is
  // rewritten. Brightness up from the default 5 sends 6 and turns compensation on, while down or
  // reset leaves it off. Backlight on sends 13, then compensation at the stored level 4.
  const Case cases[] = {
      {"expcomp on while on: nothing", CAM_AE_ExpComp_OnOff, {2}, on(7), A, {}, {}},
      {"expcomp off",
       CAM_AE_ExpComp_OnOff,
       {3},
       on(7),
       A,
       {C(11, 5)},
       {F(expcomp_mode, 3), F(expcomp_level, 7)}},
      {"expcomp on", CAM_AE_ExpComp_OnOff, {2}, off, A, {C(11, 5)}, {F(expcomp_mode, 2)}},
      {"expcomp value up",
       CAM_AE_ExpComp_Value,
       {2},
       on(9),
       A,
       {C(11, 10)},
       {F(expcomp_level, 10)},
       true},
      {"expcomp value up at 10: file still", CAM_AE_ExpComp_Value, {2}, on(10), A, {}, {}, true},
      {"expcomp value reset", CAM_AE_ExpComp_Value, {0}, on(2), A, {C(11, 5)}, {}, true},
      {"expcomp value while off", CAM_AE_ExpComp_Value, {2}, off, N, {}, {}, false},
      {"expcomp direct 10",
       CAM_AE_ExpComp_Direct,
       {0, 10},
       on(5),
       A,
       {C(11, 10)},
       {F(expcomp_level, 10)},
       true},
      {"expcomp direct 11", CAM_AE_ExpComp_Direct, {0, 11}, on(5), N, {}, {}, false},
      {"expcomp direct 0x10,0x05", CAM_AE_ExpComp_Direct, {0x10, 5}, on(5), N, {}, {}, false},
      {"brightness up switches compensation on",
       CAM_AE_Bright_Ctrl,
       {2},
       off,
       A,
       {C(11, 6)},
       {F(expcomp_mode, 2), F(expcomp_level, 6)}},
      {"brightness down leaves it off",
       CAM_AE_Bright_Ctrl,
       {3},
       off,
       A,
       {C(11, 4)},
       {F(expcomp_mode, 3), F(expcomp_level, 4)}},
      {"brightness reset leaves it off",
       CAM_AE_Bright_Ctrl,
       {0},
       off,
       A,
       {C(11, 5)},
       {F(expcomp_mode, 3)}},
      {"brightness down at 0", CAM_AE_Bright_Ctrl, {3}, on(0), A, {}, {}},
      {"brightness in manual", CAM_AE_Bright_Ctrl, {2}, Mode(3), N, {}, {}},
      {"backlight on", CAM_AE_BackLight, {2}, on(4), A, {C(13, 2), C(11, 4)}, {F(backlight, 2)}},
      {"backlight in manual", CAM_AE_BackLight, {2}, Mode(3), N, {}, {}},
      {"backlight 4", CAM_AE_BackLight, {4}, Mode(0), N, {}, {}},
  };
  for (const Case &c : cases) Check(c);
  // The remote's hot key toggles, only from its socket 1.
  memset(lm_, 0, sizeof *lm_);
  // Backlight off with level 6, so each toggle is followed by compensation 6.
  lm_->backlight = 3;
  lm_->expcomp_level = 6;
  // The same hot key from VISCA over IP is refused.
  EXPECT_EQ(Accept(IR_Hot_Key_BackLight, {}, SRC_VISCA_IP), N);
  CmdSlot ir = Slot({}, SRC_IR);
  ir.cmd.ir_socket = 1;
  // Two presses toggle 3→2→3, each sending 13 then 11.
  EXPECT_EQ(RunSlot(IR_Hot_Key_BackLight, ir), A);
  EXPECT_EQ(RunSlot(IR_Hot_Key_BackLight, ir), A);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{C(13, 2), C(11, 6), C(13, 3), C(11, 6)}));
}

TEST_F(ExposureTest, SpotWdrFlickerAperture) {
  // Advanced image mode with a preset aperture.
  auto adv = [](uint8_t aperture) {
    return With(Mode(0), [=](LastMemRecord *lm) {
      lm->image_advanced = 2;
      lm->aperture = aperture;
    });
  };
  // Spot metering on at x 3, y 1, in the given AE mode.
  auto spot = [](uint8_t ae) {
    return With(Mode(ae), [](LastMemRecord *lm) {
      lm->spot_ae_mode = 2;
      lm->spot_x = 3;
      lm->spot_y = 1;
    });
  };
  auto wdr = [](uint8_t mode, uint8_t level) {
    return With(Mode(0), [=](LastMemRecord *lm) {
      lm->wdr_mode = mode;
      lm->wdr_level = level;
    });
  };
  auto flicker = [](uint8_t format, uint8_t flickerless) {
    return With(Mode(0, format), [=](LastMemRecord *lm) { lm->flickerless = flickerless; });
  };
  // The spot command packs x in the high nibble and y in the low one: x 3, y 1 gives 0x31, and 6,4
  // gives 0x64. Off sends 0xAA, and x above 6 or y above 4 is refused. WDR mode sends nothing: on
  // from off sets level 1, off sets level 0, and from the factory value 0 only the file changes. A
  // nonzero WDR index turns the mode on (2), while index 0 turns it off (3). Flicker cancel on
  // sends 2 with flickerless 0 or 1 with flickerless 1, and off sends 0. Flickerless 2 sends 2 in
  // format 12 but 0 in format 7. Aperture runs 0..14; at the top nothing is sent and no file is
  // written, and reset sends 7.
  const Case cases[] = {
      {"spot on",
       CAM_AE_Spot_Mode,
       {2},
       With(Mode(10),
            [](LastMemRecord *lm) {
              lm->spot_x = 3;
              lm->spot_y = 1;
            }),
       A,
       {C(15, 0x31)},
       {F(spot_ae_mode, 2)}},
      {"spot off", CAM_AE_Spot_Mode, {3}, spot(0), A, {C(15, 0xAA)}, {F(spot_ae_mode, 3)}},
      {"spot in manual", CAM_AE_Spot_Mode, {2}, Mode(3), N, {}, {}},
      {"spot position 6,4",
       CAM_AE_Spot_Position,
       {0, 6, 0, 4},
       spot(11),
       A,
       {C(15, 0x64)},
       {F(spot_x, 6), F(spot_y, 4)}},
      {"spot position x 7", CAM_AE_Spot_Position, {0, 7, 0, 4}, spot(0), N, {}, {}},
      {"spot position y 5", CAM_AE_Spot_Position, {0, 6, 0, 5}, spot(0), N, {}, {}},
      {"spot position while off", CAM_AE_Spot_Position, {0, 1, 0, 1}, Mode(0), N, {}, {}},
      {"wdr on from factory 0: nothing but the file",
       CAM_AE_WDR_Mode,
       {2},
       wdr(0, 0),
       A,
       {},
       {F(wdr_mode, 0), F(wdr_level, 0)},
       true},
      {"wdr on from off",
       CAM_AE_WDR_Mode,
       {2},
       wdr(3, 0),
       A,
       {},
       {F(wdr_mode, 2), F(wdr_level, 1)},
       true},
      {"wdr off from on",
       CAM_AE_WDR_Mode,
       {3},
       wdr(2, 3),
       A,
       {},
       {F(wdr_mode, 3), F(wdr_level, 0)},
       true},
      {"wdr index 2",
       CAM_AE_WDR_Index,
       {2},
       wdr(0, 0),
       A,
       {C(14, 2)},
       {F(wdr_mode, 2), F(wdr_level, 2)},
       true},
      {"wdr index 0",
       CAM_AE_WDR_Index,
       {0},
       wdr(2, 2),
       A,
       {C(14, 0)},
       {F(wdr_mode, 3), F(wdr_level, 0)},
       true},
      {"wdr index 4", CAM_AE_WDR_Index, {4}, wdr(2, 2), N, {}, {}, false},
      {"flicker cancel off",
       CAM_AE_Flicker_Cancel,
       {3},
       flicker(7, 1),
       A,
       {C(12, 0)},
       {F(flicker_cancel, 3)}},
      {"flicker cancel on, flickerless 1",
       CAM_AE_Flicker_Cancel,
       {2},
       flicker(7, 1),
       A,
       {C(12, 1)},
       {}},
      {"flicker cancel on, flickerless 0",
       CAM_AE_Flicker_Cancel,
       {2},
       flicker(7, 0),
       A,
       {C(12, 2)},
       {}},
      {"flickerless 2 in 50 Hz format 12",
       CAM_AE_Flickerless,
       {2},
       flicker(12, 0),
       A,
       {C(12, 2)},
       {F(flickerless, 2)}},
      {"flickerless 2 in 60 Hz format 7",
       CAM_AE_Flickerless,
       {2},
       flicker(7, 0),
       A,
       {C(12, 0)},
       {F(flickerless, 2)}},
      {"flickerless 1 in 60 Hz format 11",
       CAM_AE_Flickerless,
       {1},
       flicker(11, 0),
       A,
       {C(12, 1)},
       {}},
      {"flickerless 3", CAM_AE_Flickerless, {3}, flicker(7, 0), N, {}, {}},
      {"aperture up", CAM_AE_Aperture_Value, {2}, adv(13), A, {C(22, 14)}, {F(aperture, 14)}, true},
      {"aperture up at 14: nothing at all", CAM_AE_Aperture_Value, {2}, adv(14), A, {}, {}, false},
      {"aperture reset", CAM_AE_Aperture_Value, {0}, adv(2), A, {C(22, 7)}, {F(aperture, 7)}, true},
      {"aperture without advanced", CAM_AE_Aperture_Value, {2}, Mode(0), N, {}, {}, false},
      {"aperture direct 14", CAM_AE_Aperture_Direct, {0, 14}, adv(0), A, {C(22, 14)}, {}, true},
      {"aperture direct 15", CAM_AE_Aperture_Direct, {0, 15}, adv(0), N, {}, {}, false},
  };
  for (const Case &c : cases) Check(c);
}

TEST_F(ExposureTest, ValidatorsAndManualSets) {
  // A validator row: only the acknowledgement is checked for a given AE mode.
  struct V {
    const char *name;
    Handler h;
    Bytes params;
    uint8_t ae;
    uint8_t want;
  };
  const V cases[] = {
      {"slow shutter in auto", CAM_AE_SlowShutter_OnOff, {2}, 0, A},
      {"slow shutter in manual", CAM_AE_SlowShutter_OnOff, {2}, 3, N},
      {"slow shutter 4", CAM_AE_SlowShutter_OnOff, {4}, 0, N},
      {"illegal open in priority", FunTbl_SetIrisIllegal_Open, {3}, 10, N},
      {"illegal open in auto", FunTbl_SetIrisIllegal_Open, {3}, 0, A},
      {"high gain", CAM_AE_HighGain_OnOff, {3}, 3, A},
      {"high gain 1", CAM_AE_HighGain_OnOff, {1}, 0, N},
      {"speed 3", CAM_AE_Speed_Switch, {3}, 0, A},
      {"speed 0", CAM_AE_Speed_Switch, {0}, 0, N},
      {"speed in manual", CAM_AE_Speed_Switch, {1}, 3, N},
      {"shutter max/min", CAM_AE_Shutter_Max_Min, {0, 0, 0}, 0, N},
  };
  for (const V &c : cases) {
    SCOPED_TRACE(c.name);
    // Only ae_mode changes between rows; the rest of last memory keeps the fixture's state.
    lm_->ae_mode = c.ae;
    EXPECT_EQ(Run(c.h, c.params), c.want);
  }
  // None of these handlers sends a command.
  EXPECT_TRUE(TakeSent().empty());

  // Four sets (gain, shutter, iris): stored by kind in set order, saved at the next tick.
  LAST_MEM_Count = 0;
  // Four sets of (gain, shutter, iris) are regrouped by kind at iq bytes 53..64: the gains
  // 1,2,3,15, then the shutters 21,20,19,6, then the irises 15,14,13,7.
  EXPECT_EQ(Run(vFunTb_Set_Manual_Exp_Param, {1, 21, 15, 2, 20, 14, 3, 19, 13, 15, 6, 7}), A);
  const uint8_t *iq = reinterpret_cast<const uint8_t *>(iq_);
  EXPECT_EQ(Bytes(iq + 53, iq + 65), (Bytes{1, 2, 3, 15, 21, 20, 19, 6, 15, 14, 13, 7}));
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
  LAST_MEM_Count = 0;
  // A shutter of 22 or a gain of 16 in any set refuses the whole call, and no save is requested.
  EXPECT_EQ(Run(vFunTb_Set_Manual_Exp_Param, {1, 22, 15, 2, 20, 14, 3, 19, 13, 15, 6, 7}), N);
  EXPECT_EQ(Run(vFunTb_Set_Manual_Exp_Param, {16, 21, 15, 2, 20, 14, 3, 19, 13, 15, 6, 7}), N);
  EXPECT_EQ(LAST_MEM_Count.load(), 0);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ExposureTest, IrisCalibrationItemsAndLensCommand) {
  // Calibration mode, then the image processor's calibration value.
  EXPECT_EQ(Run(CAM_Iris_Calibration, {0, 1}), A);
  EXPECT_EQ(si_->iris_calibration, 1);
  // Sub-command 4 joins four nibbles into 0x1234 and sends it as command 2.
  EXPECT_EQ(Run(CAM_Iris_Calibration, {0, 4, 1, 2, 3, 4}), A);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{0, 31, 0}, C(2, 0x1234), {0, 31, 0}}));
  // Table entries 0 and 14 (15 ignored), commit as item 18, reload → iris calibration frame.
  Run(CAM_Iris_Calibration, {0, 7, 0, 0, 0xA, 0xB, 0xC, 0xD});
  Run(CAM_Iris_Calibration, {0, 7, 0, 14, 0, 1, 0, 2});
  Run(CAM_Iris_Calibration, {0, 7, 0, 15, 9, 9, 9, 9});
  // Sub-command 8 commits the staged table to device item 18.
  Run(CAM_Iris_Calibration, {0, 8});
  Bytes table(30, 0);
  table[0] = 0xCD, table[1] = 0xAB, table[28] = 0x02, table[29] = 0x01;
  EXPECT_EQ(device_[18], table);
  TakeSent();
  // Sub-command 9 reloads: a channel-7 command with this fixed value, then the usual lens command
  // 31.
  Run(CAM_Iris_Calibration, {0, 9});
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{7, 0, 0x055A5003}, {0, 31, 0}}));
  // One-byte and 16-bit items: stage, commit, reload.
  struct Item {
    uint8_t s;
    int item;
    Bytes value;
  };
  // Nibbles 1,2,3,4 give 0x12 for one-byte items and 0x1234 stored low byte first for 16-bit ones.
  const Item items[] = {{10, 17, {0x12}}, {13, 19, {0x34, 0x12}}, {16, 20, {0x34, 0x12}},
                        {19, 21, {0x12}}, {22, 22, {0x34, 0x12}}, {25, 23, {0x12}}};
  for (const Item &it : items) {
    SCOPED_TRACE(it.item);
    // s is split into two nibbles; for example, 16 becomes {1, 0} and 25 becomes {1, 9}.
    const uint8_t hi = static_cast<uint8_t>(it.s >> 4), lo = static_cast<uint8_t>(it.s & 15);
    Run(CAM_Iris_Calibration, {hi, lo, 1, 2, 3, 4});
    // Staging fills only the mirror, and the device item stays empty until the commit.
    EXPECT_EQ(mirror_[it.item], it.value);
    EXPECT_TRUE(device_[it.item].empty());
    Run(CAM_Iris_Calibration, {hi, static_cast<uint8_t>(lo + 1)});
    EXPECT_EQ(device_[it.item], it.value);
    // Clearing the mirror proves the reload refills it from the device.
    mirror_[it.item].clear();
    TakeSent();
    Run(CAM_Iris_Calibration, {hi, static_cast<uint8_t>(lo + 2)});
    EXPECT_EQ(mirror_[it.item], it.value);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{7, 0, 0x055A5003}, {0, 31, 0}}));
  }
  // Unknown sub-commands still pass the slot to the lens controller.
  Run(CAM_Iris_Calibration, {1, 12});
  Run(CAM_Iris_Calibration, {0, 0});
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{0, 31, 0}, {0, 31, 0}}));
}

}  // namespace
