// White balance, colour matrix, gamma, black level, image-quality and picture handlers: tables
// of (state, parameters) → acceptance, the ordered commands to the image processor (channel,
// code, value), the stored fields and the forced save.
#include <string.h>

#include <functional>

#include "handler_contract.h"
#include "handlers.h"
#include "image_fixture.h"
#include "settings/last_mem_store.h"

namespace {

// A and N are the two acknowledgement results the tables expect: accepted, or refused as not
// executable.
constexpr uint8_t A = ACK_STATE_ACCEPT, N = ACK_STATE_NOT_EXECUTABLE;
using LmSetup = std::function<void(LastMemRecord *)>;

// One table row. setup shapes the last-memory record before the handler runs, sent lists the exact
// ordered commands expected, fields lists raw record bytes to check afterwards, and mode_file says
// whether the image-mode file for mode 3 must exist afterwards.
struct Case {
  const char *name;
  Handler handler;
  Bytes params;
  LmSetup setup;
  uint8_t want;
  std::vector<Sent> sent;
  std::vector<Field> fields;
  bool mode_file = false;
};

// Builds an expected command on channel 1. Commands on other channels are written as plain braces,
// such as {9, 83, 0} or {2, 52, 21}.
Sent C(uint16_t code, uint32_t value) {
  return {1, code, value};
}
// Sets the white-balance mode and both gains. The default gain of 64 is also the value "b reset"
// expects the handler to send.
LmSetup Wb(uint8_t mode, uint8_t r = 64, uint8_t b = 64) {
  return [=](LastMemRecord *lm) {
    lm->wb_mode = mode;
    lm->wb_rgain = r;
    lm->wb_bgain = b;
  };
}
// Sets image_advanced, then applies any extra setup. The rows show advanced-only handlers
// accepting 2 and refusing 3.
LmSetup Adv(uint8_t advanced, std::function<void(LastMemRecord *)> more = nullptr) {
  return [=](LastMemRecord *lm) {
    lm->image_advanced = advanced;
    if (more) more(lm);
  };
}

class ColourTest : public ImageFixture {
 protected:
  // Each row starts from the same known state, so rows cannot leak into one another.
  void Check(const Case &c) {
    SCOPED_TRACE(c.name);
    // Zeroing the whole record means any field the setup leaves alone starts at 0, for example the
    // mode-file bytes compared below.
    memset(lm_, 0, sizeof *lm_);
    lm_->image_mode = 3;
    c.setup(lm_);
    // Removing the mode-3 file first means its presence afterwards proves this handler wrote it.
    unlink(ImageModePath(3).c_str());
    // Drains commands queued earlier, so only this run's commands are compared.
    TakeSent();
    // ASSERT stops the row on a wrong acknowledgement before the command and field checks run.
    ASSERT_EQ(Run(c.handler, c.params), c.want);
    EXPECT_EQ(TakeSent(), c.sent);
    for (const Field &f : c.fields) {
      // Offsets index the raw bytes of LastMemRecord, so a field that moves in the struct changes
      // what is checked.
      EXPECT_EQ(reinterpret_cast<uint8_t *>(lm_)[f.offset], f.value) << "offset " << f.offset;
    }
    Bytes file;
    // Presence must match exactly: writing the file when the row expects none also fails.
    EXPECT_EQ(ReadImageModeFile(3, &file), c.mode_file);
    if (c.mode_file) {
      ASSERT_EQ(file.size(), 24u);
      const uint8_t *lm = reinterpret_cast<const uint8_t *>(lm_);
      // The first 12 file bytes mirror these record offsets in this order; for example, file[2]
      // must equal record byte 4.
      const size_t fields[12] = {256, 257, 4, 5, 17, 27, 28, 29, 258, 259, 260, 261};
      for (int i = 0; i < 12; ++i) EXPECT_EQ(file[i], lm[fields[i]]) << "byte " << i;
      EXPECT_EQ(file[21], 0x0F);
      // The last of the 24 bytes is a checksum over the first 23.
      EXPECT_EQ(file[23], Checksum(file.data(), 23));
    }
  }
};

TEST_F(ColourTest, WhiteBalance) {
  // Direct gains come as two nibbles: {8,0} is 128 and accepted, {8,1} is 129 and refused, and a
  // high byte 0x10 is refused. Gains are only accepted in mode 5. Control 2 raises, 3 lowers and 0
  // resets to 64; at 0 or 128 the control is accepted but sends nothing. One push needs mode 3 and
  // parameter 5.
  const Case cases[] = {
      {"mode 5 sends both gains",
       CAM_WB_Mode_Direct,
       {5},
       Wb(0, 100, 30),
       A,
       {C(17, 5), C(19, 100), C(20, 30)},
       {F(wb_mode, 5)}},
      {"mode 11", CAM_WB_Mode_Direct, {11}, Wb(5), A, {C(17, 11)}, {F(wb_mode, 11)}},
      {"mode 12 refused", CAM_WB_Mode_Direct, {12}, Wb(5), N, {}, {F(wb_mode, 5)}},
      {"r gain 128", CAM_WB_Rgain_Direct, {8, 0}, Wb(5), A, {C(19, 128)}, {F(wb_rgain, 128)}},
      {"r gain 129", CAM_WB_Rgain_Direct, {8, 1}, Wb(5), N, {}, {F(wb_rgain, 64)}},
      {"r gain 0x10,0x05", CAM_WB_Rgain_Direct, {0x10, 5}, Wb(5), N, {}, {}},
      {"r gain outside manual", CAM_WB_Rgain_Direct, {1, 0}, Wb(4), N, {}, {}},
      {"b gain 0", CAM_WB_Bgain_Direct, {0, 0}, Wb(5), A, {C(20, 0)}, {F(wb_bgain, 0)}},
      {"r up", CAM_WB_Rgain_Control, {2}, Wb(5, 127), A, {C(19, 128)}, {F(wb_rgain, 128)}},
      {"r up at 128 nothing", CAM_WB_Rgain_Control, {2}, Wb(5, 128), A, {}, {}},
      {"b down at 0 nothing", CAM_WB_Bgain_Control, {3}, Wb(5, 64, 0), A, {}, {}},
      {"b reset", CAM_WB_Bgain_Control, {0}, Wb(5, 64, 3), A, {C(20, 64)}, {F(wb_bgain, 64)}},
      {"b control in auto", CAM_WB_Bgain_Control, {2}, Wb(0), N, {}, {}},
      {"one push", CAM_WB_OnePush, {5}, Wb(3), A, {C(18, 5)}, {}},
      {"one push outside one-push mode", CAM_WB_OnePush, {5}, Wb(5), N, {}, {}},
      {"one push 4", CAM_WB_OnePush, {4}, Wb(3), N, {}, {}},
      {"tool 15 (acknowledged)", CAM_WB_Tool, {15, 0x2A}, Wb(0), A, {C(49, 0x2A)}, {}},
      {"tool other", CAM_WB_Tool, {14, 0x2A}, Wb(0), A, {}, {}},
  };
  for (const Case &c : cases) Check(c);
}

TEST_F(ColourTest, ImageSettingsOfTheCurrentMode) {
  // Advanced mode on, with a preset brightness for the up/down/reset rows.
  auto bright = [](uint8_t v) { return Adv(2, [=](LastMemRecord *lm) { lm->iq_brightness = v; }); };
  // Brightness and saturation take two nibbles in the range 0..15. A control at its limit still
  // rewrites the mode file, and reset sends 7. Hue keeps only the low nibble, so 0x1C gives 12.
  // Noise reduction 2D accepts up to 3, while 3D also accepts 0x90. LDC is refused once zoom_pos
  // passes 16384.
  const Case cases[] = {
      {"brightness 15",
       CAM_IQ_Brightness_Direct,
       {0, 15},
       Adv(2),
       A,
       {C(24, 15)},
       {F(iq_brightness, 15)},
       true},
      {"brightness 16", CAM_IQ_Brightness_Direct, {1, 0}, Adv(2), N, {}, {}, false},
      {"brightness without advanced", CAM_IQ_Brightness_Direct, {0, 3}, Adv(3), N, {}, {}, false},
      {"brightness up at 15: file only",
       CAM_IQ_Brightness_Control,
       {2},
       bright(15),
       A,
       {},
       {},
       true},
      {"brightness down",
       CAM_IQ_Brightness_Control,
       {3},
       bright(1),
       A,
       {C(24, 0)},
       {F(iq_brightness, 0)},
       true},
      {"brightness reset", CAM_IQ_Brightness_Control, {0}, bright(1), A, {C(24, 7)}, {}, true},
      {"saturation 0x10,0x05", CAM_IQ_Saturation_Direct, {0x10, 5}, Adv(2), N, {}, {}, false},
      {"saturation 9",
       CAM_IQ_Saturation_Direct,
       {0, 9},
       Adv(2),
       A,
       {C(23, 9)},
       {F(iq_saturation, 9)},
       true},
      {"hue low nibble",
       CAM_IQ_ColorHue_Direct,
       {0x1C},
       Adv(2),
       A,
       {C(25, 12)},
       {F(iq_hue, 12)},
       true},
      {"gamma 3", CAM_IQ_Gamma_Direct, {3}, Adv(2), A, {C(21, 3)}, {F(iq_gamma, 3)}, true},
      {"gamma 4", CAM_IQ_Gamma_Direct, {4}, Adv(2), N, {}, {}, false},
      {"nr2d 3", CAM_IQ_NR2D_Direct, {3}, Adv(2), A, {C(26, 3)}, {F(nr2d_level, 3)}, true},
      {"nr3d 0x90",
       CAM_IQ_NR3D_Direct,
       {0x90},
       Adv(2),
       A,
       {C(27, 0x90)},
       {F(nr3d_level, 0x90)},
       true},
      {"nr3d 4", CAM_IQ_NR3D_Direct, {4}, Adv(2), N, {}, {}, false},
      {"nr both",
       CAM_IQ_NR_Direct,
       {1, 2},
       Adv(2),
       A,
       {C(26, 1), C(27, 2)},
       {F(nr2d_level, 1), F(nr3d_level, 2)},
       true},
      {"nr 4", CAM_IQ_NR_Direct, {1, 4}, Adv(2), N, {}, {}, false},
      {"super white", CAM_IQ_SuperWhite_OnOff, {2}, Adv(3), A, {}, {F(super_white, 2)}},
      {"colour type 3", CAM_Color_Type, {3}, Adv(3), A, {}, {F(color_type, 3)}},
      {"colour type 4", CAM_Color_Type, {4}, Adv(3), N, {}, {}},
      {"ldc at optical end",
       CAM_IQ_LDC_OnOff,
       {2},
       Adv(3, [](LastMemRecord *lm) { lm->zoom_pos = 16384; }),
       A,
       {},
       {}},
      {"ldc in digital zoom",
       CAM_IQ_LDC_OnOff,
       {2},
       Adv(3, [](LastMemRecord *lm) { lm->zoom_pos = 16385; }),
       N,
       {},
       {}},
      {"image load", CAM_Image_Load, {0}, Adv(2), N, {}, {}},
      {"colour matrix", CAM_Image_ColorMatrix, {0}, Adv(2), N, {}, {}},
      {"hdmi output range 2", CAM_HDMI_Output_Range, {2}, Adv(3), A, {}, {}},
      {"hdmi output range 3", CAM_HDMI_Output_Range, {3}, Adv(3), N, {}, {}},
  };
  for (const Case &c : cases) Check(c);
  // A format change raises the output-change request; the same format does not.
  lm_->hdmi_format = 0;
  si_->video_format_changed = 0;
  // Re-selecting the current format must leave the change flag at 0.
  EXPECT_EQ(Run(CAM_HDMI_Format, {0}), A);
  EXPECT_EQ(si_->video_format_changed, 0);
  // A different format sets the flag to 1 and stores 2; format 1 is refused.
  EXPECT_EQ(Run(CAM_HDMI_Format, {2}), A);
  EXPECT_EQ(si_->video_format_changed, 1);
  EXPECT_EQ(lm_->hdmi_format, 2);
  EXPECT_EQ(Run(CAM_HDMI_Format, {1}), N);
}

// These handlers write the iq_ record rather than last memory. A forced save shows up as
// LAST_MEM_Count equal to LAST_MEM_SAVE_NOW, and an unchanged value must not force one.
TEST_F(ColourTest, ColourMatrixGammaBlackLevelForceASaveOnlyWhenChanged) {
  struct IqCase {
    const char *name;
    Handler h;
    Bytes params;
    std::vector<Sent> sent;
    // Byte offset into the iq_ record that must hold value afterwards.
    size_t offset;
    uint8_t value;
    bool saved;
  };
  // Presets make the "unchanged" rows true; for example, {4,0} for ccm rg is 0x40, already stored.
  iq_->ccm_rg = 0x40;
  iq_->ccm_bg = 0x11;
  iq_->gamma_mode = 2;
  // Rows run in order without a reset, so state carries over. "ccm mode unchanged" relies on the
  // row before it storing 1, and "black level direct unchanged" ({3,3} = 0x33) relies on the
  // "black level" row.
  const IqCase cases[] = {
      {"ccm rg unchanged", FUNC_Set_CCM_RG_Direct, {4, 0}, {}, 3, 0x40, false},
      {"ccm rg", FUNC_Set_CCM_RG_Direct, {4, 1}, {C(31, 0x41)}, 3, 0x41, true},
      {"ccm bg", FUNC_Set_CCM_BG_Direct, {0xF, 0xF}, {C(36, 0xFF)}, 8, 0xFF, true},
      {"ccm gr", FUNC_Set_CCM_GR_Direct, {0, 1}, {C(33, 1)}, 5, 1, true},
      {"ccm mode", FUNC_Set_CCM_Mode, {1}, {C(30, 1)}, 2, 1, true},
      {"ccm mode unchanged", FUNC_Set_CCM_Mode, {1}, {}, 2, 1, false},
      {"gamma mode 3: stored, saved, nothing sent", FUNC_Set_Gamma_Mode, {3, 9}, {}, 9, 3, true},
      {"gamma mode 4: value", FUNC_Set_Gamma_Mode, {0x14, 9}, {C(37, 9)}, 11, 9, true},
      {"gamma mode 5: curve", FUNC_Set_Gamma_Mode, {5, 2}, {C(38, 2)}, 10, 2, true},
      {"black level mode", FUNC_Set_Black_Level_Mode, {1}, {}, 0, 1, true},
      {"black level", FUNC_Set_Black_Level, {0x33}, {}, 1, 0x33, true},
      {"black level direct unchanged", FUNC_Set_Black_Level_Direct, {3, 3}, {}, 1, 0x33, false},
      {"black level direct", FUNC_Set_Black_Level_Direct, {1, 2}, {}, 1, 0x12, true},
  };
  for (const IqCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each row so the saved flag reflects only this run.
    LAST_MEM_Count = 0;
    TakeSent();
    EXPECT_EQ(Run(c.h, c.params), A);
    EXPECT_EQ(TakeSent(), c.sent);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(iq_)[c.offset], c.value);
    EXPECT_EQ(LAST_MEM_Count.load() == LAST_MEM_SAVE_NOW, c.saved);
  }
  // Gamma point 10: x and y of three nibbles each, stored, no command.
  LAST_MEM_Count = 0;
  // Six nibbles give x = 0x123 and y = 0xABC. Point 10 lands at index 9.
  EXPECT_EQ(Run(FUNC_Set_Gamma_Ctrl_Point10, {1, 2, 3, 0xA, 0xB, 0xC}), A);
  EXPECT_EQ(iq_->gamma_point[9][0], 0x123);
  EXPECT_EQ(iq_->gamma_point[9][1], 0xABC);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
  // Point 1 is index 0: nibbles 0,0,1 give 1 and 0,0,2 give 2.
  EXPECT_EQ(Run(FUNC_Set_Gamma_Ctrl_Point1, {0, 0, 1, 0, 0, 2}), A);
  EXPECT_EQ(iq_->gamma_point[0][0], 1);
  EXPECT_EQ(iq_->gamma_point[0][1], 2);
  // Neither gamma point call sends a command.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ColourTest, PictureEffectsMirrorFlipFreeze) {
  // Rotation is the one change sent on channel 9, code 83; an unchanged rotation is accepted
  // without a command. Mirror and flip both go out as command 39.
  const Case cases[] = {
      {"effect 4", CAM_PICT_Effect_Direct, {4}, Adv(3), A, {C(28, 4)}, {F(picture_effect, 4)}},
      {"effect 1", CAM_PICT_Effect_Direct, {1}, Adv(3), N, {}, {}},
      {"mirror",
       CAM_PICT_Mirror_OnOff,
       {2},
       Adv(3, [](LastMemRecord *lm) { lm->pict_flip = 3; }),
       A,
       {C(39, 2)},
       {F(pict_mirror, 2)}},
      {"flip 4", CAM_PICT_Flip_OnOff, {4}, Adv(3), N, {}, {}},
      {"rotation on",
       CAM_PICT_Rotation_OnOff,
       {2},
       Adv(3, [](LastMemRecord *lm) { lm->pict_rotation = 3; }),
       A,
       {{9, 83, 0}},
       {F(pict_rotation, 2)}},
      {"rotation unchanged",
       CAM_PICT_Rotation_OnOff,
       {3},
       Adv(3, [](LastMemRecord *lm) { lm->pict_rotation = 3; }),
       A,
       {},
       {F(pict_rotation, 3)}},
      {"rotation 1", CAM_PICT_Rotation_OnOff, {1}, Adv(3), N, {}, {}},
  };
  for (const Case &c : cases) Check(c);
  // Command 39 carries 2, mirror and flip in three fields and is acknowledged.
  lm_->pict_mirror = 2;
  // Flip with mirror already 2: command 39 is checked in full, with the ack flag set and three
  // fields.
  EXPECT_EQ(Run(CAM_PICT_Flip_OnOff, {2}), A);
  const std::vector<SentFull> full = TakeSentFull();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_TRUE(full[0].ack);
  EXPECT_EQ(full[0].fields[0], 2u);
  EXPECT_EQ(full[0].fields[1], 2u);
  EXPECT_EQ(full[0].fields[2], 2u);

