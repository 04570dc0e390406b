// Exposure, colour and picture settings over VISCA over IP against the whole simulated camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_sandbox.h"

namespace {

using namespace image_test;
using Cmds = std::vector<std::string>;

TEST_F(ImageSandboxTest, ExposureModeShutterGainIrisReachTheImageProcessorAndReadBack) {
  // IspMark answers an inquiry first, so the mark falls after every command already queued on
  // channel 1; a command logged late from earlier steps cannot then appear among this step's
  // entries.
  size_t mark = IspMark();
  Do("81 01 04 39 03 FF");
  EXPECT_EQ(WaitIspCommands(mark, 2), (Cmds{"ch1 10=15", "ch1 4=3"})) << sb_.ReadLog("isp_sim");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 03 FF");
  // Mode 13 is refused and sends nothing.
  mark = IspMark();
  // Send and Next instead of Do, because Do expects an acknowledgement and a refused command gets
  // only the "90 61 41 FF" error.
  Send(kCommand, "81 01 04 39 0D FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 03 FF");
  EXPECT_TRUE(IspCommands(mark).empty());
  // Manual values, each read back from the image processor.
  mark = IspMark();
  // Each value goes as four nibbles: 00 00 01 02 is 0x12 = 18, so the image processor gets "ch1
  // 5=18"; 09 and 0A give 9 and 10.
  Do("81 01 04 4A 00 00 01 02 FF");
  Do("81 01 04 4C 00 00 00 09 FF");
  Do("81 01 04 4B 00 00 00 0A FF");
  EXPECT_EQ(WaitIspCommands(mark, 3), (Cmds{"ch1 5=18", "ch1 6=9", "ch1 7=10"}));
  EXPECT_EQ(Inquire("81 09 04 4A FF"), "90 50 00 00 01 02 FF");
  EXPECT_EQ(Inquire("81 09 04 4C FF"), "90 50 00 00 00 09 FF");
  EXPECT_EQ(Inquire("81 09 04 4B FF"), "90 50 00 00 00 0A FF");
  EXPECT_EQ(LmByte(9), 18);   // shutter_manual
  EXPECT_EQ(LmByte(8), 9);    // gain_manual
  EXPECT_EQ(LmByte(10), 10);  // iris_manual
  // Flicker and iris limits outside manual.
  Do("81 01 04 39 00 FF");
  Do("81 01 04 2B 08 FF");
  Do("81 01 04 2A 0D FF");
  EXPECT_EQ(Inquire("81 09 04 2B FF"), "90 50 08 FF");
  EXPECT_EQ(Inquire("81 09 04 2A FF"), "90 50 0D FF");
  Do("81 01 04 32 02 FF");
  EXPECT_EQ(Inquire("81 09 04 32 FF"), "90 50 02 FF");  // flicker cancel from the last memory
}

TEST_F(ImageSandboxTest, CameraBlockPerExposureModeWithMeasuredValues) {
  Control("measure shutter 14\nmeasure iris 9\nmeasure gain 4\n");
  // Values of the manual and priority fields.
  Do("81 01 04 39 03 FF");
  Do("81 01 04 4A 00 00 01 02 FF");  // shutter_manual 18
  Do("81 01 04 4B 00 00 00 0A FF");  // iris_manual 10
  Do("81 01 04 4C 00 00 00 07 FF");  // gain_manual 7
  Do("81 01 04 39 0A FF");
  Do("81 01 04 4A 00 00 01 00 FF");  // shutter_spriority 16
  Do("81 01 04 39 0B FF");
  Do("81 01 04 4B 00 00 00 0C FF");  // iris_ipriority 12
  struct Row {
    const char *mode;
    uint8_t ae;
    int shutter, iris, gain;
  };
  // Mode 0 shows only measured values; manual mode 3 shows the manual 18, 10 and 7; shutter
  // priority 0x0A shows 16 with measured iris and gain; iris priority 0x0B shows 12 with measured
  // shutter and gain.
  const Row rows[] = {
      {"81 01 04 39 00 FF", 0, 14, 9, 4},
      {"81 01 04 39 03 FF", 3, 18, 10, 7},
      {"81 01 04 39 0A FF", 10, 16, 9, 4},
      {"81 01 04 39 0B FF", 11, 14, 12, 4},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    Do(r.mode);
    std::vector<uint8_t> lm;
    // The record is read again after each mode change, so the expected answer follows its current
    // state instead of fixed numbers.
    ASSERT_TRUE(sb_.ShmRead(kLastMemKey, 0, 32, &lm));
    // One bit per last-memory byte equal to 2, for example only lm[4] and lm[16] equal to 2 gives
    // 2 | 16 = 18, sent as "12".
    const int flags = (lm[21] == 2 ? 1 : 0) | (lm[4] == 2 ? 2 : 0) | (lm[18] == 2 ? 4 : 0) |
                      (lm[1] == 2 ? 8 : 0) | (lm[16] == 2 ? 16 : 0);
    // lm[23] and lm[24] are split into high and low nibbles, so 128 becomes "08 00"; lm[22],
    // lm[27] and lm[5] contribute only their low nibble.
    std::string want = "90 50 " + Hex2(lm[23] >> 4) + " " + Hex2(lm[23] & 15) + " " +
                       Hex2(lm[24] >> 4) + " " + Hex2(lm[24] & 15) + " " + Hex2(lm[22] & 15) + " " +
                       Hex2(lm[27] & 15) + " " + Hex2(r.ae & 15) + " " + Hex2(flags) + " " +
                       Hex2(r.shutter) + " " + Hex2(r.iris) + " " + Hex2(r.gain) + " 00 " +
                       Hex2(lm[5] & 15) + " FF";
    EXPECT_EQ(Inquire("81 09 7E 7E 01 FF"), want);
  }
}

TEST_F(ImageSandboxTest, ExposureCompensationWritesTheImageModeFile) {
  Do("81 01 04 3E 02 FF");
  Do("81 01 04 4E 00 00 00 08 FF");
  // Offset 256 selects which of the four image-mode files is written.
  const int mode = LmByte(256);
  ASSERT_GE(mode, 0);
  ASSERT_LE(mode, 3);
  const std::string file = "setting_A/ImageMode/ImageMode" + std::to_string(mode) + ".bin";
  const std::vector<uint8_t> bytes = FlashFile(file);
  ASSERT_EQ(bytes.size(), 24u) << file;
  EXPECT_EQ(bytes[0], mode);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 8);
  // Byte 23 holds the inverted low byte of the sum of bytes 0 to 22; a file summing to 0x40 must
  // end in 0xBF.
  unsigned sum = 0;
  for (int i = 0; i < 23; ++i) sum += bytes[i];
  EXPECT_EQ(bytes[23], static_cast<uint8_t>(~sum));
  EXPECT_EQ(LmByte(5), 8);
}

