// Rebuilding the last memory from defaults, the user defaults and the image-quality load.
#include <string.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "runtime/shm.h"
#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

using Defaults = SettingsFixture;

// A byte view of any record, so that records can be compared byte by byte by index.
const uint8_t *B(const void *p) {
  return static_cast<const uint8_t *>(p);
}

// A live record that differs from every default in every byte it can.
LastMemRecord Customised() {
  LastMemRecord r;
  // Byte i is 0xC0 XOR the low six bits of i, so the values run from 0xC0 to 0xFF and repeat every
  // 64 bytes; byte 328, which the shutter-floor check relies on, is 0xC0 ^ 8 = 0xC8.
  for (uint32_t i = 0; i < sizeof r; ++i) reinterpret_cast<uint8_t *>(&r)[i] = 0xC0 ^ (i & 0x3F);
  return r;
}

// An inclusive byte range of LastMemRecord; {331, 333} covers bytes 331, 332 and 333.
struct KeptRange {
  int first, last;
};

// Bytes mode 0 keeps from the old record, and the ones modes 0 and 1 keep.
const KeptRange kKeptMode0[] = {{270, 291}, {293, 293}, {298, 298}, {311, 311}, {316, 330},
                                {334, 336}, {338, 342}, {344, 402}, {406, 415}, {447, 469}};
// Together with kKeptMode0 these match the restore calls of LastMem_Load_Default range for range;
// a change there must be made here too, or the test fails on the first byte that differs.
const KeptRange kKeptMode01[] = {{297, 297}, {315, 315}, {331, 333}, {337, 337}, {416, 446}};

// True when byte i falls inside any of the n inclusive ranges.
bool InRanges(int i, const KeptRange *r, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (i >= r[k].first && i <= r[k].last) return true;
  }
  return false;
}

// The mode passed to LastMem_Load_Default, and whether a valid user default file exists
// beforehand.
struct ModeCase {
  uint8_t mode;
  bool user_file;
};
void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << "mode " << int(c.mode) << (c.user_file ? " with user file" : "");
}

class DefaultModes : public SettingsFixture, public ::testing::WithParamInterface<ModeCase> {};

// Each byte of the result must come from the old record where the mode keeps it, and otherwise
// from the base: the user file when one exists and the mode is not factory, else the factory
// default.
TEST_P(DefaultModes, KeepExactlyTheBytesOfTheMode) {
  const ModeCase c = GetParam();
  LastMemRecord user = MakeRecord(33);
  if (c.user_file) WriteFile("/setting_A/LastMem_UserDefine.bin", Bytes(user));
  const LastMemRecord old = Customised();
  LastMemRecord rec = old;
  LastMem_Load_Default(&rec, c.mode);

  const LastMemRecord &base =
      (c.user_file && c.mode != LASTMEM_DEFAULT_FACTORY) ? user : LastMemroy_Default;
  for (int i = 0; i < static_cast<int>(LAST_MEM_SIZE); ++i) {
    bool keep = (c.mode == 0 && InRanges(i, kKeptMode0, std::size(kKeptMode0))) ||
                ((c.mode == 0 || c.mode == 1) && InRanges(i, kKeptMode01, std::size(kKeptMode01)));
    // Bytes 6 and 9 hold the two shutter fields, which mode 0 raises to a floor after the restore,
    // so they are checked apart from the base.
    if (c.mode == 0 && (i == 6 || i == 9)) continue;  // shutter floors, below
    uint8_t want = keep ? B(&old)[i] : B(&base)[i];
    ASSERT_EQ(B(&rec)[i], want) << "byte " << i << " mode " << int(c.mode);
  }
  if (c.mode == 0) {
    // The old video format (byte 328 = 0xC8) is of no 25/30 frame family: a floor of 6.
    EXPECT_EQ(rec.shutter_spriority, std::max<uint8_t>(base.shutter_spriority, 6));
    EXPECT_EQ(rec.shutter_manual, std::max<uint8_t>(base.shutter_manual, 6));
  }
}

