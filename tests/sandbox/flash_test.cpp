// System tests of the sandbox's flash: the two settings volumes are small file systems of their
// own, kept across power cuts, reboots and (when asked) runs; /customer/orvane/usr is always
// there; nothing of it stays on the host. And the platform stand-in that raises the readiness
// flag of the SystemInfoRecord once the control process is ready.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/shm.h"
#include "sandbox_client.h"

namespace {

constexpr int kBootMs = 20000;
constexpr int kWaitMs = 10000;
constexpr uint32_t kSystemSegment = 0x12141678;
constexpr size_t kSystemSize = 208;
constexpr size_t kReadyByte = 1;
constexpr size_t kOutsideByte = 2;
constexpr uint32_t kControlQueue = 0x12345678;
constexpr const char *kCamctlReady = "Function_table system 1";
constexpr uint16_t kSyncSaveFuncId = 252;  // the next monitor tick saves at once
constexpr uint8_t kSaveReplyType = 41;
const std::string kProbe = SANDBOX_PROBE;
const std::string kPlatform = PLATFORM_SIM;

std::string ReadText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Gone, or ended and waiting to be reaped by its parent.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

bool WaitUntil(const std::function<bool()> &done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (done()) return true;
    usleep(10 * 1000);
  }
  return done();
}

camsim::SandboxOptions Idle() {
  camsim::SandboxOptions o;
  o.programs = {"sh:exec sleep 1000000"};
  o.start_timeout_ms = kBootMs;
  return o;
}

// Output of a shell command inside, trailing newlines removed.
std::string Sh(const camsim::Sandbox &sb, const std::string &cmd) {
  std::string out = sb.RunShell(cmd).output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Mount options of a volume as the camera's statfs sees them: "rw" or "ro".
std::string Mode(const camsim::Sandbox &sb, const char *vol) {
  return Sh(sb, std::string("awk '$2 == \"") + vol + "\" {split($4, o, \",\"); print o[1]}' " +
                    "/proc/self/mounts");
}

// The first line of text that contains needle ("" when none does).
std::string LineWith(const std::string &text, const std::string &needle) {
  size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

bool HostMountsMention(const std::string &text) {
  return ReadText("/proc/self/mountinfo").find(text) != std::string::npos;
}

// --- Two volumes -----------------------------------------------------------------------------

class SettingsVolumes : public testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(sb_.Start(Idle(), &err)) << err;
  }
  camsim::Sandbox sb_;
};

TEST_F(SettingsVolumes, AreTwoSmallFileSystemsOfTheirOwn) {
  const std::string a_dev = Sh(sb_, "stat -c %d /setting_A");
  const std::string b_dev = Sh(sb_, "stat -c %d /setting_B");
  ASSERT_FALSE(a_dev.empty());
  EXPECT_NE(a_dev, b_dev);
  EXPECT_NE(a_dev, Sh(sb_, "stat -c %d /tmp"));
  EXPECT_EQ(Sh(sb_, "stat -f -c %T /setting_A /setting_B"), "tmpfs\ntmpfs");
  EXPECT_EQ(Sh(sb_, "df -k --output=size /setting_A /setting_B | tail -n +2 | tr -d ' '"),
            "4096\n4096");
  EXPECT_EQ(Mode(sb_, "/setting_A"), "rw");
  EXPECT_EQ(Mode(sb_, "/setting_B"), "rw");
}

TEST_F(SettingsVolumes, AFullVolumeDoesNotFillTheOther) {
  camsim::RunResult fill = sb_.RunShell("dd if=/dev/zero of=/setting_A/fill bs=64k count=100 2>&1");
  EXPECT_NE(fill.status, 0) << "5 MiB do not fit a 4 MiB volume";
  EXPECT_NE(fill.output.find("No space left on device"), std::string::npos) << fill.output;
  EXPECT_NE(sb_.RunShell("echo more > /setting_A/more").status, 0);
  EXPECT_EQ(sb_.RunShell("dd if=/dev/zero of=/setting_B/half bs=64k count=32 2>&1").status, 0)
      << "2 MiB still fit the other volume";
  EXPECT_EQ(Sh(sb_, "echo b > /setting_B/LastMem.bin && cat /setting_B/LastMem.bin"), "b");
  // Formatting gives the full volume its space back.
  EXPECT_EQ(sb_.RunShell("ubi_format.sh setting_A").status, 0);
  EXPECT_EQ(Sh(sb_, "echo a > /setting_A/LastMem.bin && ls /setting_A"), "LastMem.bin");
}

