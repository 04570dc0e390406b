// Error-code log: files, saturation, concurrency, EEPROM item 24 across power cuts.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "devsim_fixture.h"

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

class ErrLogTest : public DevsimTest {
 protected:
  void SetUp() override {
    DevsimTest::SetUp();
    gpio_init();
    Boot();
  }
  // What camctl does at start-up: files zeroed, mirror loaded, lifetime = saved + this boot.
  void Boot() {
    // The order matters: the files are zeroed, then the mirror is loaded from the chip, then Load
    // adds the saved counts to this boot's counts.
    ErrCodeFile_init();
    Orvane_EEPROM_SR_Init();
    ErrorCode_Load();
  }
  void PowerCutAndBoot() {
    dev_.Kill();
    // Removing the directory stands in for the loss of the RAM-backed files when power is cut.
    std::string cmd = "rm -rf " + dev_.dir() + "/ErrCode";  // RAM files vanish
    ASSERT_EQ(system(cmd.c_str()), 0);
    dev_.Start();
    Boot();
  }
  std::vector<uint8_t> Array(int array) {
    // Prefilled with 0xEE so that any byte a read failed to fill stands out.
    std::vector<uint8_t> v(ERRCODE_COUNT, 0xEE);
    EXPECT_EQ(ErrCode_Read_File(array, v.data()), 1);
    return v;
  }
  std::string ErrDir() const { return dev_.dir() + "/ErrCode"; }
};

TEST_F(ErrLogTest, CountsGoToBothArraysAndThePublishedRecord) {
  for (int i = 0; i < 3; ++i) ErrorCode_Add(3);
  EXPECT_EQ(Array(0)[3], 3);
  EXPECT_EQ(Array(1)[3], 3);
  EXPECT_EQ(Array(1)[4], 0);
  SystemInfoRecord rec;
  // The record is filled with 0xAA so that the untouched byte at 87 can be checked.
  memset(&rec, 0xAA, sizeof(rec));
  ErrCode_PublishTo(&rec);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&rec);
  EXPECT_EQ(raw[88 + 3], 3);
  EXPECT_EQ(raw[148 + 3], 3);
  EXPECT_EQ(raw[88 + 2], 0);
  EXPECT_EQ(raw[87], 0xAA);  // nothing before the counts is touched
}

TEST_F(ErrLogTest, CountsSaturateAt254) {
  std::vector<uint8_t> near(ERRCODE_COUNT, 0);
  near[7] = 253;
  ASSERT_EQ(ErrCode_Write_File(0, near.data()), 1);
  ASSERT_EQ(ErrCode_Write_File(1, near.data()), 1);
  ErrorCode_Add(7);
  // The first add brings 253 to 254, and the second leaves it at 254.
  ErrorCode_Add(7);
  EXPECT_EQ(Array(0)[7], 254);
  EXPECT_EQ(Array(1)[7], 254);
  // The saved lifetime counts plus this boot's never pass 254 either.
  ErrorCode_Save();
  std::vector<uint8_t> session(ERRCODE_COUNT, 0);
  session[7] = 100;
  ASSERT_EQ(ErrCode_Write_File(1, session.data()), 1);
  // Load computes the saved 254 plus this boot's 100 and caps the result at 254.
  ErrorCode_Load();
  EXPECT_EQ(Array(0)[7], 254);
}

TEST_F(ErrLogTest, CodesOutsideTheTableChangeNothing) {
  // Only codes 0 to 59 are counted; 60, -1 and 255 are ignored.
  ErrorCode_Add(60);
  ErrorCode_Add(-1);
  ErrorCode_Add(255);
  EXPECT_THAT(Array(0), Each(0));
  EXPECT_THAT(Array(1), Each(0));
}

TEST_F(ErrLogTest, GetReturnsGroupsOfTen) {
  ErrorCode_Add(0);
  ErrorCode_Add(9);
  ErrorCode_Add(10);
  ErrorCode_Add(59);
  uint8_t out[10];
  // Group g holds codes 10g to 10g+9, so codes 0 and 9 appear at positions 0 and 9, code 10 at
  // position 0 of group 1, and code 59 at position 9 of group 5.
  ASSERT_EQ(ErrorCode_Get(1, 0, out), 1);
  EXPECT_THAT(out, ElementsAreArray({1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(ErrorCode_Get(0, 1, out), 1);
  EXPECT_EQ(out[0], 1);
  ASSERT_EQ(ErrorCode_Get(1, 5, out), 1);
  EXPECT_EQ(out[9], 1);
  memset(out, 0x77, sizeof(out));
  // Group 6 and array 2 are refused, and the output buffer is left as it was.
  EXPECT_EQ(ErrorCode_Get(1, 6, out), 0);
  EXPECT_EQ(ErrorCode_Get(2, 0, out), 0);
  EXPECT_EQ(out[0], 0x77);
}

TEST_F(ErrLogTest, ConcurrentAddersLoseNoCount) {
  constexpr int kPerProcess = 120;
  pid_t kids[2];
  for (pid_t &k : kids) {
    k = fork();
    if (k == 0) {
      for (int i = 0; i < kPerProcess; ++i) ErrorCode_Add(26);
      _exit(0);
    }
  }
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    ASSERT_TRUE(WIFEXITED(st));
  }
  // 2 × 120 = 240 stays below the cap of 254, so the exact total shows whether any add was lost.
  EXPECT_EQ(Array(0)[26], 2 * kPerProcess);
  EXPECT_EQ(Array(1)[26], 2 * kPerProcess);
}

TEST_F(ErrLogTest, SymbolicLinksAreNotFollowed) {
  std::string victim = dev_.dir() + "/victim.bin";
  DevsimChild::WriteFile(victim, "untouched");
  std::string file = ErrDir() + "/CurrErrCode.bin";
  unlink(file.c_str());
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  testing::internal::CaptureStdout();
  // With the file replaced by a link, the add prints an open failure and the link's target is left
  // unchanged.
  ErrorCode_Add(1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("file open failure(1)"));
  EXPECT_EQ(DevsimChild::ReadFile(victim), "untouched");
  EXPECT_EQ(Array(0)[1], 1);  // the lifetime file is a real file and still counts

  // The directory itself replaced by a link.
  std::string other = dev_.dir() + "/elsewhere";
  mkdir(other.c_str(), 0755);
  std::string cmd = "rm -rf " + ErrDir();
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), ErrDir().c_str()), 0);
  testing::internal::CaptureStdout();
  // With the directory itself replaced by a link, neither init nor add may create a file in the
  // link's target; the captured output is discarded.
  ErrCodeFile_init();
  ErrorCode_Add(1);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(access((other + "/ErrCode.bin").c_str(), F_OK), 0);
}

