// End to end: the uvcflasher command line (built over the simulated camera) runs as its own
// process in a directory with the images and scripts, flashes the camera from its boot ROM and
// leaves a report of what the camera holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../core/md5.h"

namespace uvcf {
namespace {

namespace fs = std::filesystem;
// Each spawned command line gets this much wall-clock time before it is killed and the run counts
// as a time-out.
constexpr auto kRunBudget = std::chrono::seconds(30);

std::string ReadText(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Deterministic bytes that vary with position, so a misplaced or truncated image changes its MD5
// in the report.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 13 + seed) ^ (i >> 10));
  return v;
}

// Lowercase hex form of the digest, matching the form the expected report text uses.
std::string Md5Hex(const std::vector<uint8_t> &d) {
  uint8_t m[16];
  Md5Digest(d.data(), d.size(), m);
  char s[33];
  for (int i = 0; i < 16; ++i) snprintf(s + 2 * i, 3, "%02x", m[i]);
  return s;
}

class UvcfCliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name afterwards.
    char tmpl[] = "/tmp/uvcf_cli_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Sizes are picked so transfers split into packets: 3000 bytes go in 1024-byte packets and
    // 70000 bytes in 32768-byte packets, as the log checks below expect.
    Write("usb_updater.bin", Pattern(3000, 1));
    Write("u-boot.bin", Pattern(70000, 2));
    Write("kernel.img", Pattern(100000, 3));
    Write("logo.bmp", Pattern(32768, 4));
    // The comment line, the nested kavrs script and the indented "  saveenv" exercise script
    // parsing. The indentation is expected back unchanged in the report as "command  saveenv".
    WriteText("auto_update.txt",
              "# camera update\n"
              "setenv bootdelay 1\n"
              "kavrs parts/kernel.txt\n"
              "tftp 22000000 logo.bmp\n"
              "  saveenv\n");
    fs::create_directory(dir_ / "parts");
    // 0x186a0 is 100000, the size of kernel.img, so the nand write covers exactly the image loaded
    // at 0x21000000.
    WriteText("parts/kernel.txt",
              "tftp 0x21000000 kernel.img\n"
              "nand erase 0x100000 0x400000\n"
              "nand write 0x21000000 0x100000 0x186a0\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string &name, const std::vector<uint8_t> &d) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(d.data()), static_cast<std::streamsize>(d.size()));
    // Only binary files are remembered, so tests can compute their expected MD5s. Text files are
    // not kept.
    files_[name] = d;
  }
  void WriteText(const std::string &name, const std::string &t) {
    std::ofstream(dir_ / name, std::ios::binary) << t;
  }
  // Runs the command line in the directory; returns its exit status (-1 on a time-out).
  int Run(std::vector<std::string> args) {
    // UVCF_SIMCLI is the path of the simulated-camera command line, supplied at build time. It
    // becomes argv[0] and the spawn path.
    args.insert(args.begin(), UVCF_SIMCLI);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child starts in the test directory, so the relative file names in the scripts and in
    // --sim-report resolve there.
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    // stdout and stderr go to separate files: the log lines are checked in out_ and the progress
    // bars in err_.
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kRunBudget;
    int status = 0;
    // Polls every 5 ms rather than blocking, so a hung child can be killed once the deadline
    // passes. The second waitpid reaps the killed child.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out_ = ReadText(dir_ / "out.txt");
    err_ = ReadText(dir_ / "err.txt");
    report_ = ReadText(dir_ / "report.txt");
    // A child ended by a signal also yields -1, the same value as a time-out.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::string out_, err_, report_;
};

TEST_F(UvcfCliEndToEnd, FlashesTheSimulatedCameraFromItsBootRom) {
  // Starting in "rom" runs the whole chain: updater image, boot loader, then the script.
  ASSERT_EQ(Run({"--sim-start", "rom", "--sim-report", "report.txt", "upgrade"}), 0) << out_;
  // Every log line carries the time like the dialog's log.
  std::istringstream lines(out_);
  std::string line;
  const std::regex stamped(R"(^\d\d:\d\d:\d\d .*)");
  int n = 0;
  while (std::getline(lines, line)) {
    // Only the final message is allowed to appear without a time stamp.
    if (line == "Upgrade done, reboot now.") continue;  // the closing message itself
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    ++n;
  }
  // More than 10 stamped lines shows the stamp check covered a real log, not an almost empty one.
  EXPECT_GT(n, 10);
  for (const char *want :
       {"device state: ROM", "USB_ScsiWrite len 3000 maxpacket 1024",
        "USB_ScsiWrite len 70000 maxpacket 32768", "device state: u-Boot", "kavrs parts/kernel.txt",
        "tftp 22000000 logo.bmp", " saveenv", "Upgrade done, reboot now."})
    EXPECT_NE(out_.find(want), std::string::npos) << want;
  // Progress goes to stderr. The logo's expected line is its 0% line.
  for (const char *want : {"100% 3000/3000 bytes", "100% 70000/70000 bytes",
                           "100% 100000/100000 bytes", "  0% 0/32768 bytes"})
    EXPECT_NE(err_.find(want), std::string::npos) << want;
  // The expected report lists the images in the order 21000000, 22000000, ffffffff. The kernel and
  // logo are read from their tftp addresses and u-boot.bin from ffffffff. Only setenv, nand and
  // saveenv lines appear as commands; tftp and kavrs lines do not. The setenv ota_upgrade_status 0
  // line comes first, although the script has no such line.
  const std::string want_report =
      "stage 2\n"
      "image 21000000 100000 " +
      Md5Hex(files_["kernel.img"]) + "\n" + "image 22000000 32768 " + Md5Hex(files_["logo.bmp"]) +
      "\n" + "image ffffffff 70000 " + Md5Hex(files_["u-boot.bin"]) + "\n" +
      "command setenv ota_upgrade_status 0\n"
      "command setenv bootdelay 1\n"
      "command nand erase 0x100000 0x400000\n"
      "command nand write 0x21000000 0x100000 0x186a0\n"
      "command  saveenv\n";
  EXPECT_EQ(report_, want_report);
}

// A "video" start makes the flasher find no drive first, switch the camera through its extension
// unit, and wait for the boot loader.
TEST_F(UvcfCliEndToEnd, SwitchesARunningCameraThroughItsExtensionUnit) {
  ASSERT_EQ(Run({"--sim-start", "video", "--sim-report", "report.txt", "upgrade"}), 0) << out_;
  for (const char *want : {"No accessible device, try to find uvc camera", "Identify Device: ok",
                           "Waiting for upgrading......", "device state: u-Boot"})
    EXPECT_NE(out_.find(want), std::string::npos) << want;
  EXPECT_NE(report_.find("command  saveenv\n"), std::string::npos);
  // Checks that the report contains no "error" text anywhere.
  EXPECT_EQ(report_.find("error"), std::string::npos);
}

TEST_F(UvcfCliEndToEnd, FailedScriptSaysWhatFailed) {
  // Without kernel.img, the nested script's tftp line cannot load its file, so the run must stop
  // before saveenv.
  fs::remove(dir_ / "kernel.img");
  // Exit status 1 is the failed-upgrade status in this test, distinct from success (0).
  EXPECT_EQ(Run({"--sim-start", "uboot", "--sim-report", "report.txt", "upgrade"}), 1);
  EXPECT_NE(out_.find("_readfile: open kernel.img fail"), std::string::npos);
  EXPECT_NE(out_.find("parse script fail: parts/kernel.txt"), std::string::npos);
  EXPECT_NE(out_.find("Upgrade failed: the update script stopped (see the log)."),
            std::string::npos);
  EXPECT_EQ(out_.find("Upgrade done"), std::string::npos);
  EXPECT_EQ(report_.find("saveenv"), std::string::npos);
}

// The shipped command line (over the real Linux host layer) on a machine with no camera: its
// own mount namespace with empty /dev and /sys, so no drive of the test machine is probed.
// Each command says what it did not find and ends with a non-zero status.
int RunShippedWithoutDevices(const std::string &command, const fs::path &dir, std::string *out) {
  // The child writes both stdout and stderr into this one file, read back after it ends.
  const std::string log = (dir / "shipped.txt").string();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit codes 120 to 122 mark failures of the child's own setup (log file, namespace, exec),
    // never the tool's outcome. The test rejects them.
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(120);
    // A new mount namespace with / made recursively private keeps the tmpfs mounts over /dev and
    // /sys out of the host. unshare(CLONE_NEWNS) needs CAP_SYS_ADMIN; without it the child exits
    // 121.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0 ||
        mount("none", "/sys", "tmpfs", 0, nullptr) != 0 || chdir(dir.c_str()) != 0) {
      _exit(121);
    }
    // UVCF_CLI is the shipped command line's path, supplied at build time. Only the command name
    // is passed.
    const char *argv[] = {UVCF_CLI, command.c_str(), nullptr};
    execv(UVCF_CLI, const_cast<char *const *>(argv));
    // Reached only when execv returns, which means the exec failed.
    _exit(122);
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunBudget;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *out = ReadText(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each command must exit in the range 1 to 119 and print every listed reason.
TEST(UvcfShippedCli, WithoutACameraEveryCommandFailsWithItsReason) {
  struct Case {
    const char *command;
    std::vector<const char *> lines;
  } cases[] = {
      {"scan", {"no download drive"}},
      {"upgrade",
       {"No accessible device, try to find uvc camera", "Can not find uvc camera",
        "No camera could be switched to download mode."}},
  };
  char tmpl[] = "/tmp/uvcf_shipped_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    std::string out;
    const int status = RunShippedWithoutDevices(c.command, dir, &out);
    // Zero would mean the command claimed success without any device present.
    EXPECT_GT(status, 0) << out;
    EXPECT_LT(status, 120) << "the namespace could not be set up: " << out;
    for (const char *line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  // Every case writes shipped.txt in the same directory, which is removed once at the end.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace uvcf
