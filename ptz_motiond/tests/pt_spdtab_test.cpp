// Speed-table files: the layout on disk byte for byte, and every kind of bad file replaced by
// the defaults at start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/errcode.h"
#include "pt_motion.h"

namespace {

// An unopenable file gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads little-endian word i. The top byte is widened before the 24-bit shift, so a set high bit
// cannot overflow int.
uint32_t Word(const std::vector<uint8_t> &b, size_t i) {
  return b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) |
         (static_cast<uint32_t>(b[4 * i + 3]) << 24);
}

// Each test gets its own directory under /tmp for the speed tables and the error-code file.
// TearDown resets both paths and deletes the tree.
class PtSpdTab : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ptspd.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/PT";
    PT_SpdTab_SetDir(dir_.c_str());
    ErrCode_SetDir((root_ + "/ErrCode").c_str());
    ErrCodeFile_init();
  }
  void TearDown() override {
    PT_SpdTab_SetDir(nullptr);
    ErrCode_SetDir(nullptr);
    std::filesystem::remove_all(root_);
  }
  uint8_t Errors26() {
    uint8_t counts[60] = {};
    ErrCode_Read_File(1, counts);
    return counts[26];
  }
  std::string root_;
  std::string dir_;
};

// Word 0 holds the count, then come 24 speeds, then the complement of their 32-bit sum: 26 words
// or 104 bytes. The 100-step table is 102 words, 408 bytes.
TEST_F(PtSpdTab, DefaultsWrittenWithCountAndComplementedSum) {
  PT_SpdTab_Init();
  std::vector<uint8_t> b = ReadBytes(dir_ + "/Pan_SpdTab_24.bin");
  ASSERT_EQ(b.size(), 104u);
  EXPECT_EQ(Word(b, 0), 24u);
  uint32_t sum = 0;
  for (size_t i = 1; i <= 24; ++i) {
    EXPECT_EQ(Word(b, i), u32PAN_VISCA_SpdTab_24Sgmt_Bkup[i - 1]);
    sum += Word(b, i);
  }
  EXPECT_EQ(Word(b, 25), ~sum);
  EXPECT_EQ(b[0], 24);
  EXPECT_EQ(b[4], 0x6A);  // 1386 little-endian
  EXPECT_EQ(b[5], 0x05);
  EXPECT_EQ(ReadBytes(dir_ + "/Tilt_SpdTab_100.bin").size(), 408u);
  EXPECT_EQ(Errors26(), 0);
}

// Each bad variant must fail to load. PT_SpdTab_Init then rewrites the default file byte for byte,
// and MotorInfo gets the default tilt table.
TEST_F(PtSpdTab, BadFilesAreReplacedByTheDefaults) {
  PT_SpdTab_Init();
  const std::string f = dir_ + "/Tilt_SpdTab_24.bin";
  const std::vector<uint8_t> good = ReadBytes(f);
  std::vector<uint8_t> changed = good;
  // Byte 8 is the low byte of the second speed, so the stored sum no longer matches.
  changed[8] ^= 1;  // a speed without its checksum
  std::vector<uint8_t> recount = good;
  // The count says 100 while the file keeps the 24-step length.
  recount[0] = 100;
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool remove;
  } cases[] = {
      {"missing", {}, true},
      {"short", std::vector<uint8_t>(good.begin(), good.end() - 4), false},
      {"long",
       [&] {
         auto v = good;
         v.push_back(0);
         return v;
       }(),
       false},
      {"checksum", changed, false},
      {"count", recount, false},
  };
  for (const Case &c : cases) {
    if (c.remove) {
      unlink(f.c_str());
    } else {
      WriteBytes(f, c.bytes);
    }
    uint32_t t[26];
    EXPECT_EQ(PT_SpdTab_Load(24, 1, t), 0) << c.what;
    PT_SpdTab_Init();
    EXPECT_EQ(ReadBytes(f), good) << c.what;
    EXPECT_EQ(MotorInfo[1].spd24[1], u32TLT_VISCA_SpdTab_24Sgmt_Bkup[0]);
  }
  // A good file with another speed is loaded as it is.
  uint32_t t[26];
  // An edited table saved with a fresh checksum is accepted and loaded unchanged.
  ASSERT_EQ(PT_SpdTab_Load(24, 1, t), 1);
  t[3] = 9999;
  ASSERT_EQ(PT_SpdTab_save(24, 1, t), 1);
  PT_SpdTab_Init();
  EXPECT_EQ(MotorInfo[1].spd24[3], 9999u);
}

// The parent directory is absent, so the save fails, returns 0 and adds one count of error 26.
TEST_F(PtSpdTab, FailedSaveAddsErrorCode26) {
  uint32_t t[26] = {};
  PT_SpdTab_SetDir((root_ + "/absent/PT").c_str());
  EXPECT_EQ(PT_SpdTab_save(24, 0, t), 0);
  EXPECT_EQ(Errors26(), 1);
}

}  // namespace
