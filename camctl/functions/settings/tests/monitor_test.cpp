// The save monitor, driven tick by tick (each call is one 100 ms tick of the polling task).
#include <string.h>

#include <functional>

#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

// Fixture whose working and backup copies hold the same record, loaded so that the live record and
// the monitor's baseline agree; a test then sees a write only after it changes something.
class SaveMonitor : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    ASSERT_NE(si_, nullptr);
    WriteFile("/setting_A/LastMem.bin", Bytes(MakeRecord(1)));
    WriteFile("/setting_B/LastMem.bin", Bytes(MakeRecord(1)));
    WriteFile("/setting_A/IQ_LastMem.bin", Bytes(MakeIqRecord(1)));
    vLoad_LastMem();
    u8ReadIQLastMem(&live_iq_);
    // Discards events produced while setting up, so a test sees only its own.
    TakeEvents();
  }

  // Runs ticks until something is committed to flash or max ticks have run; returns the number
  // of ticks run when the first commit happened (0 = none).
  int TicksUntilWrite(int max) {
    // Ticks are counted from 1, so a write on the first tick returns 1; TakeCommitOrder drains the
    // commit log, so each tick is judged on its own writes.
    for (int t = 1; t <= max; ++t) {
      vLastMem_Monitor();
      if (!TakeCommitOrder().empty()) return t;
    }
    return 0;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) vLastMem_Monitor();
  }
  LastMemRecord FileA() {
    std::vector<uint8_t> b;
    EXPECT_TRUE(ReadFile("/setting_A/LastMem.bin", &b));
    LastMemRecord r{};
    // A file of the wrong size leaves an all-zero record, which the caller's field checks will
    // then fail on.
    if (b.size() == sizeof r) memcpy(&r, b.data(), sizeof r);
    return r;
  }
};

TEST_F(SaveMonitor, NothingIsWrittenWhenNothingChanged) {
  // 460 ticks is three full 150-tick cycles plus a margin.
  EXPECT_EQ(TicksUntilWrite(3 * 150 + 10), 0);
}

TEST_F(SaveMonitor, AChangedSettingReachesFlashAtTheEndOfTheFifteenSecondCycle) {
  // 40 ticks before the change plus 110 after it make 150, so the write lands on the cycle's last
  // tick and not 150 ticks after the change.
  Ticks(40);  // the cycle is under way when the setting changes
  live_.wb_rgain = 200;
  int t = TicksUntilWrite(200);
  EXPECT_EQ(t, 110) << "saved with the cycle's 150th tick";
  LastMemRecord a = FileA();
  EXPECT_EQ(a.wb_rgain, 200);
  EXPECT_TRUE(LastMem_ChecksumsOk(&a));
  // 300 ticks is two more cycles; the baseline now equals the saved record, so nothing is left to
  // write.
  EXPECT_EQ(TicksUntilWrite(300), 0) << "saved once only";
}

TEST_F(SaveMonitor, SaveNowRequestIsServedAtTheNextTick) {
  Ticks(3);
  live_.backlight = 2;
  LAST_MEM_Count.store(LAST_MEM_SAVE_NOW);
  EXPECT_EQ(TicksUntilWrite(5), 1);
  EXPECT_EQ(FileA().backlight, 2);
  EXPECT_EQ(LAST_MEM_Count.load(), 0);
}

TEST_F(SaveMonitor, SaveNowWithoutAChangeWritesNothing) {
  LAST_MEM_Count.store(LAST_MEM_SAVE_NOW);
  int cycles = 0;
  LastMemPeerHooks hooks{};
  // A static pointer lets the non-capturing lambda reach the local counter.
  static int *counter;
  counter = &cycles;
  hooks.errlog_save = [] { ++*counter; };
  LastMem_SetPeerHooks(&hooks);
  EXPECT_EQ(TicksUntilWrite(2), 0);
  EXPECT_EQ(cycles, 1) << "the cycle ran (error log saved)";
}

TEST_F(SaveMonitor, ZoomMovingIsNotSavedUntilTheMoveEnds) {
  si_->cm_status |= 0x02;  // zoom moving
  live_.zoom_pos = 0x3000;
  // Two full cycles pass without a write while the zoom-moving bit 0x02 is set.
  EXPECT_EQ(TicksUntilWrite(2 * 150), 0);
  si_->cm_status &= static_cast<uint8_t>(~0x02);
  EXPECT_GT(TicksUntilWrite(150), 0);
  EXPECT_EQ(FileA().zoom_pos, 0x3000);
}

TEST_F(SaveMonitor, PanTiltMovingFreezesBothPositionsButOtherChangesAreSaved) {
  si_->pt_bits |= SYSINFO_PT_MOVING;
  const int32_t pan_before = live_.pan_pos;
  live_.pan_pos = 12345;
  live_.tilt_pos = -999;
  // With only pan and tilt changed, a full cycle passes without a write; the aperture change below
  // triggers one, and the file still holds the old pan.
  EXPECT_EQ(TicksUntilWrite(150), 0);
  live_.aperture = 11;
  EXPECT_EQ(TicksUntilWrite(150), 150);
  LastMemRecord a = FileA();
  EXPECT_EQ(a.aperture, 11);
  EXPECT_EQ(a.pan_pos, pan_before);
  si_->pt_bits = 0;
  // Once the moving bit clears, the held positions count as a change and are written at the end of
  // the next cycle.
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().pan_pos, 12345);
  EXPECT_EQ(FileA().tilt_pos, -999);
}

