// The error-code log at camctl's start-up: the lifetime counts saved in EEPROM item 24 before
// the boot, plus the faults of this boot, are published in the SystemInfoRecord (lifetime
// counts at 88..147, counts since power-up at 148..207) once the system is ready, answered by
// the error-log inquiries, and still there after a power cut.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "identity_camera.h"

namespace identity_test {
namespace {

constexpr size_t kItem24 = 192;  // 60 counts, then the checksum at 252
constexpr size_t kCodes = 60;
constexpr size_t kLifetimeAt = 88;
constexpr size_t kSessionAt = 148;
constexpr uint8_t kSaturation = 254;
constexpr size_t kItem34Address = 452;  // tracking calibration, pan/tilt offsets
constexpr size_t kItem35Address = 461;  // tracking calibration, user offsets
// The settings monitor saves the lifetime counts once per save cycle (150 ticks of 100 ms).
constexpr int kSaveBudgetMs = 30000;

// Counts of a worn camera: a few faults, one at the saturation limit.
Bytes SavedCounts() {
  Bytes c(kCodes, 0);
  c[0] = 10;  // I2C bus device could not be opened
  c[3] = 5;   // camera module did not answer
  c[7] = 1;
  c[24] = 2;  // home-sensor faults
  c[26] = 100;
  c[59] = kSaturation;
  return c;
}

EepromImage WithCounts(const Bytes &counts, bool damaged = false) {
  EepromImage e;
  e.PutLensCalibration();  // no calibration faults in the counts
  e.PutItem(kItem24, counts, damaged);
  // A calibrated camera: the tracking calibration items read at boot are good, so the boot
  // itself adds no fault.
  e.PutItem(kItem34Address, Bytes(8, 0));
  e.PutItem(kItem35Address, Bytes(4, 0));
  return e;
}

Bytes Lifetime(const Bytes &saved, const Bytes &session) {
  Bytes l(kCodes);
  for (size_t i = 0; i < kCodes; ++i) {
    const unsigned sum = saved[i] + session[i];
    l[i] = static_cast<uint8_t>(sum < kSaturation ? sum : kSaturation);
  }
  return l;
}

// The VISCA answer of an error-log inquiry: ten counts from `first`.
Bytes GroupAnswer(const Bytes &counts, size_t first) {
  Bytes a(13, 0);
  a[0] = 0x90;
  a[1] = 0x50;
  for (size_t i = 0; i < 10; ++i) a[2 + i] = counts.at(first + i);
  a[12] = 0xFF;
  return a;
}

class ErrorLogTest : public IdentityCameraTest {
 protected:
  void ExpectPublished(const Bytes &lifetime, const Bytes &session) {
    EXPECT_EQ(Hex(Shm(kSystemInfoKey, kLifetimeAt, kCodes)), Hex(lifetime)) << "lifetime counts";
    EXPECT_EQ(Hex(Shm(kSystemInfoKey, kSessionAt, kCodes)), Hex(session)) << "since power-up";
  }
  // Item 24 on the chip, checksum included.
  std::string ChipItem24() { return Hex(EepromOnChip(kItem24, kCodes + 1)); }
  std::string Item24(const Bytes &counts) {
    Bytes b = counts;
    b.push_back(ItemChecksum(counts));
    return Hex(b);
  }
};

TEST_F(ErrorLogTest, SavedCountsArePublishedAnsweredAndSurviveAPowerCut) {
  const Bytes saved = SavedCounts();
  const Bytes none(kCodes, 0);
  ASSERT_NO_FATAL_FAILURE(Boot(WithCounts(saved)));
  ExpectPublished(saved, none);
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  // Groups 0 and 2 of the lifetime counts, group 0 of the counts since power-up.
  EXPECT_EQ(Ask(0x10, "81 09 00 02 02 00 FF"), InquiryReply(0x10, GroupAnswer(saved, 0)));
  EXPECT_EQ(Ask(0x11, "81 09 00 02 02 02 FF"), InquiryReply(0x11, GroupAnswer(saved, 20)));
  EXPECT_EQ(Ask(0x12, "81 09 00 02 02 05 FF"), InquiryReply(0x12, GroupAnswer(saved, 50)));
  EXPECT_EQ(Ask(0x13, "81 09 00 02 03 00 FF"), InquiryReply(0x13, GroupAnswer(none, 0)));
  EXPECT_EQ(ChipItem24(), Item24(saved)) << "nothing new to save";

  ASSERT_NO_FATAL_FAILURE(PowerCycle());
  ExpectPublished(saved, none);
  EXPECT_EQ(ChipItem24(), Item24(saved));
}

// A damaged item 24 holds no counts: the lifetime counts start from this boot's.
TEST_F(ErrorLogTest, DamagedSavedCountsStartFromZero) {
  const Bytes none(kCodes, 0);
  ASSERT_NO_FATAL_FAILURE(Boot(WithCounts(SavedCounts(), true)));
  ExpectPublished(none, none);
}

// A fault during the board set-up (an I2C bus whose device file cannot be opened: code 0) is
// added to the saved counts once, counted since power-up, and saved back to item 24 so that
// the next boot starts from it.
class ErrorLogFaultTest : public ErrorLogTest {
 protected:
  // The platform starts camctl after the device models lost I2C bus 3.
  const std::vector<std::string> kPrograms = {"sh:" + std::string(DEVSIMCTL_BIN) +
                                              " bus-missing i2c 3 1 && exec camctl"};
  // camctl keeps its own log, started through the shell or not.
  const std::string kLog = "camctl";
};

// Code 0 saved as `saved` before the boot; one more this boot. The lifetime count stops at 254.
class ErrorLogFaultAddTest : public ErrorLogFaultTest,
                             public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ErrorLogFaultAddTest, FaultOfThisBootIsAddedToTheSavedCounts) {
  Bytes saved = SavedCounts();
  saved[0] = static_cast<uint8_t>(GetParam().first);
  Bytes session(kCodes, 0);
  session[0] = 1;
  ASSERT_NO_FATAL_FAILURE(Boot(WithCounts(saved), {}, kPrograms, kLog));
  ASSERT_NE(sb_.ReadLog(kLog).find("Unable to open i2c control file"), std::string::npos)
      << sb_.ReadLog(kLog);
  Bytes lifetime = saved;
  lifetime[0] = static_cast<uint8_t>(GetParam().second);
  ExpectPublished(lifetime, session);
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  EXPECT_EQ(Ask(0x20, "81 09 00 02 02 00 FF"), InquiryReply(0x20, GroupAnswer(lifetime, 0)));
  EXPECT_EQ(Ask(0x21, "81 09 00 02 03 00 FF"), InquiryReply(0x21, GroupAnswer(session, 0)));
}

INSTANTIATE_TEST_SUITE_P(SavedCount, ErrorLogFaultAddTest,
                         testing::Values(std::pair{10, 11}, std::pair{253, 254},
                                         std::pair{254, 254}),
                         [](const testing::TestParamInfo<std::pair<int, int>> &i) {
                           return "From" + std::to_string(i.param.first);
                         });

// The settings monitor saves the error log: a fault of this boot reaches item 24 and is
// counted again after a power cut.
TEST_F(ErrorLogFaultTest, FaultOfThisBootIsSavedAndCountedAgainAfterAPowerCut) {
  const Bytes saved = SavedCounts();
  Bytes session(kCodes, 0);
  session[0] = 1;
  ASSERT_NO_FATAL_FAILURE(Boot(WithCounts(saved), {}, kPrograms, kLog));
  const Bytes first = Lifetime(saved, session);
  ExpectPublished(first, session);
  // The settings monitor saves the new lifetime counts to item 24.
  bool saved_on_chip = false;
  for (int waited = 0; waited < kSaveBudgetMs && !saved_on_chip; waited += 500) {
    saved_on_chip = ChipItem24() == Item24(first);
    if (!saved_on_chip) usleep(500 * 1000);
  }
  ASSERT_TRUE(saved_on_chip) << "item 24 on the chip: " << ChipItem24();

  ASSERT_NO_FATAL_FAILURE(PowerCycle(kLog));
  ExpectPublished(Lifetime(first, session), session);
}

}  // namespace
}  // namespace identity_test