// Here 255 is the factory mode, which ignores the user file; each mode runs both with and without
// one.
INSTANTIATE_TEST_SUITE_P(Modes, DefaultModes,
                         ::testing::Values(ModeCase{255, false}, ModeCase{255, true},
                                           ModeCase{1, false}, ModeCase{1, true},
                                           ModeCase{0, false}, ModeCase{0, true}));

// The user default holds shutter values 1 and 2, below both floors, and is stamped so that its
// checksums hold and it is used. The old record's video format picks the floor: 10, 11, 12, 16, 17
// or 18 give 5 and any other gives 6, so format 13 lifts 1 and 2 to 6.
TEST_F(Defaults, ShutterFloorFollowsTheOldVideoFormatFamily) {
  LastMemRecord user = MakeRecord(3);
  user.shutter_spriority = 1;
  user.shutter_manual = 2;
  LastMem_Stamp(&user);
  WriteFile("/setting_A/LastMem_UserDefine.bin", Bytes(user));
  for (uint8_t format : {10, 11, 12, 16, 17, 18}) {
    LastMemRecord rec = kLastMemFactoryDefault;
    rec.video_format = format;
    LastMem_Load_Default(&rec, 0);
    EXPECT_EQ(rec.shutter_spriority, 5) << int(format);
    EXPECT_EQ(rec.shutter_manual, 5) << int(format);
  }
  for (uint8_t format : {7, 9, 13, 19}) {
    LastMemRecord rec = kLastMemFactoryDefault;
    rec.video_format = format;
    LastMem_Load_Default(&rec, 0);
    EXPECT_EQ(rec.shutter_spriority, 6) << int(format);
    EXPECT_EQ(rec.shutter_manual, 6) << int(format);
  }
}

// The limit only ever raises video_format, and only when it is not 255. With limit 9 the factory
// format, which these expectations show to be 7, becomes 9; with limit 5 the reloaded 7 is already
// above the limit and stays.
TEST_F(Defaults, ResolutionLimitRaisesTheVideoFormatUnless255) {
  ASSERT_NE(si_, nullptr);
  LastMemRecord rec{};
  si_->resolution_limit = 9;
  LastMem_Load_Default(&rec, 255);
  EXPECT_EQ(rec.video_format, 9);
  si_->resolution_limit = 5;
  LastMem_Load_Default(&rec, 255);
  EXPECT_EQ(rec.video_format, 7);
  // 255 turns the raise off; mode 1 without a user file still loads the factory format 7.
  si_->resolution_limit = 255;
  LastMem_Load_Default(&rec, 1);
  EXPECT_EQ(rec.video_format, 7);
}

// A user default is used only when it is a whole record with good checksums.
struct UserFileCase {
  // A label for the test name, a change made to the serialised record before it is written, and
  // whether the changed file must still be used.
  const char *name;
  std::function<void(std::vector<uint8_t> *)> damage;
  bool used;
};
void PrintTo(const UserFileCase &c, std::ostream *os) {
  *os << c.name;
}

class UserDefaultFile : public SettingsFixture,
                        public ::testing::WithParamInterface<UserFileCase> {};

// The same damage is applied to the last-memory and IQ user files; ae_mode 50 or black_level 60 in
// the result shows the file was taken, and the factory value shows it was rejected.
TEST_P(UserDefaultFile, IsCheckedLikeEverySettingsFile) {
  LastMemRecord user = MakeRecord(50);
  std::vector<uint8_t> bytes = Bytes(user);
  GetParam().damage(&bytes);
  WriteFile("/setting_A/LastMem_UserDefine.bin", bytes);
  LastMemRecord rec = MakeRecord(1);
  LastMem_Load_Default(&rec, 1);
  EXPECT_EQ(rec.ae_mode, GetParam().used ? 50 : kLastMemFactoryDefault.ae_mode);

  IqLastMemRecord iq_user = MakeIqRecord(60);
  std::vector<uint8_t> iq_bytes = Bytes(iq_user);
  GetParam().damage(&iq_bytes);
  WriteFile("/setting_A/IQ_LastMem_UserDefine.bin", iq_bytes);
  IqLastMemRecord iq = MakeIqRecord(2);
  IQLastMem_Load_Default(&iq);
  EXPECT_EQ(iq.black_level, GetParam().used ? 60 : gIQ_LastMemroy_Default.black_level);
}

