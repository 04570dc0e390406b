// The recall sequence against the recording port: the settings copied into the last memory, the
// order of the steps, zoom out first, motion synchronisation, the motionless freeze and the stop
// on a cancel or a newer recall.
#include "preset_fixture.h"

namespace {

class PresetRecallTest : public PresetFixture {
 protected:
  // Stores preset n from a record with distinct values in every recalled field.
  LastMemRecord StorePreset(int n, uint16_t zoom) {
    // Starting from the factory record means every field not set below keeps its factory value in
    // the stored preset.
    LastMemRecord p = kLastMemFactoryDefault;
    p.ae_mode = 3;
    p.spot_ae_mode = 2;
    p.expcomp_mode = 2;  // not recalled from the camera block
    p.shutter_manual = 0x11;
    p.wdr_level = 4;  // the image preset's wdr_level wins
    p.wb_mode = 5;
    p.picture_effect = 2;
    p.zoom_pos = zoom;
    p.focus_pos = 0x0321;
    p.pan_pos = 20000;
    p.tilt_pos = -3000;
    p.focus_mode = 2;
    p.curve_mode = 3;
    p.af_sensitivity = 2;
    p.af_frame = 3;
    p.icr_mode = 3;
    p.auto_icr = 2;
    p.auto_icr_threshold = 0x5A;
    p.ptz_assist = 2;
    p.zoom_speed = 6;
    p.pt_speed = 17;
    EXPECT_EQ(u8SaveUserPreset(&p, n), 1);
    // Only the first 12 of the 24 bytes are given; the rest are zero. The first test's table
    // checks which of these bytes reach the last memory, for example iq_hue 12 from the twelfth
    // byte.
    const uint8_t image[24] = {2, 3, 2, 9, 1, 8, 2, 3, 10, 11, 2, 12};
    EXPECT_EQ(u8SaveImagePreset(image, n), 1);
    return p;
  }
  // Keeps the recorded steps of one kind in their recorded order.
  static std::vector<Step> Only(const std::string &what) {
    std::vector<Step> out;
    for (const Step &s : Steps()) {
      if (s.what == what) out.push_back(s);
    }
    return out;
  }
  // Returns the first matching step or -1. A code or handler of 0 matches anything, so a step
  // whose real code is 0 cannot be searched for by code.
  static int IndexOf(const std::vector<Step> &s, const std::string &what, uint32_t code = 0,
                     uintptr_t handler = 0) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i].what == what && (code == 0 || s[i].code == code) &&
          (handler == 0 || s[i].handler == handler)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
};

// The preset's camera fields and the image preset's fields overwrite the last memory. Fields that
// belong to neither, such as osd_language and ptz_motion_sync, keep what the test wrote before the
// recall.
TEST_F(PresetRecallTest, LastMemoryTakesThePresetsSettingsAndKeepsTheRest) {
  StorePreset(12, 0x1000);
  // Set to 3 before the recall, so the expected 2 proves the image preset overwrote it.
  lm_->expcomp_mode = 3;
  lm_->ptz_motion_sync = 3;
  lm_->osd_language = 1;
  // The slot's parameter bytes carry the preset number, as a recall command would.
  CmdSlot slot = Slot({12});
  EXPECT_EQ(Recall(&slot, 12), 1);
  struct Want {
    const char *name;
    size_t offset;
    uint8_t value;
  } wants[] = {
      {"ae_mode (preset)", offsetof(LastMemRecord, ae_mode), 3},
      {"spot_ae_mode (preset)", offsetof(LastMemRecord, spot_ae_mode), 2},
      {"shutter_manual (preset)", offsetof(LastMemRecord, shutter_manual), 0x11},
      {"wb_mode (preset)", offsetof(LastMemRecord, wb_mode), 5},
      {"picture_effect (preset)", offsetof(LastMemRecord, picture_effect), 2},
      {"zoom_speed (preset)", offsetof(LastMemRecord, zoom_speed), 6},
      {"pt_speed (preset)", offsetof(LastMemRecord, pt_speed), 17},
      {"ptz_assist (preset)", offsetof(LastMemRecord, ptz_assist), 2},
      {"image_mode (image preset)", offsetof(LastMemRecord, image_mode), 2},
      {"expcomp_mode (image preset)", offsetof(LastMemRecord, expcomp_mode), 2},
      {"expcomp_level (image preset)", offsetof(LastMemRecord, expcomp_level), 9},
      {"wdr_level (image preset)", offsetof(LastMemRecord, wdr_level), 1},
      {"aperture (image preset)", offsetof(LastMemRecord, aperture), 8},
      {"iq_hue (image preset)", offsetof(LastMemRecord, iq_hue), 12},
      {"osd_language (untouched)", offsetof(LastMemRecord, osd_language), 1},
      {"ptz_motion_sync (untouched)", offsetof(LastMemRecord, ptz_motion_sync), 3},
  };
  // Compares only the single byte at each field's offset, so every expected value fits in one
  // byte.
  const auto *lm = reinterpret_cast<const uint8_t *>(lm_);
  for (const Want &w : wants) EXPECT_EQ(lm[w.offset], w.value) << w.name;
  // The recall-in-progress flag in the system info must be back to 0 once Recall returns.
  EXPECT_EQ(si_->preset_recall, 0);
}