TEST_F(ImageSandboxTest, ManualWhiteBalanceGainsReadBack) {
  size_t mark = IspMark();
  Do("81 01 04 35 05 FF");
  // Mode 5 also sends both manual gains at 64 before any gain command.
  EXPECT_EQ(WaitIspCommands(mark, 3), (Cmds{"ch1 17=5", "ch1 19=64", "ch1 20=64"}));
  mark = IspMark();
  Do("81 01 04 43 00 00 08 00 FF");
  Do("81 01 04 44 00 00 02 01 FF");
  EXPECT_EQ(WaitIspCommands(mark, 2), (Cmds{"ch1 19=128", "ch1 20=33"}));
  EXPECT_EQ(Inquire("81 09 04 43 FF"), "90 50 00 00 08 00 FF");
  EXPECT_EQ(Inquire("81 09 04 44 FF"), "90 50 00 00 02 01 FF");
  // 08 01 is 129, one above the 128 just accepted; the refusal leaves the stored gain at 128.
  Send(kCommand, "81 01 04 43 00 00 08 01 FF");  // 129
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(Inquire("81 09 04 43 FF"), "90 50 00 00 08 00 FF");
}

TEST_F(ImageSandboxTest, InfraredCutFilterReachesTheModule) {
  Do("81 01 04 01 02 FF");
  // The module's serial log holds the command unchanged, as hex without spaces.
  EXPECT_NE(Model("serial-log").find("8101040102FF"), std::string::npos) << Model("serial-log");
  EXPECT_EQ(Inquire("81 09 04 01 FF"), "90 50 02 FF");
  EXPECT_EQ(LmByte(77), 2);
  Do("81 01 04 51 02 FF");
  Do("81 01 04 21 00 00 0A 05 FF");
  EXPECT_EQ(Inquire("81 09 04 21 FF"), "90 50 00 00 0A 05 FF");
}

