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

}  // namespace
}  // namespace identity_test
