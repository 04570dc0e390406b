// Image modes (built-in rows, stored files, damaged and planted files, power cut at every write
// of a save) and the white-balance calibration data (start-up check and the store sub-command).
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "handler_contract.h"
#include "handlers.h"
#include "image_fixture.h"
#include "runtime/shm.h"
#include "settings/last_mem_store.h"
#include "settings/settings_test_hooks.h"

namespace {

// Short names for the two acknowledgement states the tests expect.
constexpr uint8_t A = ACK_STATE_ACCEPT, N = ACK_STATE_NOT_EXECUTABLE;
// The first 12 bytes of built-in mode 2. A file rewritten from the built-in row is expected to
// equal ImageModeRecord(kRow2).
const Bytes kRow2 = {2, 3, 3, 5, 0, 5, 1, 2, 7, 7, 1, 7};
// The ten commands of built-in mode 2, in the order they are applied.
const std::vector<Sent> kRow2Commands = {{1, 29, 2}, {1, 11, 5}, {1, 14, 0}, {1, 22, 5},
                                         {1, 26, 1}, {1, 27, 2}, {1, 24, 7}, {1, 25, 7},
                                         {1, 23, 7}, {1, 21, 1}};

class ImageModeTest : public ImageFixture {
 protected:
  // Reads a whole file; a missing file yields empty bytes.
  Bytes FileBytes(const std::string &host) {
    std::ifstream f(host, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
};

TEST_F(ImageModeTest, BuiltInRowWhileAdvancedIsOff) {
  // The planted record differs from kRow2, so the commands show which source was applied.
  const Bytes planted = ImageModeRecord({2, 2, 2, 9, 3, 1, 0, 0, 1, 1, 0, 1});
  WriteHostFile("/setting_A/ImageMode/ImageMode2.bin", planted);
  lm_->image_advanced = 3;
  // With the advanced switch at 3, the built-in row is applied and the planted file is neither
  // read nor rewritten.
  EXPECT_EQ(Run(CAM_Image_Mode, {2}), A);
  EXPECT_EQ(TakeSent(), kRow2Commands);
  Bytes file;
  ASSERT_TRUE(ReadImageModeFile(2, &file));
  EXPECT_EQ(file, planted);
  EXPECT_EQ(lm_->image_mode, 2);
  EXPECT_EQ(lm_->aperture, 5);
  EXPECT_EQ(lm_->image_advanced, 3);  // a mode never carries the advanced switch
  // Modes 1 and 4 are refused in this state and send nothing.
  EXPECT_EQ(Run(CAM_Image_Mode, {1}), N);
  EXPECT_EQ(Run(CAM_Image_Mode, {4}), N);
  EXPECT_TRUE(TakeSent().empty());
}

// With the advanced switch at 2, the stored file is applied. The expected commands map codes to
// record bytes as follows: 29 gets byte 0, 11 byte 3, 14 byte 4, 22 byte 5, 26 byte 6, 27 byte 7,
// 24 byte 8, 23 byte 9, 21 byte 10 and 25 byte 11.
TEST_F(ImageModeTest, StoredFileWhileAdvancedIsOn) {
  const Bytes planted = ImageModeRecord({2, 2, 2, 9, 3, 1, 0, 3, 1, 4, 0, 6});
  WriteHostFile("/setting_A/ImageMode/ImageMode2.bin", planted);
  lm_->image_advanced = 2;
  EXPECT_EQ(Run(CAM_Image_Mode, {2}), A);
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{1, 29, 2},
                                           {1, 11, 9},
                                           {1, 14, 3},
                                           {1, 22, 1},
                                           {1, 26, 0},
                                           {1, 27, 3},
                                           {1, 24, 1},
                                           {1, 25, 6},
                                           {1, 23, 4},
                                           {1, 21, 0}}));
  EXPECT_EQ(lm_->expcomp_mode, 2);
  EXPECT_EQ(lm_->expcomp_level, 9);
  // The advanced switch re-applies the current mode from its source.
  EXPECT_EQ(Run(CAM_Image_Advanced, {3}), A);
  EXPECT_EQ(TakeSent(), kRow2Commands);
  EXPECT_EQ(lm_->image_advanced, 3);
  lm_->image_mode = 4;
  // With image_mode set to 4, switching back is refused and the switch keeps its value.
  EXPECT_EQ(Run(CAM_Image_Advanced, {2}), N);
  EXPECT_EQ(lm_->image_advanced, 3);
}

