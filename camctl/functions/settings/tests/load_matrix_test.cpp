// Start-up load over every combination of the working copy (A) and the backup copy (B): which
// copy is loaded, whether the defaults are rebuilt, and in which order the next save writes.
#include <string.h>

#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

enum class Copy { Good, Missing, Empty, Short, FlippedByte, AllFF };

const char *Name(Copy c) {
  switch (c) {
    case Copy::Good:
      return "good";
    case Copy::Missing:
      return "missing";
    case Copy::Empty:
      return "empty";
    case Copy::Short:
      return "short";
    case Copy::FlippedByte:
      return "flipped";
    case Copy::AllFF:
      return "allFF";
  }
  return "?";
}

enum class Loaded { A, B, Defaults };

struct MatrixCase {
  Copy a;
  Copy b;
};
void PrintTo(const MatrixCase &c, std::ostream *os) {
  *os << Name(c.a) << "/" << Name(c.b);
}

class LoadMatrix : public SettingsFixture, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  void Place(const std::string &path, Copy c, const LastMemRecord &good) {
    std::vector<uint8_t> bytes = Bytes(good);
    switch (c) {
      case Copy::Good:
        break;
      case Copy::Missing:
        return;
      case Copy::Empty:
        bytes.clear();
        break;
      case Copy::Short:
        bytes.resize(700);
        break;
      case Copy::FlippedByte:
        bytes[300] ^= 0x10;
        break;
      case Copy::AllFF:
        bytes.assign(768, 0xFF);
        break;
    }
    WriteFile(path, bytes);
  }
};

TEST_P(LoadMatrix, LoadsTheRightCopyAndSavesInTheRightOrder) {
  const MatrixCase c = GetParam();
  const LastMemRecord rec_a = MakeRecord(1), rec_b = MakeRecord(2);
  Place("/setting_A/LastMem.bin", c.a, rec_a);
  Place("/setting_B/LastMem.bin", c.b, rec_b);
  memset(&live_, 0x5A, sizeof live_);

  Loaded expect = c.a == Copy::Good ? Loaded::A : c.b == Copy::Good ? Loaded::B : Loaded::Defaults;
  vLoad_LastMem();
  std::vector<std::string> at_load = TakeCommitOrder();

  LastMemRecord want{};
  switch (expect) {
    case Loaded::A:
      want = rec_a;
      break;
    case Loaded::B:
      want = rec_b;
      break;
    case Loaded::Defaults:
      want = kLastMemFactoryDefault;
      LastMem_Stamp(&want);
      break;
  }
  // The start-up load turns the infrared reception on and the tally lamp off.
  want.ir_receive = 2;
  want.tally_lamp = 3;
  if (expect == Loaded::Defaults) LastMem_Stamp(&want);
  EXPECT_EQ(Bytes(live_), Bytes(want));
  EXPECT_EQ(Bytes(gOrvane_LastMemroy_cmp), Bytes(live_)) << "baseline equals the loaded record";

  if (expect == Loaded::Defaults) {
    // The rebuilt record is saved at once, backup first; both copies then hold it.
    EXPECT_EQ(at_load, (std::vector<std::string>{"B", "A"}));
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(ReadFile("/setting_A/LastMem.bin", &a));
    ASSERT_TRUE(ReadFile("/setting_B/LastMem.bin", &b));
    EXPECT_EQ(a, Bytes(want));
    EXPECT_EQ(b, Bytes(want));
  } else if (expect == Loaded::B) {
    // The working copy alone is rewritten from the backup at once, without the area mirror.
    EXPECT_EQ(at_load, std::vector<std::string>{"A"});
    std::vector<uint8_t> a;
    ASSERT_TRUE(ReadFile("/setting_A/LastMem.bin", &a));
    EXPECT_EQ(a, Bytes(rec_b));
  } else {
    EXPECT_TRUE(at_load.empty()) << "a good working copy is loaded without writing";
  }
  EXPECT_EQ(g_bLastMemBak_Avail.load(), expect == Loaded::A ? 0 : 1);

  // The next save: backup first while the backup is not known good, else working copy, mirror,
  // backup.
  LastMemRecord next = live_;
  next.wb_bgain = 99;
  LastMemRecord to_save = next;
  ASSERT_EQ(u8SaveLastMem(&to_save), 1);
  std::vector<std::string> order = TakeCommitOrder();
  if (expect == Loaded::A)
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  else
    EXPECT_EQ(order, (std::vector<std::string>{"A", "mirror", "B"}));
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(ReadFile("/setting_A/LastMem.bin", &a));
  ASSERT_TRUE(ReadFile("/setting_B/LastMem.bin", &b));
  EXPECT_EQ(a, Bytes(to_save));
  EXPECT_EQ(b, Bytes(to_save));
  EXPECT_EQ(g_bLastMemBak_Avail.load(), 1);

  // And the save after it always writes the working copy first.
  to_save = next;
  to_save.wb_bgain = 98;
  ASSERT_EQ(u8SaveLastMem(&to_save), 1);
  EXPECT_EQ(TakeCommitOrder(), (std::vector<std::string>{"A", "mirror", "B"}));
}

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> out;
  const Copy all[] = {Copy::Good,  Copy::Missing,     Copy::Empty,
                      Copy::Short, Copy::FlippedByte, Copy::AllFF};
  for (Copy a : all) {
    for (Copy b : all) out.push_back({a, b});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllCopies, LoadMatrix, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MatrixCase> &tp) {
                           return std::string("A_") + Name(tp.param.a) + "_B_" + Name(tp.param.b);
                         });

// A damaged working copy is never "repaired" from defaults while the backup is good, and a
// user default does not replace a good copy either.
TEST_F(SettingsFixture, UserDefaultIsNotUsedWhileACopyIsGood) {
  LastMemRecord user = MakeRecord(40);
  WriteFile("/setting_A/LastMem_UserDefine.bin", Bytes(user));
  LastMemRecord b = MakeRecord(41);
  WriteFile("/setting_B/LastMem.bin", Bytes(b));
  WriteFile("/setting_A/LastMem.bin", std::vector<uint8_t>(768, 0));
  vLoad_LastMem();
  EXPECT_EQ(live_.ae_mode, 41);
}

TEST_F(SettingsFixture, FactoryRebuildAtStartIgnoresTheUserDefault) {
  LastMemRecord user = MakeRecord(40);
  WriteFile("/setting_A/LastMem_UserDefine.bin", Bytes(user));
  vLoad_LastMem();
  EXPECT_EQ(live_.ae_mode, kLastMemFactoryDefault.ae_mode);
  EXPECT_EQ(live_.wb_rgain, kLastMemFactoryDefault.wb_rgain);
}

}  // namespace