TEST_F(PresetRecallTest, StepsInOrderWithTheStoredValues) {
  StorePreset(12, 0x1000);
  lm_->zoom_pos = 0x0800;
  lm_->pt_preset_speed = 4;
  lm_->preset_af = 3;
  CmdSlot slot = Slot({12});
  ASSERT_EQ(Recall(&slot, 12), 1);
  const std::vector<Step> s = Steps();
  // The "isp" step with code 3 is the apply of the copied settings; every later step must come
  // after it.
  const int apply = IndexOf(s, "isp", 3);
  const int manual = IndexOf(s, "call", 0, H(CAM_Focus_Auto_Manual));
  const int curve = IndexOf(s, "call", 0, H(CAM_Curve_Mode));
  const int zoom = IndexOf(s, "zoom");
  const int pan = IndexOf(s, "pt", 204);
  const int tilt = IndexOf(s, "pt", 205);
  const int wait = IndexOf(s, "wait");
  const int preset_af = IndexOf(s, "call", 0, H(CAM_Preset_AF));
  ASSERT_GE(apply, 0);
  EXPECT_LT(apply, manual);
  // Focus is switched to manual (3) before the move. The last step switches it back to the stored
  // mode 2.
  EXPECT_EQ(s[manual].params[0], 3);
  EXPECT_LT(manual, curve);
  EXPECT_LT(curve, zoom);
  EXPECT_LT(zoom, pan);
  EXPECT_LT(pan, tilt);
  EXPECT_LT(tilt, wait);
  EXPECT_LT(wait, preset_af);
  EXPECT_EQ(s.back().handler, H(CAM_Focus_Auto_Manual));  // the preset was stored in auto focus
  EXPECT_EQ(s.back().params[0], 2);
  EXPECT_EQ(IndexOf(s, "pt", 209), -1);  // motion sync off
  // Zoom request: target, speed (the preset speed with the focus flag), focus, mode 7.
  EXPECT_EQ(s[zoom].params, (Bytes{0x10, 0x00, 0x84, 0x03, 0x21}));
  EXPECT_EQ(s[zoom].code, 7u);
  // 20000 is 0x4E20, sent as the eight nibbles of PT_Pan_Position_Raw, high first. -3000 is
  // 0xFFFFF448 in two's complement, which gives F,F,F,F,F,4,4,8.
  EXPECT_EQ(s[pan].params, (Bytes{0, 0, 0, 0, 4, 0xE, 2, 0, 0}));           // 20000
  EXPECT_EQ(s[tilt].params, (Bytes{0xF, 0xF, 0xF, 0xF, 0xF, 4, 4, 8, 0}));  // -3000
  // The lens and picture options with the preset's values; the threshold as two nibbles.
  struct Replay {
    // Only the leading bytes listed in first are compared. The auto ICR threshold 0x5A is expected
    // split into 5 and 0xA.
    void (*handler)(CmdSlot *);
    Bytes first;
  } replays[] = {{CAM_Curve_Mode, {3}},         {CAM_AF_Sensitivity, {2}},
                 {CAM_AF_Frame, {3}},           {CAM_ICR_OnOff, {3}},
                 {CAM_AutoICR_OnOff, {2}},      {CAM_AutoICR_Threshold, {5, 0xA}},
                 {PanTilt_OSD_Limit_OnOff, {0}}};
  for (const Replay &r : replays) {
    const int i = IndexOf(s, "call", 0, H(r.handler));
    ASSERT_GE(i, 0);
    EXPECT_EQ(Bytes(s[i].params.begin(), s[i].params.begin() + r.first.size()), r.first);
  }
}

