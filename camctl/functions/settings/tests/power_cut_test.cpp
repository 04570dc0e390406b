// Power cut at every step of a save. A forked child performs the save and stops at the k-th
// file operation; the parent kills it with SIGKILL there, forgets what a restart forgets (the
// file-system lock, the backup flag) and loads. The load must give the old or the new record,
// never a mix and never the defaults; once it gave the new one, a later cut never brings the old
// one back. k runs until the child completes the save.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "runtime/shm.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

constexpr int kChildStepWaitMs = 10000;  // bound on a child reaching its next step
constexpr int kMaxSteps = 400;

int g_cut_at = 0;
int g_step_count = 0;
int g_report_fd = -1;

// In the child: at the chosen step, tell the parent and wait to be killed.
void stop_here(SettingsStep, const char *) {
  if (++g_step_count != g_cut_at) return;
  char c = 'k';
  ssize_t ignored = write(g_report_fd, &c, 1);
  (void)ignored;
  for (;;) pause();
}

enum class CutResult { Cut, Completed };

// Runs save() in a child cut at step k. Returns whether the cut happened.
CutResult RunCutAt(int k, const std::function<void()> &save) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_cut_at = k;
    g_step_count = 0;
    g_report_fd = fds[1];
    Settings_SetStepHookForTest(stop_here);
    save();
    _exit(0);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  int ready = poll(&p, 1, kChildStepWaitMs);
  char c = 0;
  bool cut = ready == 1 && read(fds[0], &c, 1) == 1 && c == 'k';
  close(fds[0]);
  if (cut || ready == 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(ready, 0) << "child neither reached step " << k << " nor ended";
  if (!cut) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return cut ? CutResult::Cut : CutResult::Completed;
}

// What the power-up after a cut forgets: the lock (its /dev/shm is gone), the flags.
void Restart() {
  Posix_mutex_free(NSEM_UBIFS);
  Settings_ResetProcessStateForTest();
}

struct LastMemScenario {
  const char *name;
  bool a_damaged;      // working copy damaged before the save
  bool b_missing;      // backup copy missing before the save
  bool a_volume_gone;  // the working volume must be formatted and refilled
  uint8_t flag;        // backup flag at the time of the save
};
void PrintTo(const LastMemScenario &c, std::ostream *os) {
  *os << c.name;
}

class LastMemPowerCut : public SettingsFixture,
                        public ::testing::WithParamInterface<LastMemScenario> {
 protected:
  void Prepare(const LastMemRecord &old) {
    const LastMemScenario &s = GetParam();
    RemoveArea("/setting_A");
    RemoveArea("/setting_B");
    mkdir(Host("/setting_B").c_str(), 0755);
    if (!s.a_volume_gone) {
      mkdir(Host("/setting_A").c_str(), 0755);
      mkdir(Host("/setting_A/Preset").c_str(), 0755);
      for (int i = 0; i < 3; ++i) {
        WriteFile("/setting_A/Preset/Preset_" + std::to_string(i) + ".bin",
                  std::vector<uint8_t>(256, static_cast<uint8_t>(i)));
      }
      std::vector<uint8_t> a = Bytes(old);
      if (s.a_damaged) a[17] ^= 0x40;
      WriteFile("/setting_A/LastMem.bin", a);
    }
    if (!s.b_missing) WriteFile("/setting_B/LastMem.bin", Bytes(old));
    WriteFile("/setting_B/IQ_LastMem.bin", Bytes(MakeIqRecord(1)));
    g_bLastMemBak_Avail.store(s.flag);
  }
};

TEST_P(LastMemPowerCut, LoadGivesOldOrNewNeverAMixNorDefaults) {
  InstallFormatStandin(0);
  const LastMemRecord old_rec = MakeRecord(10);
  LastMemRecord new_rec = MakeRecord(11);
  new_rec.pan_pos = -5000;
  new_rec.camera_id[0] = 'N';
  LastMem_Stamp(&new_rec);

  bool saw_new = false;
  int cuts = 0;
  for (int k = 1; k <= kMaxSteps; ++k) {
    Prepare(old_rec);
    CutResult r = RunCutAt(k, [&] {
      LastMemRecord buf = new_rec;
      _exit(u8SaveLastMem(&buf) == 1 ? 0 : 3);
    });
    Restart();
    LastMemRecord loaded;
    memset(&loaded, 0, sizeof loaded);
    ASSERT_EQ(u8ReadLastMem(&loaded), 1) << "no good copy after a cut at step " << k;
    bool is_old = memcmp(&loaded, &old_rec, sizeof loaded) == 0;
    bool is_new = memcmp(&loaded, &new_rec, sizeof loaded) == 0;
    ASSERT_TRUE(is_old || is_new) << "mixed record after a cut at step " << k;
    if (saw_new) {
      ASSERT_TRUE(is_new) << "old record came back after a cut at step " << k;
    }
    saw_new = saw_new || is_new;
    // After the restart the camera saves again normally.
    LastMemRecord again = loaded;
    again.ae_mode = 77;
    ASSERT_EQ(u8SaveLastMem(&again), 1) << "save after a cut at step " << k;
    LastMemRecord reloaded;
    ASSERT_EQ(u8ReadLastMem(&reloaded), 1);
    ASSERT_EQ(reloaded.ae_mode, 77);
    if (r == CutResult::Completed) {
      EXPECT_TRUE(is_new) << "a completed save must load the new record";
      break;
    }
    ++cuts;
  }
  EXPECT_GT(cuts, 8) << "the save should have been cut at many steps";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LastMemPowerCut,
    ::testing::Values(LastMemScenario{"BackupFirst", false, false, false, 0},
                      LastMemScenario{"WorkingFirstWithMirror", false, false, false, 1},
                      LastMemScenario{"DamagedWorkingCopy", true, false, false, 1},
                      LastMemScenario{"MissingBackupCopy", false, true, false, 0},
                      LastMemScenario{"WorkingVolumeRepaired", false, false, true, 1}),
    [](const ::testing::TestParamInfo<LastMemScenario> &tp) { return tp.param.name; });

using IqPowerCut = SettingsFixture;

TEST_F(IqPowerCut, LoadGivesOldOrNewNeverAMixNorDefaults) {
  const IqLastMemRecord old_rec = MakeIqRecord(20);
  const IqLastMemRecord new_rec = MakeIqRecord(21);
  bool saw_new = false;
  for (int k = 1; k <= kMaxSteps; ++k) {
    WriteFile("/setting_A/IQ_LastMem.bin", Bytes(old_rec));
    CutResult r = RunCutAt(k, [&] {
      IqLastMemRecord buf = new_rec;
      _exit(u8SaveIQLastMem(&buf) == 1 ? 0 : 3);
    });
    Restart();
    TakeEvents();
    IqLastMemRecord loaded;
    ASSERT_EQ(u8ReadIQLastMem(&loaded), 1);
    bool is_old = memcmp(&loaded, &old_rec, sizeof loaded) == 0;
    bool is_new = memcmp(&loaded, &new_rec, sizeof loaded) == 0;
    ASSERT_TRUE(is_old || is_new) << "IQ record replaced or mixed after a cut at step " << k;
    ASSERT_TRUE(TakeCommitOrder().empty()) << "the load rewrote the IQ file (defaults)";
    if (saw_new) {
      ASSERT_TRUE(is_new);
    }
    saw_new = saw_new || is_new;
    if (r == CutResult::Completed) {
      EXPECT_TRUE(is_new);
      EXPECT_GE(k, 7) << "created, written, flushed, verified, renamed, directory flushed";
      break;
    }
  }
}

}  // namespace
