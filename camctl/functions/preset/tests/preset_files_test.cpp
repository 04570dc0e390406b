// Preset files (stamping, checked reads, backup and factory fallbacks) and the acceptance and
// execution of store and delete.
#include "preset_fixture.h"

// The fixture's static members are declared in the header and must be defined in exactly one
// translation unit of the test binary, so they are defined here.
std::mutex PresetFixture::mutex_;
std::vector<Step> PresetFixture::steps_;
CmdSlot *PresetFixture::cancel_on_wait_ = nullptr;
uint64_t PresetFixture::clock_ms_ = 0;

namespace {

// An empty subclass gives these tests their own suite name while reusing the fixture's setup and
// teardown.
class PresetFiles : public PresetFixture {};

// The user preset file is the first 256 bytes of the live record, with offsets 83 through 252
// cleared, 'V' at 253, zero at 254 and a checksum at 255.
TEST_F(PresetFiles, StoredFileIsTheStampedCameraBlock) {
  lm_->ae_mode = 3;
  lm_->zoom_pos = 0x1234;
  lm_->pan_pos = -5000;
  lm_->reserved83[10] = 0x55;  // not part of a preset
  ASSERT_EQ(u8SaveUserPreset(lm_, 3), 1);
  const Bytes b = ReadHost("/setting_A/Preset/Preset_3.bin");
  ASSERT_EQ(b.size(), 256u);
  Bytes want(reinterpret_cast<uint8_t *>(lm_), reinterpret_cast<uint8_t *>(lm_) + 256);
  // Clearing 83..252 in the expected bytes means the 0x55 placed in reserved83 must not reach the
  // file.
  std::fill(want.begin() + 83, want.begin() + 253, 0);
  want[253] = 'V';
  want[254] = 0;
  // The checksum is the complement of the byte sum of offsets 0..254, kept to its low 8 bits.
  want[255] = Sum(want.data(), 255);
  EXPECT_EQ(b, want);
  // Number 256 is refused with 0, where number 3 above returned 1.
  EXPECT_EQ(u8SaveUserPreset(lm_, 256), 0);

  // Thirteen initializers leave bytes 13..23 zero, and byte 12 holds 0xEE.
  const uint8_t image[24] = {2, 3, 1, 9, 4, 5, 1, 2, 8, 9, 3, 6, 0xEE};
  ASSERT_EQ(u8SaveImagePreset(image, 3), 1);
  Bytes img = ReadHost("/setting_A/Preset/ImageMode_3.bin");
  ASSERT_EQ(img.size(), 24u);
  // Only the first 12 bytes of the image block are kept, so the 0xEE at byte 12 is dropped; byte
  // 21 is then set to 0x0F and byte 23 holds the checksum of bytes 0..22.
  Bytes want_img(image, image + 12);
  want_img.resize(24, 0);
  want_img[21] = 0x0F;
  want_img[23] = Sum(want_img.data(), 23);
  EXPECT_EQ(img, want_img);
}

// The setting_B copy is used only when the working copy in setting_A has a bad checksum or is
// short; a missing working copy yields the factory block even when a good backup exists.
TEST_F(PresetFiles, ReadFallsBackToBackupOnlyForADamagedWorkingCopy) {
  LastMemRecord stored = kLastMemFactoryDefault;
  stored.ae_mode = 3;
  stored.pt_speed = 9;
  ASSERT_EQ(u8SaveUserPreset(&stored, 7), 1);
  const Bytes good = ReadHost("/setting_A/Preset/Preset_7.bin");
  Bytes backup = good;
  backup[0] = 4;  // the backup area's older copy: ae_mode 4
  // The backup is resealed so that its own checksum holds, and ae_mode 4 tells it apart from the
  // working copy's 3.
  backup[255] = Sum(backup.data(), 255);
  Bytes bad_sum = good;
  // Flipping the low bit of the checksum byte leaves the body intact but fails the check.
  bad_sum[255] ^= 1;
  Bytes bad_backup = backup;
  bad_backup[255] ^= 1;
  // 200 bytes is shorter than the 256-byte camera block.
  Bytes short_file(good.begin(), good.begin() + 200);
  struct Case {
    const char *name;
    Bytes working;  // empty: no file
    Bytes in_backup;
    uint8_t ae_mode;  // of the record read
  } cases[] = {
      {"good", good, backup, 3},
      {"wrong checksum, good backup", bad_sum, backup, 4},
      {"wrong checksum, damaged backup", bad_sum, bad_backup, 0},
      {"wrong checksum, no backup", bad_sum, {}, 0},
      {"short file, good backup", short_file, backup, 4},
      {"missing, good backup", {}, backup, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both copies are removed first so that no file from the previous case leaks into this one.
    std::filesystem::remove(Host("/setting_A/Preset/Preset_7.bin"));
    std::filesystem::remove(Host("/setting_B/Preset/Preset_7.bin"));
    if (!c.working.empty()) WriteHost("/setting_A/Preset/Preset_7.bin", c.working);
    if (!c.in_backup.empty()) WriteHost("/setting_B/Preset/Preset_7.bin", c.in_backup);
    LastMemRecord r;
    // Filling with 0xAA makes any byte the read leaves untouched detectable.
    memset(&r, 0xAA, sizeof r);
    // Every case returns 1, including those that fall back to the factory block.
    EXPECT_EQ(u8ReadUserPreset(&r, 7), 1);
    EXPECT_EQ(r.ae_mode, c.ae_mode);
    if (c.ae_mode == 0) {  // the factory block
      EXPECT_EQ(r.pt_speed, 5);
      EXPECT_EQ(r.zoom_pos, 0);
      EXPECT_EQ(r.pan_pos, 0);
      EXPECT_EQ(r.tilt_pos, 0);
    }
    // The read writes only the first 256 bytes of the record.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&r)[256], 0xAA) << "beyond the camera block";
  }
}

// A missing image preset, or one whose checksum is wrong with no backup written, reads back as the
// 12 factory bytes, with 0x0F at 21 and a fresh checksum at 23.
TEST_F(PresetFiles, ImagePresetDefaultsAndChecksum) {
  uint8_t r[24];
  EXPECT_EQ(u8ReadImagePreset(r, 9), 1);  // missing
  const uint8_t factory[12] = {0, 3, 3, 5, 0, 7, 1, 2, 7, 7, 3, 7};
  EXPECT_EQ(Bytes(r, r + 12), Bytes(factory, factory + 12));
  EXPECT_EQ(r[21], 0x0F);
  EXPECT_EQ(r[23], Sum(r, 23));
  const uint8_t mine[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(u8SaveImagePreset(mine, 9), 1);
  Bytes f = ReadHost("/setting_A/Preset/ImageMode_9.bin");
  // Inverting every bit of the checksum byte corrupts only the seal.
  f[23] ^= 0xFF;
  WriteHost("/setting_A/Preset/ImageMode_9.bin", f);
  EXPECT_EQ(u8ReadImagePreset(r, 9), 1);
  EXPECT_EQ(Bytes(r, r + 12), Bytes(factory, factory + 12));
}

// want is the acknowledgement state: 1 where the table expects the command to be taken, 8 where it
// is refused. Bank 1 refuses 80, 81 and 128 but takes 127. Bank 2 takes 80 and 81 (presets 208 and
// 209, that is 128 + p). The privacy bit refuses both set and recall, and an IR source on selector
// 1 is refused.
TEST_F(PresetFiles, AcceptanceOfStoreDeleteAndRecall) {
  struct Case {
    const char *name;
    void (*handler)(CmdSlot *);
    uint8_t p;
    uint8_t source;
    uint8_t ir_socket;
    bool privacy;
    uint8_t want;
  } cases[] = {
      {"bank 1 set", vFunTb_Preset1_Set, 5, SRC_VISCA_IP, 0, false, 1},
      {"bank 1 set 127", vFunTb_Preset1_Set, 127, SRC_VISCA_IP, 0, false, 1},
      {"bank 1 set 128", vFunTb_Preset1_Set, 128, SRC_VISCA_IP, 0, false, 8},
      {"bank 1 set 80", vFunTb_Preset1_Set, 80, SRC_VISCA_IP, 0, false, 8},
      {"bank 1 set 81", vCGI_Preset1_Set, 81, SRC_NETWORK, 0, false, 8},
      {"bank 1 delete 80", vFunTb_Preset1_Reset, 80, SRC_VISCA_IP, 0, false, 8},
      {"bank 1 set in privacy", vFunTb_Preset1_Set, 5, SRC_VISCA_IP, 0, true, 8},
      {"bank 1 recall in privacy", vFunTb_Preset1_Recall, 5, SRC_VISCA_IP, 0, true, 8},
      {"bank 1 set, remote selector 1", vFunTb_Preset1_Set, 5, SRC_IR, 1, false, 8},
      {"bank 1 recall, remote selector 1", vFunTb_Preset1_Recall, 5, SRC_IR, 1, false, 8},
      {"bank 1 recall, remote selector 0", vFunTb_Preset1_Recall, 5, SRC_IR, 0, false, 1},
      {"bank 2 set 80 (208)", vFunTb_Preset2_Set, 80, SRC_VISCA_IP, 0, false, 1},
      {"bank 2 delete 81 (209)", vFunTb_Preset2_Reset, 81, SRC_VISCA_IP, 0, false, 1},
      {"bank 2 set 128", vFunTb_Preset2_Set, 128, SRC_VISCA_IP, 0, false, 8},
      {"bank 2 recall 127", vFunTb_Preset2_Recall, 127, SRC_VISCA_IP, 0, false, 1},
      {"bank 2 recall in privacy", vFunTb_Preset2_Recall, 3, SRC_VISCA_IP, 0, true, 8},
      {"web bank 2 delete", vCGI_Preset2_Reset, 10, SRC_NETWORK, 0, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Privacy is reapplied for each case so that one case cannot carry over to the next.
    si_->pt_bits = c.privacy ? SYSINFO_PT_PRIVACY : 0;
    EXPECT_EQ(Accept(c.handler, {c.p}, c.source, c.ir_socket), c.want);
  }
  // Privacy is cleared so that the settings loop is not refused for it.
  si_->pt_bits = 0;
  struct Setting {
    void (*handler)(CmdSlot *);
    // A member pointer lets one loop check that each handler stores its parameter into its own
    // field.
    uint8_t LastMemRecord::*field;
  } settings[] = {
      {vFunTb_ZoomOutFirstEnable, &LastMemRecord::zoom_out_first},
      {vFunTb_Preset1_ZoomOutFirst, &LastMemRecord::preset1_zoom_out_first},
      {vFunTb_Preset2_ZoomOutFirst, &LastMemRecord::preset2_zoom_out_first},
      {CAM_PTZ_Motion_Sync, &LastMemRecord::ptz_motion_sync},
      {vMotioness_Preset, &LastMemRecord::motionless_preset},
  };
  for (const Setting &s : settings) {
    // Parameter 4 is refused, while 2 and 3 are both accepted and written through to the field.
    EXPECT_EQ(Accept(s.handler, {4}), 8);
    EXPECT_EQ(Run(s.handler, {2}), 1);
    EXPECT_EQ(lm_->*s.field, 2);
    EXPECT_EQ(Run(s.handler, {3}), 1);
    EXPECT_EQ(lm_->*s.field, 3);
  }
}

TEST_F(PresetFiles, StoreAndDeleteWriteRemoveAndPrompt) {
  lm_->zoom_pos = 0x2000;
  lm_->iq_hue = 9;
  // Bank 2 parameter 5 is preset 128 + 5 = 133.
  ASSERT_EQ(Run(vFunTb_Preset2_Set, {5}), 1);  // preset 133
  const Bytes b = ReadHost("/setting_A/Preset/Preset_133.bin");
  ASSERT_EQ(b.size(), 256u);
  // zoom_pos is stored little-endian at offsets 58 and 59: 0x00 | 0x20 << 8 = 0x2000.
  EXPECT_EQ(b[58] | b[59] << 8, 0x2000);
  EXPECT_EQ(ReadHost("/setting_A/Preset/ImageMode_133.bin").at(11), 9);
  std::vector<Step> s = Steps();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].handler, H(vOSD_DrawPromptMessage));
  // The store prompt starts with 9 and carries the preset number 133 in byte 2.
  EXPECT_EQ(s[0].params, (Bytes{9, 0, 133, 0, 0, 0, 0, 0, 0}));

  // The log is cleared so that only the delete's prompt is counted.
  steps_.clear();
  ASSERT_EQ(Run(vFunTb_Preset2_Reset, {5}), 1);
  EXPECT_FALSE(std::filesystem::exists(Host("/setting_A/Preset/Preset_133.bin")));
  EXPECT_FALSE(std::filesystem::exists(Host("/setting_A/Preset/ImageMode_133.bin")));
  s = Steps();
  ASSERT_EQ(s.size(), 1u);
  // The delete prompt differs from the store prompt only in its first byte, 10.
  EXPECT_EQ(s[0].params, (Bytes{10, 0, 133, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PresetFiles, FailedStoreShowsNoPrompt) {
  // The preset directory is a file: nothing can be written into it.
  std::filesystem::remove_all(Host("/setting_A/Preset"));
  // A one-byte regular file now occupies the preset directory's path.
  WriteHost("/setting_A/Preset", {1});
  CmdSlot slot = Slot({4});
  // The first call, on the main thread, is only the acceptance, and it must leave state 1.
  vFunTb_Preset1_Set(&slot);
  ASSERT_EQ(slot.cmd.ack_state, 1);
  // The second call, on another thread, performs the store; because the write fails, no prompt
  // step is recorded.
  std::thread task([&] { vFunTb_Preset1_Set(&slot); });
  task.join();
  EXPECT_TRUE(Steps().empty());
}

}  // namespace
