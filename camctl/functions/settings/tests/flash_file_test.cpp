// The write-and-verify routine, checked reads, volume repair and the whole-area mirror.
#include "settings/flash_file.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

using FlashFile = SettingsFixture;

// The old 768-byte file of 0x11 must be replaced completely, and afterwards the directory must
// hold only the target name, showing that the temporary file was renamed over it.
TEST_F(FlashFile, SaveReplacesTheFileWithTheSameBytesAndLeavesNoTemporaryFile) {
  WriteFile("/setting_A/LastMem.bin", std::vector<uint8_t>(768, 0x11));
  LastMemRecord r = MakeRecord(7);
  ASSERT_EQ(u8SaveToFlash_and_Check("/setting_A/LastMem.bin", &r, sizeof r), 1);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadFile("/setting_A/LastMem.bin", &got));
  EXPECT_EQ(got, Bytes(r));
  std::vector<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(Host("/setting_A"))) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"LastMem.bin"});

  // Temporary file created, 3 chunks of 256, flushed, verified, renamed, directory flushed.
  std::vector<SettingsStep> steps;
  // The steps are collected by the fixture's step hook; the expected order puts the verification
  // after the flush and before the rename.
  for (const StepEvent &e : TakeEvents()) steps.push_back(e.step);
  EXPECT_EQ(steps,
            (std::vector<SettingsStep>{STEP_TEMP_CREATED, STEP_CHUNK_WRITTEN, STEP_CHUNK_WRITTEN,
                                       STEP_CHUNK_WRITTEN, STEP_TEMP_FLUSHED, STEP_VERIFIED,
                                       STEP_RENAMED, STEP_DIR_FLUSHED}));
}

// u8ReadFromFlash accepts a short file: it copies the three bytes there are, leaves the rest of
// the buffer at 0xEE, and fails only when the file is missing.
TEST_F(FlashFile, ReadsTellShortLongAndMissingFilesApart) {
  std::vector<uint8_t> buf(8, 0xEE);
  EXPECT_EQ(u8ReadFromFlash("/setting_A/none.bin", buf.data(), 8), 0);
  WriteFile("/setting_A/short.bin", {1, 2, 3});
  EXPECT_EQ(u8ReadFromFlash("/setting_A/short.bin", buf.data(), 8), 1);
  EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Starts at 9 so that each call's write of opened is visible. The exact read returns 1 only for
  // a file of exactly n bytes; opened is 0 for a missing file and 1 for one that exists with the
  // wrong size.
  uint8_t opened = 9;
  EXPECT_EQ(u8ReadFromFlashExact("/setting_A/none.bin", buf.data(), 8, &opened), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(u8ReadFromFlashExact("/setting_A/short.bin", buf.data(), 8, &opened), 0);
  EXPECT_EQ(opened, 1);
  WriteFile("/setting_A/long.bin", std::vector<uint8_t>(9, 5));
  EXPECT_EQ(u8ReadFromFlashExact("/setting_A/long.bin", buf.data(), 8, &opened), 0);
  WriteFile("/setting_A/exact.bin", std::vector<uint8_t>(8, 6));
  EXPECT_EQ(u8ReadFromFlashExact("/setting_A/exact.bin", buf.data(), 8, &opened), 1);
  EXPECT_EQ(buf, std::vector<uint8_t>(8, 6));
}

TEST_F(FlashFile, MissingWorkingVolumeIsFormattedAndRefilledFromTheBackupBeforeTheWrite) {
  InstallFormatStandin(0);
  mkdir(Host("/setting_B/Preset").c_str(), 0755);
  WriteFile("/setting_B/Preset/Preset_3.bin", {3, 3, 3});
  WriteFile("/setting_B/UVC.CFG", {9});
  RemoveArea("/setting_A");
  IqLastMemRecord iq = MakeIqRecord(4);
  ASSERT_EQ(u8SaveToFlash_and_Check("/setting_A/IQ_LastMem.bin", &iq, sizeof iq), 1);
  EXPECT_EQ(FormatLog(), "setting_A\n");
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadFile("/setting_A/Preset/Preset_3.bin", &got));
  EXPECT_EQ(got, (std::vector<uint8_t>{3, 3, 3}));
  ASSERT_TRUE(ReadFile("/setting_A/UVC.CFG", &got));
  EXPECT_EQ(got, std::vector<uint8_t>{9});
  ASSERT_TRUE(ReadFile("/setting_A/IQ_LastMem.bin", &got));
  EXPECT_EQ(got, Bytes(iq));
}

// With nothing in /setting_B the refill copies nothing, and the write still succeeds.
TEST_F(FlashFile, AnEmptyBackupAreaStillLetsTheRepairedVolumeBeWritten) {
  InstallFormatStandin(0);
  RemoveArea("/setting_A");
  uint8_t one = 1;
  EXPECT_EQ(u8SaveToFlash_and_Check("/setting_A/x.bin", &one, 1), 1);
  EXPECT_TRUE(Exists("/setting_A/x.bin"));
}

// A failing format stops the write: the format is tried once and no file appears.
TEST_F(FlashFile, FailedFormatFailsTheWrite) {
  InstallFormatStandin(1);
  RemoveArea("/setting_B");
  LastMemRecord r = MakeRecord(1);
  EXPECT_EQ(u8SaveToFlash_and_Check("/setting_B/LastMem.bin", &r, sizeof r), 0);
  EXPECT_EQ(FormatLog(), "setting_B\n");
  EXPECT_FALSE(Exists("/setting_B/LastMem.bin"));
}

