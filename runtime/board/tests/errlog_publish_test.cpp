// Publication of the error counts in the attached SystemInfoRecord segment (own IPC namespace).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/errcode.h"

namespace {

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/errpublish.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ErrCode_SetDir((dir_ + "/ErrCode").c_str());
    ErrCodeFile_init();
    // The test stops here unless the SystemInfoRecord segment could be attached.
    ASSERT_EQ(SysInfo_Attach(), 1);
  }
  void TearDown() override {
    ErrCode_SetDir(nullptr);
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(PublishTest, BothArraysLandAtTheirOffsets) {
  uint8_t lifetime[ERRCODE_COUNT] = {};
  uint8_t session[ERRCODE_COUNT] = {};
  for (uint32_t i = 0; i < ERRCODE_COUNT; ++i) {
    lifetime[i] = static_cast<uint8_t>(i + 1);
    // Session values run 200 to 249 and repeat, so they differ from the lifetime values 1 to 60 at
    // every index.
    session[i] = static_cast<uint8_t>(200 + (i % 50));
  }
  ASSERT_EQ(ErrCode_Write_File(0, lifetime), 1);
  ASSERT_EQ(ErrCode_Write_File(1, session), 1);
  SystemInfoRecord *rec = SysInfo();
  ASSERT_NE(rec, nullptr);
  // The record is filled with 0x5A so that any byte the publish call leaves alone can be
  // recognised.
  memset(rec, 0x5A, sizeof(*rec));
  vUpdate_SystemInfo_ErrCode();
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(rec);
  // The lifetime counts take bytes 88 to 147, and the session counts start right after them at 148
  // = 88 + 60.
  EXPECT_EQ(memcmp(raw + 88, lifetime, ERRCODE_COUNT), 0);
  EXPECT_EQ(memcmp(raw + 148, session, ERRCODE_COUNT), 0);
  EXPECT_EQ(raw[87], 0x5A);
}

TEST_F(PublishTest, ClearCommandZeroesThePublishedCounts) {
  // The added code shows up as a nonzero session count once published, so the clear below is seen
  // to reset it.
  ErrorCode_Add(3);
  vUpdate_SystemInfo_ErrCode();
  ASSERT_EQ(SysInfo()->err_session[3], 1);
  ErrCode_ClearAndPublish();  // no EEPROM reachable here: the files and the record still clear
  EXPECT_EQ(SysInfo()->err_lifetime[3], 0);
  EXPECT_EQ(SysInfo()->err_session[3], 0);
}

}  // namespace