// The cases run in order on the same path, so each later case starts from the file the previous
// run rewrote. The first case finds no file, because SetUp creates none.
TEST_F(ImageModeTest, DamagedFilesFallBackToTheBuiltInRowAndAreRewritten) {
  const std::string target = root_ + "/elsewhere.bin";
  struct Damage {
    const char *name;
    std::function<void()> plant;
  };
  const Bytes good = ImageModeRecord({2, 2, 2, 9, 3, 1, 0, 3, 1, 4, 0, 6});
  Bytes bad_sum = good;
  // Flipping the low bit of the checksum byte is enough to break the record.
  bad_sum[23] ^= 1;
  const Damage cases[] = {
      {"missing", [&] { unlink(ImageModePath(2).c_str()); }},
      {"bad checksum", [&] { WriteHostFile("/setting_A/ImageMode/ImageMode2.bin", bad_sum); }},
      {"23 bytes",
       [&] {
         WriteHostFile("/setting_A/ImageMode/ImageMode2.bin", Bytes(good.begin(), good.end() - 1));
       }},
      {"25 bytes",
       [&] {
         Bytes longer = good;
         longer.push_back(0);
         WriteHostFile("/setting_A/ImageMode/ImageMode2.bin", longer);
       }},
      {"symbolic link",
       [&] {
         // The link target is under root_ and holds a valid record. This shows the handler rejects
         // the link itself, not its contents.
         WriteHostFile("/elsewhere.bin", good);
         unlink(ImageModePath(2).c_str());
         ASSERT_EQ(symlink(target.c_str(), ImageModePath(2).c_str()), 0);
       }},
  };
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.name);
    d.plant();
    lm_->image_advanced = 2;
    // Drains anything left over from the previous case.
    TakeSent();
    EXPECT_EQ(Run(CAM_Image_Mode, {2}), A);
    EXPECT_EQ(TakeSent(), kRow2Commands);
    struct stat st;
    // lstat rather than stat, so a link left in place would fail the S_ISREG check.
    ASSERT_EQ(lstat(ImageModePath(2).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(FileBytes(ImageModePath(2)), ImageModeRecord(kRow2));
  }
  EXPECT_EQ(FileBytes(target), good);  // the link's target is never written
}

// A forked child saves image mode 1 and is killed at the k-th file operation; the file then
// holds the old or the new record, never a mix.
int g_cut_at = 0, g_steps = 0, g_report = -1;
// Counts every settings step. At the k-th step it reports 'k' through the pipe and then waits
// forever, so the parent's SIGKILL lands exactly at that step.
void StopHere(SettingsStep, const char *) {
  if (++g_steps != g_cut_at) return;
  char c = 'k';
  ssize_t ignored = write(g_report, &c, 1);
  (void)ignored;
  for (;;) pause();
}

