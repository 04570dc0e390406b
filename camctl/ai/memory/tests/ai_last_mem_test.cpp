// The AI last memory's files: which copy the start-up loads, the flags and the order of the
// next save, the defaults, the stamp and the user default.
#include <string.h>

#include <string>

#include "ai_fixture.h"

namespace {

// The state each copy file is placed in.
enum class Copy { Good, Missing, Short, BadSum };
const char *Name(Copy c) {
  switch (c) {
    case Copy::Good:
      return "good";
    case Copy::Missing:
      return "missing";
    case Copy::Short:
      return "short";
    case Copy::BadSum:
      return "badsum";
  }
  return "?";
}

struct LoadCase {
  // States of the A and B copies, and whether a user default file exists.
  Copy a, b;
  bool user;
};
// Lets gtest print a case as, for example, good/missing/user.
void PrintTo(const LoadCase &c, std::ostream *os) {
  *os << Name(c.a) << "/" << Name(c.b) << (c.user ? "/user" : "");
}

constexpr const char *kA = "/setting_A/AI_LastMem.bin";
constexpr const char *kB = "/setting_B/AI_LastMem.bin";
constexpr const char *kUser = "/setting_A/AI_LastMem_UserDefine.bin";

class AiLoadMatrix : public AiFixture, public ::testing::WithParamInterface<LoadCase> {
 protected:
  void Place(const char *path, Copy c, const AiLastMemRecord &good) {
    std::vector<uint8_t> bytes = Bytes(good);
    if (c == Copy::Missing) return;
    // Short drops the last of the 768 bytes, and BadSum flips one bit of byte 100 so the checksum
    // fails.
    if (c == Copy::Short) bytes.resize(767);
    if (c == Copy::BadSum) bytes[100] ^= 0x40;
    WriteFile(path, bytes);
  }
  // Saves of the AI files, in order: "A", "B", "user".
  static std::vector<std::string> AiCommits() {
    // Keeps only commits of the three AI files, in order, and drains the commit log.
    std::vector<std::string> out;
    for (const std::string &p : TakeCommitOrder()) {
      if (p == kA) out.push_back("A");
      if (p == kB) out.push_back("B");
      if (p == kUser) out.push_back("user");
    }
    return out;
  }
};

// The defaults with both zones set to the full 1280x720 picture, stamped.
AiLastMemRecord BuiltInDefault() {
  AiLastMemRecord d = g_tsAI_LastMem_Default;
  d.zone_everywhere = AiBox{0, 0, 1280, 720};
  d.zone_stage = AiBox{0, 0, 1280, 720};
  vAICfg_Stamp(&d);
  return d;
}

TEST_P(AiLoadMatrix, LoadsTheRightSourceAndOrdersTheNextSave) {
  const LoadCase c = GetParam();
  const AiLastMemRecord rec_a = MakeAiRecord(1), rec_b = MakeAiRecord(2), user = MakeAiRecord(3);
  Place(kA, c.a, rec_a);
  Place(kB, c.b, rec_b);
  if (c.user) WriteFile(kUser, Bytes(user));
  // Fill patterns show which bytes the load actually writes.
  memset(&ai_, 0x5A, sizeof ai_);
  memset(&info_, 0x77, sizeof info_);

  vAICfg_Load_AI_LastMem();
  const std::vector<std::string> at_load = AiCommits();

  // A good copy A wins, then a good copy B, then the user default, then the built-in default.
  const bool from_a = c.a == Copy::Good, from_b = !from_a && c.b == Copy::Good;
  const AiLastMemRecord want = from_a ? rec_a : from_b ? rec_b : c.user ? user : BuiltInDefault();
  EXPECT_EQ(Bytes(ai_), Bytes(want));
  EXPECT_EQ(Bytes(g_tsAI_LastMem_cmp), Bytes(ai_)) << "baseline equals the loaded record";
  // A record loaded from a file is not saved again, and only the copy it came from is marked
  // available.
  if (from_a || from_b) {
    EXPECT_TRUE(at_load.empty());
    EXPECT_EQ(g_bAI_LastMem_Avail.load(), from_a ? 1 : 0);
    EXPECT_EQ(g_bAI_LastMemBak_Avail.load(), from_b ? 1 : 0);
  } else {
    // Defaults are saved at once, backup first; both copies then hold the record.
    EXPECT_EQ(at_load, (std::vector<std::string>{"B", "A"}));
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(ReadFile(kA, &a));
    ASSERT_TRUE(ReadFile(kB, &b));
    EXPECT_EQ(a, Bytes(want));
    EXPECT_EQ(b, Bytes(want));
    EXPECT_EQ(g_bAI_LastMem_Avail.load(), 1);
    EXPECT_EQ(g_bAI_LastMemBak_Avail.load(), 1);
    if (!c.user) {
      // The built-in default also resets the AI information it publishes.
      EXPECT_EQ(info_.camera_state, 0);
      EXPECT_EQ(info_.results[2000], 0);
      EXPECT_EQ(info_.tracking_active, 3);
      EXPECT_EQ(info_.set3[2], 3);
      EXPECT_EQ(info_.zone_everywhere.x2, 1280);
      EXPECT_EQ(info_.zone_stage.y2, 720);
    }
  }

  // The next save writes the copy not known good first.
  AiLastMemRecord next = ai_;
  next.speed[2] = 2;
  // After loading from A the backup B is written first; in every other case A is written first.
  ASSERT_EQ(u8AICfg_SaveAILastMem(&next), 1);
  if (from_a)
    EXPECT_EQ(AiCommits(), (std::vector<std::string>{"B", "A"}));
  else
    EXPECT_EQ(AiCommits(), (std::vector<std::string>{"A", "B"}));
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(ReadFile(kA, &a));
  ASSERT_TRUE(ReadFile(kB, &b));
  EXPECT_EQ(a, Bytes(next));
  EXPECT_EQ(b, a);
}

std::vector<LoadCase> AllLoadCases() {
  std::vector<LoadCase> out;
  // 4 states of A times 4 of B times 2 user choices make 32 cases.
  for (Copy a : {Copy::Good, Copy::Missing, Copy::Short, Copy::BadSum})
    for (Copy b : {Copy::Good, Copy::Missing, Copy::Short, Copy::BadSum})
      for (bool user : {false, true}) out.push_back({a, b, user});
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllCopies, AiLoadMatrix, ::testing::ValuesIn(AllLoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase> &tp) {
                           return std::string("A_") + Name(tp.param.a) + "_B_" + Name(tp.param.b) +
                                  (tp.param.user ? "_user" : "_nouser");
                         });

TEST_F(AiFixture, SaveStampsTheRecord) {
  AiLastMemRecord r = MakeAiRecord(9);
  // Stamping zeroes bytes 608..764, writes 'c' and 2 at 765 and 766, and puts the complement of
  // the low byte of the sum of bytes 0..766 at 767. A sum of 0x1234, for example, gives 0xCB.
  memset(r.reserved608, 0xEE, sizeof r.reserved608);
  r.marker765 = 0;
  r.checksum = 0;
  ASSERT_EQ(u8AICfg_SaveAILastMem(&r), 1);
  std::vector<uint8_t> a;
  ASSERT_TRUE(ReadFile(kA, &a));
  ASSERT_EQ(a.size(), 768u);
  for (size_t i = 608; i <= 764; ++i) ASSERT_EQ(a[i], 0) << i;
  EXPECT_EQ(a[765], 'c');
  EXPECT_EQ(a[766], 2);
  unsigned sum = 0;
  for (size_t i = 0; i < 767; ++i) sum += a[i];
  EXPECT_EQ(a[767], static_cast<uint8_t>(~sum));
}

TEST_F(AiFixture, BadModesFromAFileGetDefaults) {
  // Track mode 9 is out of range and becomes 0. Last tracking mode 3 is a framing mode and becomes
  // 0, and last framing mode 1 is a tracking mode and becomes 3.
  AiLastMemRecord r = MakeAiRecord(4);
  r.track_mode = 9;
  r.last_tracking_mode = 3;
  r.last_framing_mode = 1;
  vAICfg_Stamp(&r);
  WriteFile(kA, Bytes(r));
  vAICfg_Load_AI_LastMem();
  EXPECT_EQ(ai_.track_mode, 0);
  EXPECT_EQ(ai_.last_tracking_mode, 0);
  EXPECT_EQ(ai_.last_framing_mode, 3);
  EXPECT_EQ(ai_.speed[0], 4) << "the rest of the record is kept";
}

TEST_F(AiFixture, UserDefaultSaveCheckAndReset) {
  AiLastMemRecord r = MakeAiRecord(7);
  ASSERT_EQ(u8AICfg_UserDefine_AI_LastMem_Save(&r), 1);
  AiLastMemRecord back{};
  ASSERT_EQ(u8AICfg_UserAIDefine_Check(&back), 1);
  EXPECT_EQ(Bytes(back), Bytes(r));

  // A damaged user default is not used.
  std::vector<uint8_t> bytes = Bytes(r);
  // A one-bit change at byte 600 breaks the checksum, so the check returns 0 and leaves back
  // untouched.
  bytes[600] ^= 1;
  WriteFile(kUser, bytes);
  back = AiLastMemRecord{};
  EXPECT_EQ(u8AICfg_UserAIDefine_Check(&back), 0);
  EXPECT_EQ(back.gesture, 0);

  vAICfg_UserDefine_AI_LastMem_Reset();
  EXPECT_FALSE(Exists(kUser));
}

TEST_F(AiFixture, MonitorSavesOnlyAChange) {
  vAICfg_Load_AI_LastMem();
  // Drains the commits of the load.
  TakeCommitOrder();
  vAICfg_Monitor_Save();
  EXPECT_TRUE(TakeCommitOrder().empty());
  // Byte 602 of the file holds track_view; after the save the baseline matches the record again.
  ai_.track_view = 0;
  vAICfg_Monitor_Save();
  std::vector<uint8_t> a;
  ASSERT_TRUE(ReadFile(kA, &a));
  EXPECT_EQ(a[602], 0);
  EXPECT_EQ(g_tsAI_LastMem_cmp.track_view, 0);
}

}  // namespace