TEST_F(SaveMonitor, AutoFocusPositionIsNotSavedOnceTheBaselineHoldsARealValue) {
  live_.focus_mode = 2;
  live_.focus_pos = 1234;  // baseline holds 65535 (before the lens reported): saved
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().focus_pos, 1234);
  live_.focus_pos = 4321;  // baseline 1234 now: frozen while auto focus is selected
  EXPECT_EQ(TicksUntilWrite(300), 0);
  live_.focus_mode = 3;  // manual focus: the live value is saved
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().focus_pos, 4321);
}

TEST_F(SaveMonitor, ImageQualityRecordIsSavedWhenItChangesOnly) {
  live_iq_.ccm_gb = 55;
  EXPECT_EQ(TicksUntilWrite(150), 150);
  std::vector<uint8_t> b;
  ASSERT_TRUE(ReadFile("/setting_A/IQ_LastMem.bin", &b));
  // The IQ file is 128 bytes, and ccm_gb sits at byte 6.
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b[6], 55);
  EXPECT_EQ(TicksUntilWrite(300), 0);
}

// Setting and clearing a pause are passed as functions, so flags in the system-info record and
// pauses set through vLastMem_SetPause share one test.
struct PauseCase {
  const char *name;
  std::function<void(SystemInfoRecord *)> set;
  std::function<void(SystemInfoRecord *)> clear;
};
void PrintTo(const PauseCase &c, std::ostream *os) {
  *os << c.name;
}

class SaveMonitorPause : public SaveMonitor, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(SaveMonitorPause, NoTickCountsWhilePausedAndTheSaveFollowsAfterwards) {
  Ticks(1);  // the monitor has seen the camera module available
  live_.gain_limit = 3;
  GetParam().set(si_);
  uint8_t before = LAST_MEM_Count.load();
  EXPECT_EQ(TicksUntilWrite(400), 0);
  EXPECT_EQ(LAST_MEM_Count.load(), before) << "the counter stands still";
  GetParam().clear(si_);
  // 149 and not 150: the tick run before the pause still counts, so the counter resumes where it
  // stopped rather than restarting.
  EXPECT_EQ(TicksUntilWrite(150), 149);
  EXPECT_EQ(FileA().gain_limit, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Activities, SaveMonitorPause,
    ::testing::Values(
        PauseCase{"PresetRecall", [](SystemInfoRecord *s) { s->preset_recall = 1; },
                  [](SystemInfoRecord *s) { s->preset_recall = 0; }},
        PauseCase{"FirmwareUpgrade", [](SystemInfoRecord *s) { s->upgrade_state = 1; },
                  [](SystemInfoRecord *s) { s->upgrade_state = 0; }},
        PauseCase{"ModuleDownloadOrImportMarkedInSystemInfo",
                  [](SystemInfoRecord *s) { s->module_busy = 1; },
                  [](SystemInfoRecord *s) { s->module_busy = 0; }},
        PauseCase{"CameraModuleDownload",
                  [](SystemInfoRecord *) { vLastMem_SetPause(LASTMEM_PAUSE_CM_DOWNLOAD, true); },
                  [](SystemInfoRecord *) { vLastMem_SetPause(LASTMEM_PAUSE_CM_DOWNLOAD, false); }},
        PauseCase{
            "ProfileImport",
            [](SystemInfoRecord *) { vLastMem_SetPause(LASTMEM_PAUSE_PROFILE_IMPORT, true); },
            [](SystemInfoRecord *) { vLastMem_SetPause(LASTMEM_PAUSE_PROFILE_IMPORT, false); }}),
    [](const ::testing::TestParamInfo<PauseCase> &tp) { return tp.param.name; });

TEST_F(SaveMonitor, ACameraModuleThatDidNotAnswerAtStartUpDoesNotStopSaving) {
  // Unlike the pause cases, module_busy is set before the monitor's first tick, and saving then
  // continues on the normal 150-tick cycle.
  si_->module_busy = 1;  // set by the start-up wait before the monitor first runs
  live_.gain_limit = 4;
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().gain_limit, 4);
  live_.gain_limit = 5;
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().gain_limit, 5);
}

TEST_F(SaveMonitor, AFailedSaveIsRetriedAtTheNextCycle) {
  // The working area is removed and cannot be rebuilt, so the cycle's save fails and the file
  // stays absent.
  InstallFormatStandin(1);  // the working volume cannot be repaired
  RemoveArea("/setting_A");
  live_.wdr_mode = 1;
  Ticks(150);
  EXPECT_FALSE(Exists("/setting_A/LastMem.bin"));
  TakeEvents();
  InstallFormatStandin(0);  // the volume can be repaired again
  // The failed save leaves the change pending, so the next cycle writes it at its 150th tick, and
  // afterwards nothing is left to save.
  EXPECT_EQ(TicksUntilWrite(150), 150);
  EXPECT_EQ(FileA().wdr_mode, 1);
  EXPECT_EQ(TicksUntilWrite(300), 0);
}

TEST_F(SaveMonitor, PeerWorkRunsOncePerCycle) {
  static int ai_count, err_count;
  ai_count = err_count = 0;
  LastMemPeerHooks hooks{};
  hooks.ai_monitor_save = [] { ++ai_count; };
  hooks.errlog_save = [] { ++err_count; };
  LastMem_SetPeerHooks(&hooks);
  // 450 ticks are three cycles; each hook runs once per cycle even though nothing changed.
  Ticks(3 * 150);
  EXPECT_EQ(ai_count, 3);
  EXPECT_EQ(err_count, 3);
}

}  // namespace