// Short (100 bytes), one byte too long, a flipped bit at byte 5 and empty each fail the exact-size
// read or the checksums, so only Good is used.
INSTANTIATE_TEST_SUITE_P(
    Files, UserDefaultFile,
    ::testing::Values(UserFileCase{"Good", [](std::vector<uint8_t> *) {}, true},
                      UserFileCase{"Short", [](std::vector<uint8_t> *b) { b->resize(100); }, false},
                      UserFileCase{"Long", [](std::vector<uint8_t> *b) { b->push_back(0); }, false},
                      UserFileCase{"FlippedByte", [](std::vector<uint8_t> *b) { (*b)[5] ^= 1; },
                                   false},
                      UserFileCase{"Empty", [](std::vector<uint8_t> *b) { b->clear(); }, false}),
    [](const ::testing::TestParamInfo<UserFileCase> &tp) { return tp.param.name; });

TEST_F(Defaults, UserDefaultSaveCheckAndReset) {
  LastMemRecord rec = MakeRecord(70);
  rec.reserved83[0] = 9;  // stamping clears it in the written copy
  ASSERT_EQ(u8UserDefine_Save(&rec), 1);
  // u8UserDefine_Save stamps the caller's record itself, so the byte is cleared in rec as well and
  // the read-back compares equal to it.
  EXPECT_EQ(rec.reserved83[0], 0);
  LastMemRecord back{};
  ASSERT_EQ(u8UserDefine_Check(&back), 1);
  EXPECT_EQ(Bytes(back), Bytes(rec));
  // After the reset the file is gone and Check finds nothing, returning 0.
  UserDefine_Reset();
  EXPECT_FALSE(Exists("/setting_A/LastMem_UserDefine.bin"));
  EXPECT_EQ(u8UserDefine_Check(&back), 0);

  IqLastMemRecord iq = MakeIqRecord(71);
  ASSERT_EQ(u8UserIQDefine_Save(&iq), 1);
  IqLastMemRecord iq_back{};
  ASSERT_EQ(u8UserIQDefine_Check(&iq_back), 1);
  EXPECT_EQ(Bytes(iq_back), Bytes(iq));
  UserIQDefine_Reset();
  EXPECT_FALSE(Exists("/setting_A/IQ_LastMem_UserDefine.bin"));
}

// The IQ load: a missing or damaged file is replaced by the factory default and saved.
struct IqFileCase {
  const char *name;
  std::function<void(std::vector<uint8_t> *)> damage;  // nullptr = missing
  bool kept;
};
void PrintTo(const IqFileCase &c, std::ostream *os) {
  *os << c.name;
}

class IqLoad : public SettingsFixture, public ::testing::WithParamInterface<IqFileCase> {};