TEST_F(ErrLogTest, LifetimeCountsSurviveAPowerCut) {
  ErrorCode_Add(3);
  ErrorCode_Add(3);
  ErrorCode_Add(24);
  ErrorCode_Save();
  // Item 24's counts start at byte 192, so code 3 is at 195; its checksum is at 252.
  EXPECT_EQ(dev_.Ctl("eeprom-read 195 1"), "ok 02");
  PowerCutAndBoot();
  EXPECT_EQ(Array(0)[3], 2);
  EXPECT_EQ(Array(0)[24], 1);
  EXPECT_EQ(Array(1)[3], 0);  // nothing yet since this power-up
  ErrorCode_Add(3);           // this boot adds once more
  EXPECT_EQ(Array(0)[3], 3);
  ErrorCode_Save();
  PowerCutAndBoot();
  // After the second save and power cut, the count is still 3 rather than 3 plus an earlier
  // session's count, because the session counts start from zero after a power cut.
  EXPECT_EQ(Array(0)[3], 3);
}

TEST_F(ErrLogTest, FaultsBeforeLoadAreAddedOnce) {
  ErrorCode_Add(5);
  ErrorCode_Save();
  dev_.Kill();
  dev_.Start();
  ErrCodeFile_init();
  // The count for code 3 ends at 1 rather than 2 because Load recomputes lifetime as saved plus
  // session instead of adding to the file's current value.
  ErrorCode_Add(3);  // recorded during board set-up, before the saved counts are loaded
  Orvane_EEPROM_SR_Init();
  ErrorCode_Load();
  EXPECT_EQ(Array(0)[5], 1);
  EXPECT_EQ(Array(0)[3], 1);
}

TEST_F(ErrLogTest, SaveWritesOnlyWhenCountsChanged) {
  ErrorCode_Add(2);
  ErrorCode_Save();
  dev_.Ctl("log-clear");
  ErrorCode_Save();
  // The second Save finds no change since the first and writes nothing to the EEPROM.
  EXPECT_TRUE(dev_.LogWith({"addr=0xA0 w"}).empty());
  ErrorCode_Add(2);
  ErrorCode_Save();
  EXPECT_FALSE(dev_.LogWith({"addr=0xA0 w"}).empty());
}

TEST_F(ErrLogTest, ClearZeroesFilesAndEepromAcrossReboot) {
  ErrorCode_Add(8);
  ErrorCode_Save();
  ErrorCode_Clear();
  EXPECT_THAT(Array(0), Each(0));
  EXPECT_THAT(Array(1), Each(0));
  PowerCutAndBoot();
  EXPECT_THAT(Array(0), Each(0));
  uint8_t saved[60];
  // After the clear, item 24 still reads back with a valid checksum.
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(ERRCODE_EEPROM_ITEM, 0, 60, saved), 1);
}

TEST_F(ErrLogTest, DamagedSavedCountsStartFromThisBoot) {
  ErrorCode_Add(4);
  ErrorCode_Save();
  // With a broken checksum, the saved counts are discarded at load, so code 4's earlier count is
  // lost and only this boot's code 6 remains.
  dev_.Ctl("eeprom-write 252 00");  // checksum byte of item 24 broken
  dev_.Kill();
  dev_.Start();
  ErrCodeFile_init();
  ErrorCode_Add(6);
  Orvane_EEPROM_SR_Init();
  ErrorCode_Load();
  std::vector<uint8_t> want(ERRCODE_COUNT, 0);
  want[6] = 1;
  EXPECT_EQ(Array(0), want);
}

TEST_F(ErrLogTest, MissingFilesReadAsNothing) {
  std::string cmd = "rm -rf " + ErrDir();
  ASSERT_EQ(system(cmd.c_str()), 0);
  uint8_t buf[60];
  memset(buf, 0, sizeof(buf));
  testing::internal::CaptureStdout();
  // With the files gone, the read returns 0 and leaves buf untouched, and the add's message goes
  // to the captured output.
  EXPECT_EQ(ErrCode_Read_File(0, buf), 0);
  ErrorCode_Add(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(buf, Each(0));
  // Array 5 does not exist, so the read is refused.
  EXPECT_EQ(ErrCode_Read_File(5, buf), 0);
}

}  // namespace