struct ReadOnlyCase {
  const char *what;
  const char *make_read_only;  // run inside on /setting_A
};

TEST_F(SettingsVolumes, AReadOnlyVolumeLeavesTheOtherWritableAndFormatMakesItWritable) {
  const ReadOnlyCase cases[] = {
      {"the file system", "mount -o remount,ro /setting_A"},
      {"only its mount", "mount -o remount,ro,bind /setting_A"},
  };
  for (const ReadOnlyCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sb_.RunShell("echo old > /setting_A/IQ_LastMem.bin").status, 0);
    ASSERT_EQ(sb_.RunShell(c.make_read_only).status, 0);
    EXPECT_EQ(Mode(sb_, "/setting_A"), "ro");
    EXPECT_EQ(Mode(sb_, "/setting_B"), "rw");
    EXPECT_NE(sb_.RunShell("echo x > /setting_A/new").status, 0);
    EXPECT_EQ(sb_.RunShell("echo x > /setting_B/new").status, 0);
    EXPECT_EQ(Sh(sb_, "cat /setting_A/IQ_LastMem.bin"), "old") << "still readable";

    const size_t calls = sb_.StandinCalls("ubi_format.sh").size();
    EXPECT_EQ(sb_.RunShell("ubi_format.sh setting_A").status, 0);
    EXPECT_EQ(sb_.StandinCalls("ubi_format.sh").size(), calls + 1);
    EXPECT_EQ(sb_.StandinCalls("ubi_format.sh").back(), "setting_A");
    EXPECT_EQ(Mode(sb_, "/setting_A"), "rw");
    EXPECT_EQ(Sh(sb_, "ls -A /setting_A"), "") << "a formatted volume is empty";
    EXPECT_EQ(Sh(sb_, "echo new > /setting_A/LastMem.bin && cat /setting_A/LastMem.bin"), "new");
    EXPECT_EQ(Sh(sb_, "cat /setting_B/new"), "x") << "the other volume is untouched";
    sb_.RunShell("rm -f /setting_A/* /setting_B/*");
  }
  // Only the two settings volumes can be formatted.
  EXPECT_NE(sb_.RunShell("ubi_format.sh customer").status, 0);
}

// A volume whose file system went read-only stays so through a power cut, as a damaged flash
// volume would, until it is formatted.
TEST_F(SettingsVolumes, ReadOnlyFileSystemStaysReadOnlyAfterAPowerCut) {
  ASSERT_EQ(
      sb_.RunShell("echo kept > /setting_A/LastMem.bin && mount -o remount,ro /setting_A").status,
      0);
  ASSERT_TRUE(sb_.PowerCut());
  ASSERT_TRUE(sb_.PowerOn());
  EXPECT_EQ(Mode(sb_, "/setting_A"), "ro");
  EXPECT_EQ(Mode(sb_, "/setting_B"), "rw");
  EXPECT_EQ(Sh(sb_, "cat /setting_A/LastMem.bin"), "kept");
  EXPECT_EQ(sb_.RunShell("ubi_format.sh setting_A && echo y > /setting_A/y").status, 0);
}

// --- Kept contents ---------------------------------------------------------------------------

constexpr const char *kWriteFlash =
    "mkdir -p /setting_A/Preset && echo A > /setting_A/LastMem.bin && "
    "echo P > /setting_A/Preset/Preset1.bin && echo B > /setting_B/LastMem.bin && "
    "printf 3 > /customer/orvane/usr/reboot.msg";
constexpr const char *kReadFlash =
    "cat /setting_A/LastMem.bin /setting_A/Preset/Preset1.bin /setting_B/LastMem.bin "
    "/customer/orvane/usr/reboot.msg";
constexpr const char *kFlashText = "A\nP\nB\n3";

TEST(FlashPower, ContentsSurvivePowerCutAndReboot) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(Idle(), &err)) << err;
  EXPECT_EQ(Sh(sb, "test -d /customer/orvane/usr && echo yes"), "yes") << "present at first boot";
  ASSERT_EQ(sb.RunShell(kWriteFlash).status, 0);

  ASSERT_TRUE(sb.PowerCut());
  // While the camera is off, the host sees the volumes' contents at the flash paths.
  EXPECT_EQ(ReadText(sb.FlashPath("setting_A/Preset/Preset1.bin")), "P\n");
  ASSERT_TRUE(sb.PowerOn());
  EXPECT_EQ(sb.boot(), 2);
  EXPECT_EQ(Sh(sb, kReadFlash), kFlashText);

  sb.RunShell("reboot");
  ASSERT_TRUE(sb.WaitBoot(3, kBootMs)) << sb.ReadLog("sandbox");
  EXPECT_EQ(Sh(sb, kReadFlash), kFlashText);
  EXPECT_NE(Sh(sb, "stat -c %d /setting_A"), Sh(sb, "stat -c %d /setting_B"));
}

