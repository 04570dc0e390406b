// The tracking in a camera sandbox: what the boot publishes, the calibration in the EEPROM.
#include "ai_camera.h"

namespace identity_test {
namespace {

TEST_F(AiCameraTest, BootPublishesTheMemoriesAndStartsTheAiProgramOnce) {
  BootFresh();
  Bytes a, b;
  ASSERT_TRUE(ReadAll(sb_.FlashPath("setting_A/AI_LastMem.bin"), &a));
  ASSERT_TRUE(ReadAll(sb_.FlashPath("setting_B/AI_LastMem.bin"), &b));
  ASSERT_EQ(a.size(), 768u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[765], 'c');
  EXPECT_EQ(a[766], 2);
  EXPECT_EQ(a[48], 0);
  EXPECT_EQ(a[49], 3);
  EXPECT_EQ(Shm(kAiInfoKey, 0, 1), Bytes{1});
  EXPECT_EQ(Shm(kAiInfoKey, 2563, 5), (Bytes{3, 3, 3, 3, 3}));
  EXPECT_EQ(TrackSet(1), 3);
  EXPECT_EQ(Ask(1, "81 09 0B 00 00 FF"), InquiryReply(1, {0x90, 0x50, 0x03, 0xFF}));
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(AiCameraTest, UserCalibrationIsStoredInTheEepromAndPublishedAfterAReboot) {
  BootFresh();
  // Pan 0x0123, tilt 0xFFFE as nibbles.
  EXPECT_EQ(Command(1, "81 01 30 00 01 00 00 01 02 03 0F 0F 0F 0E FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(Shm(kAiInfoKey, 2585, 4), (Bytes{0x23, 0x01, 0xFE, 0xFF}));
  EXPECT_EQ(EepromOnChip(kItem35Address, 5), (Bytes{0x23, 0x01, 0xFE, 0xFF, 0xDF}));
  EXPECT_EQ(Ask(2, "81 09 30 00 01 00 FF"),
            InquiryReply(2, {0x90, 0x50, 0x00, 0x01, 0x02, 0x03, 0x0F, 0x0F, 0x0F, 0x0E, 0xFF}));
  PowerCycle();
  EXPECT_EQ(Shm(kAiInfoKey, 2585, 4), (Bytes{0x23, 0x01, 0xFE, 0xFF}));
}

TEST_F(AiCameraTest, UnreadableCalibrationItemsAreLoggedAndTheUserItemReset) {
  EepromImage eeprom;
  eeprom.PutItem(kItem34Address, {1, 2, 3, 4, 5, 6, 7, 8}, /*damaged=*/true);
  BootFresh(eeprom);
  const Bytes session = Shm(0x12141678, 148, 60);
  ASSERT_EQ(session.size(), 60u);
  EXPECT_GE(session[27], 1) << "item 34 unreadable";
  EXPECT_GE(session[28], 1) << "item 35 erased";
  EXPECT_EQ(EepromOnChip(kItem35Address, 5), (Bytes{0, 0, 0, 0, 0}));
}

// While tracking runs (here: the calibration view), the AI program steers the camera onto the
// selected subject with the camera's geometry: view 0, no offsets.
TEST_F(AiCameraTest, AiProgramSteersOntoTheSelectedSubject) {
  BootFresh();
  EXPECT_EQ(Command(1, "81 01 0B 02 08 00 FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(Command(2, "81 01 30 00 03 02 01 02 FF"), "90 41 FF | 90 51 FF");
  ASSERT_EQ(TrackSet(1), 2);
  const std::string steer_log = sb_.run_dir() + "/ai_sim/steer.log";
  const char *subjects[] = {"900 200 1100 500", "180 200 380 500", "100 400 300 700"};
  const char *expected[] = {"pan 2385 tilt 123 zoom 10227", "pan -2385 tilt 123 zoom 10227",
                            "pan -2923 tilt -2355 zoom 10227"};
  for (size_t i = 0; i < 3; ++i) {
    ToAiSim(std::string("subjects ") + subjects[i]);
    ASSERT_TRUE(WaitFor([&] { return Lines(steer_log).size() > i; }, kRestartBoundMs)) << i;
    EXPECT_EQ(Lines(steer_log)[i], expected[i]);
  }
  EXPECT_EQ(Shm(kAiInfoKey, 1, 1), Bytes{1}) << "one target published";
}

// Auto tracking on and off over VISCA: the prompt goes to the image processor's overlay (menu
// operation 23 with 16, the state, 0, 20) and the AI program hears command 3; the tracking
// distance and the panorama zoom reach the image processor with their fields.
TEST_F(AiCameraTest, TrackingSwitchPromptsAndImageProcessorSettings) {
  BootFresh();
  constexpr uint32_t kLastMemKey = 0x00123456;
  constexpr size_t kOsdPrompt = 292;
  std::string err;
  ASSERT_TRUE(sb_.ShmWrite(kLastMemKey, kOsdPrompt, {2}, &err)) << err;  // prompts on
  const auto heard = [&](const std::string &line) {
    return WaitFor(
        [&] {
          for (const std::string &l : Commands())
            if (l.rfind(line, 0) == 0) return true;
          return false;
        },
        kRestartBoundMs);
  };
  EXPECT_EQ(Command(1, "81 01 0B 00 00 02 FF"), "90 41 FF | 90 51 FF");
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 23 args 10 02 00 14", kRestartBoundMs));
  EXPECT_TRUE(heard("03 00 01 02 01 00 00 00 02 00 00 00"));
  EXPECT_EQ(TrackSet(1), 2);
  EXPECT_EQ(Command(2, "81 01 0B 00 00 03 FF"), "90 41 FF | 90 51 FF");
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 23 args 10 03 00 14", kRestartBoundMs));
  EXPECT_TRUE(heard("03 00 01 02 01 00 00 00 03 00 00 00"));

  EXPECT_EQ(Command(3, "81 01 0B 02 0B 01 FF"), "90 41 FF | 90 51 FF");
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "request 58 kind 1 words 1 1 0 0 0 0", kRestartBoundMs));
  EXPECT_EQ(Command(4, "81 01 0B 02 0B 02 FF"), "90 61 41 FF") << "distance out of range";
  EXPECT_EQ(Command(5, "81 01 0B 02 0B 7F 01 02 03 04 05 FF"), "90 41 FF | 90 51 FF");
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "request 57 kind 1 words 5 1 2 3 4 5", kRestartBoundMs));
}

}  // namespace
}  // namespace identity_test