TEST_F(ImageModeTest, PowerCutAtEveryWriteOfASaveLeavesOldOrNew) {
  constexpr int kChildWaitMs = 10000;
  const Bytes old_record = ImageModeRecord({1, 3, 3, 5, 0, 7, 1, 2, 7, 7, 3, 7});
  const Bytes new_record = ImageModeRecord({1, 2, 2, 8, 1, 9, 0, 1, 3, 4, 2, 5});
  bool completed = false;
  int cuts = 0;
  // k grows until the child finishes a save before its k-th step. Every lower k must have cut it
  // at an intermediate step.
  for (int k = 1; k < 100 && !completed; ++k) {
    SCOPED_TRACE(k);
    WriteHostFile("/setting_A/ImageMode/ImageMode1.bin", old_record);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_cut_at = k, g_steps = 0, g_report = fds[1];
      Settings_SetStepHookForTest(StopHere);
      uint8_t r[24];
      memcpy(r, new_record.data(), 24);
      // The child exits with 0 only when the save returns 1.
      _exit(u8SaveImageMode(r, 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, kChildWaitMs);
    char c = 0;
    // When the child exits without being cut, its write end closes and poll reports readable, but
    // read returns 0. That counts as not cut.
    const bool cut = ready == 1 && read(fds[0], &c, 1) == 1 && c == 'k';
    close(fds[0]);
    // A timed-out child is killed too, so that waitpid cannot block before the assertion below
    // reports the timeout.
    if (cut || ready == 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_NE(ready, 0) << "child neither reached its step nor ended";
    // The killed child shares this lock and the settings state, so both are reset before the
    // parent reads the file.
    Posix_mutex_free(NSEM_UBIFS);
    Settings_ResetProcessStateForTest();
    Bytes file;
    ASSERT_TRUE(ReadImageModeFile(1, &file));
    EXPECT_TRUE(file == old_record || file == new_record);
    if (cut) {
      ++cuts;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(file, new_record);
      completed = true;
    }
  }
  EXPECT_TRUE(completed);
  // At least three cuts means the save went through at least three hooked steps before the run
  // that completed.
  EXPECT_GE(cuts, 3);
}

// ---- White-balance calibration ------------------------------------------------------------------

Bytes Data(uint8_t seed) {
  Bytes b(64);
  // For example, Data(1) holds 1, 2, ..., 64.
  for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

// This runs 2 flag values × 4 file states × 2 item states, giving 16 runs. Items 29, 31 and 32 go
// into si_ in every run. The file is rewritten from item 30 only when bit 0x02 is set and the item
// holds data, and a link is then replaced by a regular file.
TEST_F(ImageModeTest, StartUpCheckRestoresTheFileFromTheEeprom) {
  enum FileState { kEqual, kDifferent, kMissing, kLink };
  const std::string path = root_ + "/customer/awb_cali.data";
  const std::string target = root_ + "/target.data";
  for (uint8_t flags : {uint8_t{0x00}, uint8_t{0x02}}) {
    for (FileState fs : {kEqual, kDifferent, kMissing, kLink}) {
      for (bool item_good : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << int(flags) << " file " << fs << " item " << item_good);
        mirror_[29] = {flags};
        mirror_[31] = {0x55};
        mirror_[32] = {0x22};
        // An empty item 30 stands for a damaged item.
        mirror_[30] = item_good ? Data(1) : Bytes();
        unlink(path.c_str());
        WriteHostFile("/target.data", Data(9));
        if (fs == kEqual) WriteHostFile("/customer/awb_cali.data", Data(1));
        if (fs == kDifferent) WriteHostFile("/customer/awb_cali.data", Data(7));
        if (fs == kLink) {
          ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        const Bytes before = FileBytes(path);
        struct stat st_before;
        const bool existed = lstat(path.c_str(), &st_before) == 0;
        WB_Cali_Data_init();
        EXPECT_EQ(si_->wb_cal_flags, flags);
        EXPECT_EQ(si_->wb_cal_high, 0x55);
        EXPECT_EQ(si_->wb_cal_low, 0x22);
        struct stat st;
        const bool exists = lstat(path.c_str(), &st) == 0;
        if ((flags & 0x02) != 0 && item_good) {
          ASSERT_TRUE(exists);
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(FileBytes(path), Data(1));
        } else {
          // Without calibration data, or with a damaged item, the file is left as it was.
          EXPECT_EQ(exists, existed);
          if (exists) {
            EXPECT_EQ(FileBytes(path), before);
          }
        }
        EXPECT_EQ(FileBytes(target), Data(9));
      }
    }
  }
}

// Sub-command 3 with a last parameter of 1 stores awb_cali.data2 into item 33 and sets bit 0x04 in
// item 29, so 0x02 becomes 0x06. A last parameter of 0 stores awb_cali.data into item 30.
TEST_F(ImageModeTest, StoringTheSecondDataSet) {
  const std::string path = root_ + "/customer/awb_cali.data2";
  // Good: item 33 committed, flag bit 2, the file deleted and restored from the EEPROM.
  mirror_[29] = device_[29] = {0x02};
  WriteHostFile("/customer/awb_cali.data2", Data(3));
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 3, 0, 1}), A);
  EXPECT_EQ(device_[33], Data(3));
  EXPECT_EQ(device_[29], Bytes{0x06});
  EXPECT_EQ(FileBytes(path), Data(3));
  // A short file is never stored: the flag bit is cleared, the file stays.
  WriteHostFile("/customer/awb_cali.data2", Bytes(63, 1));
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 3, 0, 1}), A);
  EXPECT_EQ(device_[29], Bytes{0x02});
  EXPECT_EQ(device_[33], Data(3));
  EXPECT_EQ(FileBytes(path), Bytes(63, 1));
  // A failed EEPROM commit keeps the file.
  WriteHostFile("/customer/awb_cali.data2", Data(5));
  commit_fails_ = true;
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 3, 0, 1}), A);
  EXPECT_EQ(device_[33], Data(3));
  EXPECT_EQ(FileBytes(path), Data(5));
  commit_fails_ = false;
  // The first data set and the colour temperatures.
  WriteHostFile("/customer/awb_cali.data", Data(8));
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 3, 0, 0}), A);
  EXPECT_EQ(device_[30], Data(8));
  EXPECT_EQ(device_[29][0] & 0x02, 0x02);
  // Sub-commands 4 and 5 join two nibbles, high first: 3 and 0xC give 0x3C in item 31, and 1 and 2
  // give 0x12 in item 32.
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 4, 3, 0xC}), A);
  EXPECT_EQ(Run(CAM_WB_Calibration, {0, 5, 1, 2}), A);
  EXPECT_EQ(device_[31], Bytes{0x3C});
  EXPECT_EQ(device_[32], Bytes{0x12});
  // The image processor's calibration steps, acknowledged.
  TakeSent();
  // Sub-commands 0..2 become acknowledged image-processor codes 41..43, with nibble pairs packed
  // into fields. For example, 1,2,3,4 gives 0x12 and 0x34, and 0,1 gives 1.
  Run(CAM_WB_Calibration, {0, 0, 1, 2, 3, 4});
  Run(CAM_WB_Calibration, {0, 1, 0, 1, 0, 2, 0, 3, 0, 4});
  Run(CAM_WB_Calibration, {0, 2, 7, 7});
  const std::vector<SentFull> s = TakeSentFull();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].code, 41);
  EXPECT_EQ(s[0].fields[0], 0x12u);
  EXPECT_EQ(s[0].fields[1], 0x34u);
  EXPECT_EQ(s[1].code, 42);
  EXPECT_EQ((std::vector<uint32_t>(s[1].fields, s[1].fields + 4)),
            (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(s[2].code, 43);
  EXPECT_EQ(s[2].fields[0], 0x77u);
  for (const SentFull &x : s) EXPECT_TRUE(x.ack);
}

}  // namespace