TEST_F(FlashFile, MissingFormatScriptFailsTheWrite) {
  // PATH holds only a directory that does not exist, so ubi_format.sh cannot be found; the repair
  // fails, and the write with it.
  setenv("PATH", (root_ + "/nothing-here").c_str(), 1);
  RemoveArea("/setting_A");
  uint8_t one = 1;
  EXPECT_EQ(u8SaveToFlash_and_Check("/setting_A/x.bin", &one, 1), 0);
}

TEST_F(FlashFile, ReadOnlyVolumeIsReformattedBeforeTheWrite) {
  // The volume is a read-only tmpfs; the format stand-in makes it writable again.
  std::string a = Host("/setting_A");
  ASSERT_EQ(mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  std::string bin = root_ + "/bin";
  mkdir(bin.c_str(), 0755);
  {
    FILE *f = fopen((bin + "/ubi_format.sh").c_str(), "w");
    fprintf(f, "#!/bin/sh\necho \"$1\" >> '%s/format.log'\nmount -o remount,rw '%s'/\"$1\"\n",
            root_.c_str(), root_.c_str());
    fclose(f);
  }
  chmod((bin + "/ubi_format.sh").c_str(), 0755);
  setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);

  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(u8SaveToFlash_and_Check("/setting_A/y.bin", data, 4), 1);
  EXPECT_EQ(FormatLog(), "setting_A\n");
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadFile("/setting_A/y.bin", &got));
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4}));
  // A lazy unmount frees the mount point even if something still holds it open.
  umount2(a.c_str(), MNT_DETACH);
}

// Only paths inside the settings areas are handled: /tmp gives -1 and the save refuses it, while a
// file in /setting_A and the bare /setting_B both give 0.
TEST_F(FlashFile, PathsOutsideTheSettingsAreasAreRefused) {
  uint8_t one = 1;
  EXPECT_EQ(NandFlash_Status_Check("/tmp/x.bin"), -1);
  EXPECT_EQ(u8SaveToFlash_and_Check("/tmp/x.bin", &one, 1), 0);
  EXPECT_EQ(NandFlash_Status_Check("/setting_A/x.bin"), 0);
  EXPECT_EQ(NandFlash_Status_Check("/setting_B"), 0);
}

// The mirror must delete what exists only in /setting_B and skip top-level names beginning with
// '.'. It must still copy such names inside subdirectories, keep the modes 0600 and 0750, and copy
// the symbolic link as a link with its relative target.
TEST_F(FlashFile, MirrorMakesTheBackupAreaACopyOfTheWorkingArea) {
  mkdir(Host("/setting_A/Preset").c_str(), 0750);
  mkdir(Host("/setting_A/PT").c_str(), 0755);
  WriteFile("/setting_A/LastMem.bin", {1, 2});
  WriteFile("/setting_A/Preset/Preset_0.bin", {7});
  WriteFile("/setting_A/Preset/.hidden_inside", {8});
  WriteFile("/setting_A/PT/speed.tab", {4, 4});
  chmod(Host("/setting_A/PT/speed.tab").c_str(), 0600);
  ASSERT_EQ(symlink("Preset/Preset_0.bin", Host("/setting_A/link").c_str()), 0);
  WriteFile("/setting_A/.LastMem.bin.tmp", {0});  // a temporary file is not copied
  WriteFile("/setting_B/stale.bin", {6});
  mkdir(Host("/setting_B/OldDir").c_str(), 0755);
  WriteFile("/setting_B/OldDir/f", {6});

  ASSERT_EQ(Settings_MirrorWorkingArea(), 1);
  std::vector<uint8_t> got;
  EXPECT_FALSE(Exists("/setting_B/stale.bin"));
  EXPECT_FALSE(Exists("/setting_B/OldDir"));
  EXPECT_FALSE(Exists("/setting_B/.LastMem.bin.tmp"));
  ASSERT_TRUE(ReadFile("/setting_B/LastMem.bin", &got));
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2}));
  ASSERT_TRUE(ReadFile("/setting_B/Preset/Preset_0.bin", &got));
  EXPECT_EQ(got, std::vector<uint8_t>{7});
  EXPECT_TRUE(Exists("/setting_B/Preset/.hidden_inside"));
  struct stat st;
  ASSERT_EQ(stat(Host("/setting_B/PT/speed.tab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Host("/setting_B/Preset").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  char target[64] = {};
  ASSERT_GT(readlink(Host("/setting_B/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "Preset/Preset_0.bin");
}

// Without a working area the mirror returns 0 and leaves the backup untouched.
TEST_F(FlashFile, MirrorDoesNothingWithoutAWorkingArea) {
  RemoveArea("/setting_A");
  WriteFile("/setting_B/LastMem.bin", {1});
  EXPECT_EQ(Settings_MirrorWorkingArea(), 0);
  EXPECT_TRUE(Exists("/setting_B/LastMem.bin"));
}

TEST_F(FlashFile, TooLongPathsAreRefused) {
  // A 400-character name does not fit the host path buffer, so the save returns 0 without writing.
  std::string path = "/setting_A/" + std::string(400, 'x');
  uint8_t one = 1;
  EXPECT_EQ(u8SaveToFlash_and_Check(path.c_str(), &one, 1), 0);
}

}  // namespace