TEST_F(PresetRecallTest, StoredLimitsAreReplayed) {
  LastMemRecord p = StorePreset(20, 0);
  p.pt_limit_enable = 1;
  p.pan_limit_right_deg = 120;
  p.pan_limit_left_deg = -100;
  p.tilt_limit_up_deg = 60;
  p.tilt_limit_down_deg = -20;
  // Saving again overwrites only the user part of preset 20; the image preset from StorePreset
  // stays.
  ASSERT_EQ(u8SaveUserPreset(&p, 20), 1);
  CmdSlot slot = Slot({20});
  Recall(&slot, 20);
  EXPECT_EQ(lm_->pt_limit_enable, 1);
  const std::vector<Step> s = Steps();
  struct Want {
    void (*handler)(CmdSlot *);
    Bytes params;
  } wants[] = {{Pan_OSD_Right_Limit_Set, {5, 0, 120}},
               {Pan_OSD_Left_Limit_Set, {6, 0xFF, 0x9C}},
               {Tilt_OSD_Up_Limit_Set, {7, 0, 60}},
               {Tilt_OSD_Down_Limit_Set, {8, 0xFF, 0xEC}}};
  for (const Want &w : wants) {
    const int i = IndexOf(s, "call", 0, H(w.handler));
    ASSERT_GE(i, 0);
    EXPECT_EQ(Bytes(s[i].params.begin(), s[i].params.begin() + 3), w.params);
  }
  // With the limits enabled, the limits-off call must not appear at all.
  EXPECT_EQ(IndexOf(s, "call", 0, H(PanTilt_OSD_Limit_OnOff)), -1);
}