// A kept file is loaded unchanged with no commit; a missing or damaged one still makes the load
// return 1, with the stamped IQ factory default, which is committed once and written as the
// working file.
TEST_P(IqLoad, LoadsAGoodFileElseSavesTheDefault) {
  IqLastMemRecord good = MakeIqRecord(80);
  if (GetParam().damage) {
    std::vector<uint8_t> b = Bytes(good);
    GetParam().damage(&b);
    WriteFile("/setting_A/IQ_LastMem.bin", b);
  }
  TakeEvents();
  IqLastMemRecord rec;
  // Filled with 0x77 so that any byte the load leaves unset shows up in the comparison.
  memset(&rec, 0x77, sizeof rec);
  EXPECT_EQ(u8ReadIQLastMem(&rec), 1);
  IqLastMemRecord want = good;
  if (!GetParam().kept) {
    want = gIQ_LastMemroy_Default;
    IQLastMem_Stamp(&want);
    EXPECT_EQ(TakeCommitOrder(), std::vector<std::string>{"IQ"});
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFile("/setting_A/IQ_LastMem.bin", &file));
    EXPECT_EQ(file, Bytes(want));
  } else {
    EXPECT_TRUE(TakeCommitOrder().empty());
  }
  EXPECT_EQ(Bytes(rec), Bytes(want));
  // The comparison copy must equal the record just loaded.
  EXPECT_EQ(Bytes(gOrvane_IQ_LastMemory_cmp), Bytes(rec));
}

// A damaged or missing working file with a good copy in the backup area (left there by the
// area mirror): the copy is loaded and written back as the working file at once.
TEST_F(SettingsFixture, IqLoadFallsBackToTheBackupAreaAndRewritesTheWorkingFile) {
  const IqLastMemRecord backup = MakeIqRecord(81);
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> *)> damage_a;  // nullptr = missing
    bool backup_good;
  } cases[] = {
      {"A missing", nullptr, true},
      {"A short", [](std::vector<uint8_t> *b) { b->resize(127); }, true},
      {"A flipped byte", [](std::vector<uint8_t> *b) { (*b)[40] ^= 8; }, true},
      {"A and B damaged: defaults", [](std::vector<uint8_t> *b) { (*b)[40] ^= 8; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The working file is removed at the start of each case, so a file left by an earlier case
    // cannot appear in the 'A missing' case.
    std::remove(Host("/setting_A/IQ_LastMem.bin").c_str());
    std::vector<uint8_t> a = Bytes(MakeIqRecord(80));
    if (c.damage_a) {
      c.damage_a(&a);
      WriteFile("/setting_A/IQ_LastMem.bin", a);
    }
    std::vector<uint8_t> b = Bytes(backup);
    // Flipping byte 41 of the backup leaves neither copy valid, so the stamped factory default is
    // expected, and it is what gets written to /setting_A.
    if (!c.backup_good) b[41] ^= 4;
    WriteFile("/setting_B/IQ_LastMem.bin", b);
    TakeEvents();

    IqLastMemRecord rec;
    memset(&rec, 0x77, sizeof rec);
    EXPECT_EQ(u8ReadIQLastMem(&rec), 1);
    IqLastMemRecord want = backup;
    if (!c.backup_good) {
      want = gIQ_LastMemroy_Default;
      IQLastMem_Stamp(&want);
    }
    EXPECT_EQ(Bytes(rec), Bytes(want));
    // There is exactly one commit, of the working IQ file, in every case, the default case
    // included.
    EXPECT_EQ(TakeCommitOrder(), std::vector<std::string>{"IQ"});
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFile("/setting_A/IQ_LastMem.bin", &file));
    EXPECT_EQ(file, Bytes(want));
    ASSERT_TRUE(ReadFile("/setting_B/IQ_LastMem.bin", &file));
    EXPECT_EQ(file, b) << "the backup area is left to the next mirror";
  }
}

// Each damaged case fails either the exact-length read or the checksums, so every case but Good
// ends with the default.
INSTANTIATE_TEST_SUITE_P(
    Files, IqLoad,
    ::testing::Values(
        IqFileCase{"Good", [](std::vector<uint8_t> *) {}, true},
        IqFileCase{"Missing", nullptr, false},
        IqFileCase{"Short", [](std::vector<uint8_t> *b) { b->resize(127); }, false},
        IqFileCase{"FlippedByte", [](std::vector<uint8_t> *b) { (*b)[40] ^= 8; }, false},
        IqFileCase{"AllFF", [](std::vector<uint8_t> *b) { b->assign(128, 0xFF); }, false}),
    [](const ::testing::TestParamInfo<IqFileCase> &tp) { return tp.param.name; });

