// Exposure, colour and picture settings over VISCA over IP against the whole simulated camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_sandbox.h"

namespace {

using namespace image_test;
using Cmds = std::vector<std::string>;

TEST_F(ImageSandboxTest, ExposureModeShutterGainIrisReachTheImageProcessorAndReadBack) {
  size_t mark = IspMark();
  Do("81 01 04 39 03 FF");
  EXPECT_EQ(WaitIspCommands(mark, 2), (Cmds{"ch1 10=15", "ch1 4=3"})) << sb_.ReadLog("isp_sim");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 03 FF");
  // Mode 13 is refused and sends nothing.
  mark = IspMark();
  Send(kCommand, "81 01 04 39 0D FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(Inquire("81 09 04 39 FF"), "90 50 03 FF");
  EXPECT_TRUE(IspCommands(mark).empty());
  // Manual values, each read back from the image processor.
  mark = IspMark();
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
    ASSERT_TRUE(sb_.ShmRead(kLastMemKey, 0, 32, &lm));
    const int flags = (lm[21] == 2 ? 1 : 0) | (lm[4] == 2 ? 2 : 0) | (lm[18] == 2 ? 4 : 0) |
                      (lm[1] == 2 ? 8 : 0) | (lm[16] == 2 ? 16 : 0);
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
  const int mode = LmByte(256);
  ASSERT_GE(mode, 0);
  ASSERT_LE(mode, 3);
  const std::string file = "setting_A/ImageMode/ImageMode" + std::to_string(mode) + ".bin";
  const std::vector<uint8_t> bytes = FlashFile(file);
  ASSERT_EQ(bytes.size(), 24u) << file;
  EXPECT_EQ(bytes[0], mode);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 8);
  unsigned sum = 0;
  for (int i = 0; i < 23; ++i) sum += bytes[i];
  EXPECT_EQ(bytes[23], static_cast<uint8_t>(~sum));
  EXPECT_EQ(LmByte(5), 8);
}

}  // namespace