TEST_F(PresetRecallTest, ZoomOutFirstOnlyWhenThePresetIsWider) {
  struct Case {
    const char *name;
    int n;
    uint16_t current_zoom;
    uint8_t enable, bank_flag;
    bool first;
  } cases[] = {
      {"wider preset", 3, 0x3000, 2, 2, true},  {"bank 2 wider preset", 140, 0x3000, 2, 2, true},
      {"preset 0", 0, 0x3000, 2, 2, false},     {"narrower preset", 3, 0x0800, 2, 2, false},
      {"switched off", 3, 0x3000, 3, 2, false}, {"bank flag off", 3, 0x3000, 2, 3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StorePreset(c.n, 0x1000);
    lm_->zoom_pos = c.current_zoom;
    lm_->zoom_out_first = c.enable;
    lm_->preset1_zoom_out_first = c.bank_flag;
    lm_->preset2_zoom_out_first = c.bank_flag;
    lm_->ptz_motion_sync = 2;
    lm_->pt_preset_speed = 9;  // imported out of range: counts as 7
    steps_.clear();
    // The slot carries the number within its bank, so 140 becomes 12; Recall still gets the full
    // number.
    CmdSlot slot = Slot({static_cast<uint8_t>(c.n & 127)});
    Recall(&slot, c.n);
    const std::vector<Step> s = Steps();
    const int zf = IndexOf(s, "call", 0, H(CAM_Zoom_Focus_Direct));
    EXPECT_EQ(zf >= 0, c.first);
    if (c.first) {
      EXPECT_LT(zf, IndexOf(s, "pt", 204));
      EXPECT_EQ(s[zf].params, (Bytes{1, 0, 0, 0, 0, 3, 2, 1, 7}));
    }
    // The timed move is only for recalls without zoom out first.
    EXPECT_EQ(IndexOf(s, "pt", 209) >= 0, !c.first);
  }
}

TEST_F(PresetRecallTest, MotionSyncTime) {
  // A full travel from 0 to 16384 at preset speed 0 takes 28250 ms.
  EXPECT_EQ(Preset_MotionSyncTimeMs(16384, 0, 0), 28250u);
  EXPECT_EQ(Preset_MotionSyncTimeMs(0, 20000, 0), 28250u);  // limited to the optical end
  // No zoom change needs no time, whatever the speed.
  EXPECT_EQ(Preset_MotionSyncTimeMs(0x1000, 0x1000, 3), 0u);
  // A current position beyond the optical end counts as the end itself, so 20000 and 16384 are no
  // distance apart.
  EXPECT_EQ(Preset_MotionSyncTimeMs(20000, 16384, 0), 0u);
  // At speed 7 the formula gives 1387000 / 800 = 1733 in integer division, plus 500, which is 2233
  // ms.
  EXPECT_EQ(Preset_MotionSyncTimeMs(8192, 0, 7), (1387u * 1000u) / 800u + 500u);
  EXPECT_EQ(Preset_MotionSyncTimeMs(8192, 0, 9), Preset_MotionSyncTimeMs(8192, 0, 7));

  StorePreset(4, 16384);
  lm_->zoom_pos = 0;
  lm_->ptz_motion_sync = 2;
  lm_->pt_preset_speed = 0;
  CmdSlot slot = Slot({4});
  Recall(&slot, 4);
  // The first pan/tilt step must be the timed move (209), ahead of the separate pan and tilt
  // moves.
  const std::vector<Step> pt = Only("pt");
  ASSERT_FALSE(pt.empty());
  EXPECT_EQ(pt[0].code, 209u);
  // The time is sent as nibbles, high first.
  EXPECT_EQ(pt[0].params, (Bytes{0, 0, 0, 0, 6, 0xE, 5, 0xA, 0}));  // 28250 = 0x6E5A
}

TEST_F(PresetRecallTest, MotionlessFreezesAroundTheMoveAndUnfreezesAfterAStop) {
  StorePreset(6, 0x1000);
  lm_->motionless_preset = 2;
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled mid-move" : "whole recall");
    steps_.clear();
    CmdSlot slot = Slot({6});
    // The fixture cancels the slot when the recall reaches its wait, that is, in the middle of the
    // move.
    cancel_on_wait_ = cancel ? &slot : nullptr;
    EXPECT_EQ(Recall(&slot, 6), 1);
    const std::vector<Step> s = Steps();
    ASSERT_FALSE(s.empty());
    // Freeze on (2) is the very first step and freeze off (3) the very last. Both must hold even
    // after a cancel, so the picture never stays frozen.
    EXPECT_EQ(s.front().handler, H(CAM_PICT_Freeze_OnOff));
    EXPECT_EQ(s.front().params[0], 2);
    EXPECT_EQ(s.back().handler, H(CAM_PICT_Freeze_OnOff));
    EXPECT_EQ(s.back().params[0], 3);
    EXPECT_EQ(s[IndexOf(s, "zoom")].code, 8u);  // the frozen-picture zoom mode
    // A stop after the move skips the focus mode.
    const Step &before_unfreeze = s[s.size() - 2];
    EXPECT_EQ(before_unfreeze.handler == H(CAM_Focus_Auto_Manual) && before_unfreeze.params[0] == 2,
              !cancel);
    EXPECT_EQ(si_->preset_recall, 0);
  }
}

TEST_F(PresetRecallTest, NewerRecallStopsBeforeTheFirstStep) {
  StorePreset(6, 0x1000);
  const uint8_t before = lm_->ae_mode;
  CmdSlot slot = Slot({6});
  // A newer recall is already pending when this one starts, so it must stop before any step or
  // copy. It returns 0 and consumes the request.
  SetRecallInterrupt(1);
  EXPECT_EQ(Recall(&slot, 6), 0);
  EXPECT_EQ(lm_->ae_mode, before);
  EXPECT_EQ(IndexOf(Steps(), "zoom"), -1);
  EXPECT_EQ(RecallInterruptRequested(), false);
  EXPECT_EQ(si_->preset_recall, 0);
}

// Preset_LoadPreset0 loads preset 0 straight into the last memory without the move sequence. Zoom,
// pan and the image preset's hue all arrive.
TEST_F(PresetRecallTest, PresetZeroLoadsIntoTheLastMemory) {
  StorePreset(0, 0x2345);
  lm_->zoom_pos = 0;
  lm_->iq_hue = 1;
  EXPECT_EQ(Preset_LoadPreset0(), 1);
  EXPECT_EQ(lm_->zoom_pos, 0x2345);
  EXPECT_EQ(lm_->pan_pos, 20000);
  EXPECT_EQ(lm_->iq_hue, 12);
}

}  // namespace