TEST(FlashPower, HostFlashPathsShowTheLiveVolumes) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(Idle(), &err)) << err;
  ASSERT_EQ(sb.RunShell("echo inside > /setting_B/IQ_LastMem.bin").status, 0);
  EXPECT_EQ(ReadText(sb.FlashPath("setting_B/IQ_LastMem.bin")), "inside\n");
  {
    std::ofstream f(sb.FlashPath("setting_A/LastMem.bin"));
    f << "host\n";
  }
  EXPECT_EQ(Sh(sb, "cat /setting_A/LastMem.bin"), "host");
}

TEST(FlashRuns, ContentsSurviveAStopAndStartWithKeptFlash) {
  camsim::Sandbox first;
  camsim::SandboxOptions o = Idle();
  o.keep_flash = true;
  std::string err;
  ASSERT_TRUE(first.Start(o, &err)) << err;
  ASSERT_EQ(first.RunShell(kWriteFlash).status, 0);
  ASSERT_TRUE(first.Stop());
  // Stopped: plain folders on the host, nothing mounted, no saved copies or links left.
  struct stat st;
  ASSERT_EQ(lstat(first.FlashPath("setting_A").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ReadText(first.FlashPath("setting_A/Preset/Preset1.bin")), "P\n");
  EXPECT_EQ(ReadText(first.FlashPath("setting_B/LastMem.bin")), "B\n");
  EXPECT_NE(lstat(first.FlashPath(".setting_A.kept").c_str(), &st), 0);
  EXPECT_NE(lstat((first.run_dir() + "/.flash").c_str(), &st), 0);
  EXPECT_FALSE(HostMountsMention(first.run_dir()));
  // A file the host puts into the flash folder while the camera is stopped is there next run.
  {
    std::ofstream f(first.FlashPath("setting_B/ImageMode0.bin"));
    f << "seeded\n";
  }

  camsim::Sandbox second;
  o.run_dir = first.run_dir();
  ASSERT_TRUE(second.Start(o, &err)) << err;
  EXPECT_EQ(Sh(second, kReadFlash), kFlashText);
  EXPECT_EQ(Sh(second, "cat /setting_B/ImageMode0.bin"), "seeded");
  EXPECT_EQ(Sh(second, "stat -f -c %T /setting_A"), "tmpfs");
}

// A launcher killed outright leaves no mount; the next run with kept flash starts from the copy
// saved at the last boot's end.
TEST(FlashRuns, KilledLauncherLeavesNoMountAndTheNextRunHasTheSavedCopy) {
  camsim::Sandbox first;
  camsim::SandboxOptions o = Idle();
  o.keep_flash = true;
  std::string err;
  ASSERT_TRUE(first.Start(o, &err)) << err;
  ASSERT_EQ(first.RunShell(kWriteFlash).status, 0);
  ASSERT_TRUE(first.PowerCut());  // saved here
  ASSERT_TRUE(first.PowerOn());
  const pid_t launcher = first.launcher_pid();
  const pid_t init = first.init_pid();
  ASSERT_EQ(kill(launcher, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(launcher) && ProcessGone(init); }, kWaitMs));
  EXPECT_FALSE(HostMountsMention(first.run_dir()));
  first.Stop();
  // The killed launcher left its state files; the client would take them for the next run's
  // (it looks before the next launcher clears them), so they go first.
  std::remove((first.run_dir() + "/state/booted").c_str());
  std::remove((first.run_dir() + "/state/state").c_str());

  camsim::Sandbox second;
  o.run_dir = first.run_dir();
  ASSERT_TRUE(second.Start(o, &err)) << err;
  EXPECT_EQ(Sh(second, kReadFlash), kFlashText);
  EXPECT_EQ(Sh(second, "ls -A /setting_A | sort | tr '\\n' ' '"), "LastMem.bin Preset ")
      << "no saved copy or link inside the volume";
  ASSERT_TRUE(second.Stop());
  struct stat st;
  ASSERT_EQ(lstat(second.FlashPath("setting_A").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FlashIsolation, TwoSandboxesHaveVolumesOfTheirOwn) {
  camsim::Sandbox a, b;
  std::string err;
  ASSERT_TRUE(a.Start(Idle(), &err)) << err;
  ASSERT_TRUE(b.Start(Idle(), &err)) << err;
  ASSERT_NE(a.RunShell("dd if=/dev/zero of=/setting_A/fill bs=64k count=100").status, 0);
  ASSERT_EQ(a.RunShell("mount -o remount,ro /setting_B").status, 0);
  EXPECT_EQ(Sh(b, "echo b > /setting_A/x && echo b > /setting_B/x && cat /setting_A/x"), "b");
  EXPECT_EQ(Mode(b, "/setting_B"), "rw");
  EXPECT_EQ(Sh(b, "ls -A /setting_A"), "x");
  EXPECT_NE(a.RunShell("test -e /setting_A/x").status, 0);
}

// The real control process finds a read-only working volume at its next save, formats it with
// the stand-in and refills it from the backup volume.
TEST(SettingsVolumesWithCamctl, ReadOnlyWorkingVolumeIsFormattedAndRefilled) {
  if (access(CAMCTL_PATH, X_OK) != 0) GTEST_SKIP() << "camctl is not in this build";
  camsim::Sandbox sb;
  camsim::SandboxOptions o = Idle();
  o.programs = {"camctl"};
  o.with_devsim_and_peers = true;  // the pan/tilt process needs its motion controller
  std::string err;
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", kCamctlReady, kBootMs)) << sb.ReadLog("camctl");
  ASSERT_EQ(Sh(sb, "cmp /setting_A/LastMem.bin /setting_B/LastMem.bin && echo same"), "same");
  // Whichever save comes first after the volume turns read-only (the boot's settling, or the
  // request below) finds it so.
  const size_t mark = sb.LogSize("camctl");
  ASSERT_EQ(sb.RunShell("echo stale > /setting_A/stale && mount -o remount,ro /setting_A").status,
            0);
  // A setting changed since the last save (the save monitor writes only a changed record; the
  // boot's own settling may already be on flash when the request comes).
  std::vector<uint8_t> prompt;
  ASSERT_TRUE(sb.ShmRead(SHMKEY_LAST_MEMORY, offsetof(LastMemRecord, osd_prompt), 1, &prompt));
  ASSERT_EQ(prompt.size(), 1u);
  ASSERT_TRUE(sb.ShmWrite(SHMKEY_LAST_MEMORY, offsetof(LastMemRecord, osd_prompt),
                          {static_cast<uint8_t>(prompt[0] == 2 ? 3 : 2)}, &err))
      << err;
  FuncCmdMsg m;
  memset(&m, 0, sizeof m);
  m.source = SRC_SYSTEM;
  m.kind = kSaveReplyType;
  m.func_id = kSyncSaveFuncId;
  const auto *p = reinterpret_cast<const uint8_t *>(&m);
  ASSERT_TRUE(sb.QueueSend(kControlQueue, 1, std::vector<uint8_t>(p, p + sizeof m), false, &err))
      << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", "Filesystem:setting_A copy passed.", kBootMs, mark))
      << sb.ReadLog("camctl");
  EXPECT_NE(sb.ReadLog("camctl").find("Filesystem:setting_A format passed.", mark),
            std::string::npos);
  EXPECT_EQ(sb.StandinCalls("ubi_format.sh"), std::vector<std::string>{"setting_A"});
  EXPECT_EQ(Mode(sb, "/setting_A"), "rw");
  EXPECT_NE(sb.RunShell("test -e /setting_A/stale").status, 0) << "formatted";
  EXPECT_EQ(Sh(sb, "cmp /setting_A/LastMem.bin /setting_B/LastMem.bin && echo same"), "same")
      << "refilled from the backup volume";
}

// --- Platform stand-in -----------------------------------------------------------------------

camsim::SandboxOptions WithPlatform(const std::string &args = "") {
  camsim::SandboxOptions o = Idle();
  o.peers = {kPlatform + args};
  return o;
}

uint8_t ReadByte(const camsim::Sandbox &sb, size_t offset) {
  std::vector<uint8_t> v;
  return sb.ShmRead(kSystemSegment, offset, 1, &v) && v.size() == 1 ? v[0] : 0xEE;
}

TEST(PlatformSim, RaisesTheReadinessFlagOnlyAfterSystemReady) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(WithPlatform(), &err)) << err;
  // The control process creates the segment after the platform is up.
  ASSERT_EQ(sb.Run({kProbe, "shm-create", "0x12141678", std::to_string(kSystemSize)}).status, 0);
  ASSERT_TRUE(sb.WaitForLog("platform_sim", "attached", kWaitMs)) << sb.ReadLog("platform_sim");
  EXPECT_EQ(ReadByte(sb, kOutsideByte), 0) << "not before the system is ready";
  ASSERT_TRUE(sb.ShmWrite(kSystemSegment, kReadyByte, {1}, &err)) << err;
  EXPECT_TRUE(WaitUntil([&] { return ReadByte(sb, kOutsideByte) == 1; }, kWaitMs));
  EXPECT_TRUE(sb.WaitForLog("platform_sim", "readiness flag set", kWaitMs));
  std::vector<uint8_t> head;
  ASSERT_TRUE(sb.ShmRead(kSystemSegment, 0, 4, &head, &err)) << err;
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 1, 1, 0})) << "only byte 2 is the platform's";

  // A restarted control process creates the segment again: the flag follows once more.
  const size_t mark = sb.LogSize("platform_sim");
  ASSERT_EQ(sb.RunShell("ipcrm -M 0x12141678").status, 0);
  ASSERT_EQ(sb.Run({kProbe, "shm-create", "0x12141678", std::to_string(kSystemSize)}).status, 0);
  ASSERT_TRUE(sb.WaitForLog("platform_sim", "attached", kWaitMs, mark));
  EXPECT_EQ(ReadByte(sb, kOutsideByte), 0);
  ASSERT_TRUE(sb.ShmWrite(kSystemSegment, kReadyByte, {1}, &err)) << err;
  EXPECT_TRUE(WaitUntil([&] { return ReadByte(sb, kOutsideByte) == 1; }, kWaitMs));

  // It ends on the stop signal.
  ASSERT_TRUE(sb.Stop());
  EXPECT_NE(sb.ReadLog("platform_sim").find("platform_sim: stopped"), std::string::npos);
  EXPECT_NE(
      LineWith(sb.ReadLog("sandbox"), "[sandbox] platform_sim (pid").find("exited with status 0"),
      std::string::npos)
      << sb.ReadLog("sandbox");
}