  // The mirror hot key steps through the four pairs and back, command 39 each time.
  CmdSlot ir = Slot({}, SRC_IR);
  ir.cmd.ir_socket = 1;
  // Starting from both at 3, four presses cycle (2,3), (3,2), (2,2) and back to (3,3), with one
  // command per press.
  lm_->pict_mirror = 3, lm_->pict_flip = 3;
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RunSlot(IR_Hot_Key_MIRROR, ir), A);
    seen.emplace_back(lm_->pict_mirror, lm_->pict_flip);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint8_t>>{{2, 3}, {3, 2}, {2, 2}, {3, 3}}));
  EXPECT_EQ(TakeSent().size(), 4u);
  // A mirror value outside the cycle makes the next press land on (3,3) and send 39 with 3.
  lm_->pict_mirror = 0;
  RunSlot(IR_Hot_Key_MIRROR, ir);
  EXPECT_EQ(lm_->pict_mirror, 3);
  EXPECT_EQ(lm_->pict_flip, 3);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{C(39, 3)}));
  EXPECT_EQ(Accept(IR_Hot_Key_MIRROR, {}), N);  // not from the remote's socket 1

  // Picture effect hot key toggles 0 ↔ 4.
  lm_->picture_effect = 2;
  RunSlot(IR_Hot_Key_PICT, ir);
  RunSlot(IR_Hot_Key_PICT, ir);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{C(28, 0), C(28, 4)}));

  // Freeze: command 40, then the audio volume on the second channel; mirror, flip refused.
  struct Freeze {
    const char *name;
    uint8_t freeze, audio_mute, image_mute;
    std::vector<Sent> sent;
  };
  // Freezing sends 40 then volume 0 on channel 2, code 52. Unfreezing restores the stored volume
  // 21 only when both mute flags are 3; otherwise it sends 0.
  const Freeze freezes[] = {
      {"freeze", 2, 3, 3, {C(40, 2), {2, 52, 0}}},
      {"unfreeze", 3, 3, 3, {C(40, 3), {2, 52, 21}}},
      {"unfreeze while muted", 3, 2, 3, {C(40, 3), {2, 52, 0}}},
      {"unfreeze while the image audio is muted", 3, 3, 2, {C(40, 3), {2, 52, 0}}},
  };
  for (const Freeze &f : freezes) {
    SCOPED_TRACE(f.name);
    // Volume 21 makes the restored value recognisable in the expected command.
    lm_->audio_volume = 21;
    lm_->audio_mute = f.audio_mute;
    g8ImageAdio_Mute = f.image_mute;
    TakeSent();
    EXPECT_EQ(Run(CAM_PICT_Freeze_OnOff, {f.freeze}), A);
    EXPECT_EQ(TakeSent(), f.sent);
    EXPECT_EQ(gFreeze_onoff, f.freeze);
  }
  // Both unmuted before the hot-key freeze; the previous row left the freeze at 3, so this press
  // gives 2.
  g8ImageAdio_Mute = 3;
  lm_->audio_mute = 3;
  RunSlot(IR_Hot_Key_FREEZE, ir);
  EXPECT_EQ(gFreeze_onoff, 2);
  // While frozen, mirror, flip and rotation are all refused.
  EXPECT_EQ(Accept(CAM_PICT_Mirror_OnOff, {2}), N);
  EXPECT_EQ(Accept(CAM_PICT_Flip_OnOff, {3}), N);
  EXPECT_EQ(Accept(CAM_PICT_Rotation_OnOff, {2}), N);
  // After the hot key unfreezes (3), mirror is accepted again.
  RunSlot(IR_Hot_Key_FREEZE, ir);
  EXPECT_EQ(gFreeze_onoff, 3);
  EXPECT_EQ(Accept(CAM_PICT_Mirror_OnOff, {2}), A);
}

TEST_F(ColourTest, InfraredCutFilterThroughTheLensController) {
  // The three handlers send lens-controller commands on channel 0, codes 7, 8 and 9. The
  // threshold's two nibbles 0xA and 5 are stored as 0xA5.
  EXPECT_EQ(Run(CAM_ICR_OnOff, {2}), A);
  EXPECT_EQ(lm_->icr_mode, 2);
  EXPECT_EQ(Run(CAM_AutoICR_OnOff, {2}), A);
  EXPECT_EQ(Run(CAM_AutoICR_Threshold, {0xA, 5}), A);
  EXPECT_EQ(lm_->auto_icr_threshold, 0xA5);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{0, 7, 0}, {0, 8, 0}, {0, 9, 0}}));
  EXPECT_EQ(Run(CAM_ICR_OnOff, {4}), N);
  // With auto_icr 3 the threshold is refused and nothing more is sent.
  lm_->auto_icr = 3;
  EXPECT_EQ(Run(CAM_AutoICR_Threshold, {1, 1}), N);
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