TEST_F(Defaults, FailedDefaultSaveAtStartUpIsRecordedAsErrorCode2) {
  // Static, because the hook is a lambda that captures nothing and can reach only static storage.
  static std::vector<uint8_t> codes;
  codes.clear();
  LastMemPeerHooks hooks{};
  hooks.errlog_add = [](uint8_t code) { codes.push_back(code); };
  LastMem_SetPeerHooks(&hooks);
  InstallFormatStandin(1);
  RemoveArea("/setting_B");
  vLoad_LastMem();
  EXPECT_EQ(codes, std::vector<uint8_t>{2});
  EXPECT_EQ(live_.ae_mode, kLastMemFactoryDefault.ae_mode);
}

TEST_F(Defaults, NotRecordResetsVolatileFieldsAndReappliesTheTallyLamp) {
  // Static for the same reason as the codes above: the hook lambda captures nothing.
  static CmdSlot seen;
  static int calls;
  calls = 0;
  LastMemPeerHooks hooks{};
  hooks.tally_apply = [](CmdSlot *s) {
    seen = *s;
    ++calls;
  };
  LastMem_SetPeerHooks(&hooks);
  live_.ir_receive = 3;
  live_.tally_lamp = 2;
  // With apply 0 both fields are still reset, but the tally hook is not called.
  Last_Mem_Not_Record(0);
  EXPECT_EQ(live_.ir_receive, 2);
  EXPECT_EQ(live_.tally_lamp, 3);
  EXPECT_EQ(calls, 0);
  // With apply 1 the hook receives one internal command whose first parameter is the lamp value
  // just written, 3.
  Last_Mem_Not_Record(1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(seen.cmd.source, SRC_INTERNAL);
  EXPECT_EQ(seen.cmd.param[0], 3);
}

TEST_F(Defaults, LensReportReplacesTheDefaultFocusPosition) {
  LastMem_SetDefaultFocusPos(2345);
  LastMemRecord rec{};
  LastMem_Load_Default(&rec, 255);
  EXPECT_EQ(rec.focus_pos, 2345);
  // The default focus position is process state, so it is set back after the check for the tests
  // that follow.
  LastMem_SetDefaultFocusPos(kLastMemFactoryDefault.focus_pos);
}

}  // namespace

namespace {

TEST_F(Defaults, SegmentsAreCreatedWithTheRecordSizesAndShared) {
  ASSERT_EQ(LastMem_AttachSegments(), 1);
  // live_ is the fixture's own record, so writes through the attached pointer must show up in the
  // shared-memory reads below.
  ASSERT_NE(pOrvane_LastMemroy, &live_);
  *pOrvane_LastMemroy = MakeRecord(12);
  *pOrvane_IQ_LastMemory = MakeIqRecord(13);
  LastMemRecord lm;
  IqLastMemRecord iq;
  ASSERT_EQ(IPC_Share_Memory_Read(SHMKEY_LAST_MEMORY, 0, &lm, sizeof lm), 1);
  ASSERT_EQ(IPC_Share_Memory_Read(SHMKEY_IQ_LAST_MEMORY, 0, &iq, sizeof iq), 1);
  EXPECT_EQ(Bytes(lm), Bytes(MakeRecord(12)));
  EXPECT_EQ(Bytes(iq), Bytes(MakeIqRecord(13)));
  // A read from offset 1 with the full record length would end one byte past the segment and
  // returns 0; together with the read from 0 succeeding, this shows the segment is exactly the
  // record's size.
  EXPECT_EQ(IPC_Share_Memory_Read(SHMKEY_IQ_LAST_MEMORY, 1, &iq, sizeof iq), 0);
}

}  // namespace