// With the real control process: its start-up declares the system ready, the platform raises
// its flag, and only then does the polling task consume a pending reboot marker (here one of a
// reboot asked from the web, which needs no completion) from /customer/orvane/usr.
TEST(PlatformSim, LetsTheControlProcessFinishAPendingReboot) {
  if (access(CAMCTL_PATH, X_OK) != 0) GTEST_SKIP() << "camctl is not in this build";
  camsim::Sandbox first;
  camsim::SandboxOptions o = Idle();
  o.keep_flash = true;
  std::string err;
  ASSERT_TRUE(first.Start(o, &err)) << err;
  ASSERT_TRUE(first.Stop());
  const std::string marker = first.FlashPath("customer/orvane/usr/reboot.msg");
  {
    std::ofstream f(marker, std::ios::binary);
    f << '\x40';  // source 4 (web), socket 0
  }

  camsim::Sandbox sb;
  o = Idle();
  o.programs = {"camctl"};
  // A complete camera (its device models and outside processes, the platform among them): the
  // start-up waits for the camera module and the pan/tilt process.
  o.with_devsim_and_peers = true;
  o.keep_flash = true;
  o.run_dir = first.run_dir();
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  EXPECT_TRUE(WaitUntil([&] { return ReadByte(sb, kReadyByte) == 1; }, kBootMs))
      << sb.ReadLog("camctl");
  EXPECT_TRUE(WaitUntil([&] { return ReadByte(sb, kOutsideByte) == 1; }, kWaitMs))
      << sb.ReadLog("platform_sim");
  EXPECT_TRUE(WaitUntil([&] { return access(marker.c_str(), F_OK) != 0; }, kWaitMs))
      << "the marker is consumed once the flag is up\n"
      << sb.ReadLog("camctl");
}

TEST(PlatformSim, GivesUpAtItsBoundWhenNoSegmentAppears) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(WithPlatform(" --attach-ms 100"), &err)) << err;
  EXPECT_TRUE(sb.WaitForLog("sandbox", "exited with status 1", kWaitMs)) << sb.ReadLog("sandbox");
  EXPECT_NE(sb.ReadLog("platform_sim").find("no SystemInfoRecord segment after 100 ms"),
            std::string::npos);
}

}  // namespace