TEST_F(ImageSandboxTest, FreezeSilencesTheSoundAndLocksMirror) {
  size_t mark = IspMark();
  Do("81 01 04 62 02 FF");
  // Freezing also sets channel 2 register 52 to 0, and unfreezing restores it from last-memory
  // byte 302.
  EXPECT_EQ(WaitIspCommands(mark, 2), (Cmds{"ch1 40=2", "ch2 52=0"}));
  EXPECT_EQ(Inquire("81 09 04 62 FF"), "90 50 02 FF");
  // While the picture is frozen this command is refused; after unfreezing it is accepted and sends
  // "ch1 39=2".
  Send(kCommand, "81 01 04 61 02 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  mark = IspMark();
  Do("81 01 04 62 03 FF");
  const int volume = LmByte(302);
  EXPECT_EQ(WaitIspCommands(mark, 2), (Cmds{"ch1 40=3", "ch2 52=" + std::to_string(volume)}));
  mark = IspMark();
  Do("81 01 04 61 02 FF");
  EXPECT_EQ(WaitIspCommands(mark, 1), (Cmds{"ch1 39=2"}));
  EXPECT_NE(sb_.ReadLog("isp_sim").find("ch1 39=2 [2 2 "), std::string::npos);
}

// The rotation completes only once the pan/tilt link has taken it; a frozen picture refuses it.
TEST_F(ImageSandboxTest, RotationGoesThroughThePanTiltLinkAndReadsBack) {
  // The rotation byte starts at 3 after boot; the refused 03 leaves it at 2.
  ASSERT_EQ(LmByte(269), 3);
  Do("81 01 04 67 02 FF");
  EXPECT_EQ(LmByte(269), 2);
  EXPECT_EQ(Inquire("81 09 04 67 FF"), "90 50 02 FF");
  Do("81 01 04 62 02 FF");
  Send(kCommand, "81 01 04 67 03 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(LmByte(269), 2);
}

TEST_F(ImageSandboxTest, ImageModeFromTheBuiltInRowAndFromItsFile) {
  Do("81 01 04 3F 07 03 FF");  // advanced off
  size_t mark = IspMark();
  Do("81 01 04 3F 04 02 FF");
  // With advanced off, mode 2 sends these ten settings in this exact order from the built-in row.
  EXPECT_EQ(WaitIspCommands(mark, 10),
            (Cmds{"ch1 29=2", "ch1 11=5", "ch1 14=0", "ch1 22=5", "ch1 26=1", "ch1 27=2",
                  "ch1 24=7", "ch1 25=7", "ch1 23=7", "ch1 21=1"}));
  Send(kCommand, "81 01 04 3F 04 01 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  // Advanced on: a changed setting lands in the mode's file and comes back from it.
  Do("81 01 04 3F 07 02 FF");
  Do("81 01 04 42 00 00 00 0C FF");  // aperture 12
  Do("81 01 04 3F 04 03 FF");
  // Changing to mode 3 and back to mode 2 makes the camera read ImageMode2.bin again, so the
  // aperture of 12 must come from that file.
  Do("81 01 04 3F 04 02 FF");
  const std::vector<uint8_t> file = FlashFile("setting_A/ImageMode/ImageMode2.bin");
  ASSERT_EQ(file.size(), 24u);
  EXPECT_EQ(file[5], 12);
  EXPECT_EQ(LmByte(27), 12);
  EXPECT_EQ(LmByte(256), 2);
}

TEST_F(ImageSandboxTest, SettingsSurviveAPowerCut) {
  Do("81 01 04 35 05 FF");
  Do("81 01 04 43 00 00 08 00 FF");
  Do("81 01 04 3E 02 FF");
  Do("81 01 04 4E 00 00 00 09 FF");
  Do("81 01 7E 01 3D 00 FF");     // colour-matrix mode 0: answered from the IQ memory
  Do("81 01 7E 01 7A 04 01 FF");  // RG 0x41, saved at the next tick
  Do("81 01 7B 01 03 04 02 05 06 03 07 08 04 09 0A FF");  // manual sets, saved at the next tick
  // Both records reach flash within a few ticks of the save monitor.
  bool saved = false;
  // Polling waits up to 100 × 100 ms; the power cut would lose any record not yet on flash.
  for (int i = 0; i < 100 && !saved; ++i) {
    const std::vector<uint8_t> lm = FlashFile("setting_A/LastMem.bin");
    const std::vector<uint8_t> iq = FlashFile("setting_A/IQ_LastMem.bin");
    // The sizes 768 and 128 make sure each file is complete before its bytes are compared.
    saved = lm.size() == 768 && lm[23] == 128 && lm[5] == 9 && iq.size() == 128 && iq[3] == 0x41;
    if (!saved) usleep(100000);
  }
  ASSERT_TRUE(saved);
  PowerCycle();
  EXPECT_EQ(LmByte(22), 5);
  EXPECT_EQ(LmByte(23), 128);
  EXPECT_EQ(LmByte(5), 9);
  EXPECT_EQ(Inquire("81 09 04 35 FF"), "90 50 05 FF");
  EXPECT_EQ(Inquire("81 09 04 3E FF"), "90 50 02 FF");
  const std::string ccm = Inquire("81 09 00 03 06 FF");
  // Mode 0 then RG 0x41 split into nibbles 04 01 open the matrix answer read from the IQ memory
  // after the reboot.
  EXPECT_EQ(ccm.substr(0, 18), "90 50 00 04 01 06 ") << ccm;
  const std::vector<uint8_t> file = FlashFile("setting_A/ImageMode/ImageMode0.bin");
  ASSERT_EQ(file.size(), 24u);
  // The compensation value 9 was saved into mode 0's file, in the same byte 3 that held 8 in the
  // compensation test.
  EXPECT_EQ(file[3], 9);
}

TEST_F(ImageSandboxTest, IrisCalibrationModeAndTable) {
  Do("81 01 04 39 03 FF");
  const int iris = LmByte(10);
  Do("81 01 1A 00 01 00 00 00 00 00 00 00 00 00 00 FF");
  // System-info byte 6 becomes 1 in calibration mode; the iris command then goes only to the
  // module's serial link, with no command to the image processor and no change to the last memory.
  EXPECT_EQ(SiByte(6), 1);
  size_t mark = IspMark();
  Do("81 01 04 4B 00 00 00 0A FF");
  const std::string serial = Model("serial-log");
  EXPECT_NE(serial.find("8101044B0000000AFF"), std::string::npos) << serial;
  EXPECT_TRUE(IspCommands(mark).empty());
  EXPECT_EQ(LmByte(10), iris);
  // Entry 0 of the table, committed as item 18 and reloaded: the iris calibration frame.
  Do("81 01 1A 00 07 00 00 01 02 03 04 00 00 00 00 FF");
  // The values 1, 2, 3 and 4 in entry 0 make up 0x1234, which the calibration frame carries low
  // byte first as "3412".
  Do("81 01 1A 00 08 00 00 00 00 00 00 00 00 00 00 FF");
  Do("81 01 1A 00 09 00 00 00 00 00 00 00 00 00 00 FF");
  std::string frame;
  // The reload finishes after the command completes, so the frame is polled for up to 100 × 20 ms.
  for (int i = 0; i < 100; ++i) {
    frame = Model("last-cal 2");
    if (frame.size() > 3 + 12 && frame.substr(3 + 8, 4) == "3412") break;
    usleep(20000);
  }
  EXPECT_EQ(frame.substr(3 + 8, 4), "3412") << frame.substr(0, 80);
}

TEST_F(ImageSandboxTest, WhiteBalanceCalibrationDataSurvivesInEepromAndIsRestored) {
  std::vector<uint8_t> data(64);
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  WriteFlash("customer/awb_cali.data2", data);
  // This command copies the 64-byte file into the EEPROM and leaves the file itself unchanged.
  Do("81 01 18 00 03 00 01 00 00 00 00 00 00 00 00 FF");
  EXPECT_EQ(FlashFile("customer/awb_cali.data2"), data);
  // The EEPROM is the master copy: a lost file comes back at the next start.
  unlink(sb_.FlashPath("customer/awb_cali.data2").c_str());
  PowerCycle();
  EXPECT_EQ(FlashFile("customer/awb_cali.data2"), data);
  // Bit 2 of system-info byte 42 must be set after the restore.
  EXPECT_EQ(SiByte(42) & 0x04, 0x04);
}

TEST_F(ImageSandboxTest, ColourMatrixAndStatisticsAnsweredByTheImageProcessor) {
  // Colour-matrix mode 1 (factory): the matrix comes from the image processor.
  Do("81 01 7E 01 7A 04 01 FF");
  Do("81 01 7E 01 7F 0F 0E FF");
  EXPECT_EQ(Inquire("81 09 00 03 06 FF"), "90 50 01 04 01 06 03 06 03 06 03 06 03 0F 0E FF");
  // The statistics come back as nibbles: 18, 52, 86 and 120 are 0x12, 0x34, 0x56 and 0x78, which
  // gives "01 02 03 04 05 06 07 08".
  Control("stats 18 52 86 120\n");
  EXPECT_EQ(Inquire("81 09 1A 00 02 00 00 FF"), "90 50 01 02 03 04 05 06 07 08 00 00 00 00 00 FF");
}

}  // namespace
