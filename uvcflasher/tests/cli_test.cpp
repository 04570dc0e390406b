// The command line in-process over the simulated camera: commands, usage, the log lines, the
// tree, and the progress display.
#include "../cli/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../cli/progress.h"
#include "simcam/sim_camera.h"
#include "simcam/test_support.h"

namespace uvcf::cli {
namespace {

// Captures what a FILE* receives.
class Capture {
 public:
  // tmpfile gives an anonymous read-write file, so the code under test writes to a real FILE* and
  // the test reads it back.
  Capture() : f_(tmpfile()) {}
  ~Capture() { fclose(f_); }
  FILE *file() { return f_; }
  // Flushes and rewinds, then reads from the start. The text therefore holds everything written
  // since construction, across several Run calls.
  std::string Text() {
    fflush(f_);
    std::string s;
    rewind(f_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE *f_;
};

class UvcfCli : public ::testing::Test {
 protected:
  // The simulated camera and the in-memory files hold the same images, so the camera accepts what
  // the flasher sends.
  UvcfCli() : cam_(clock_) {
    cam_.updater_image = std::vector<uint8_t>(3000, 0x11);
    cam_.uboot_image = std::vector<uint8_t>(33000, 0x22);
    files_.files["usb_updater.bin"] = cam_.updater_image;
    files_.files["u-boot.bin"] = cam_.uboot_image;
    files_.Put("auto_update.txt", "saveenv\n");
    files_.Put("other.txt", "reset\n");
  }
  int Run(std::vector<const char *> args) {
    args.insert(args.begin(), "uvcflasher");
    Backend b{&cam_, &clock_, &files_, false, false};
    return RunCli(static_cast<int>(args.size()), const_cast<char **>(args.data()), b, out_.file(),
                  err_.file());
  }
  sim::VirtualClock clock_;
  sim::SimCamera cam_;
  sim::MemFiles files_;
  Capture out_, err_;
};

TEST_F(UvcfCli, UsageForUnknownOrIncompleteCommands) {
  // No command, commands missing their argument, and a command with an extra argument must all
  // give kExitUsage.
  for (std::vector<const char *> args :
       {std::vector<const char *>{}, {"flash"}, {"switch"}, {"run-script"}, {"scan", "extra"}}) {
    EXPECT_EQ(Run(args), kExitUsage);
  }
  EXPECT_NE(err_.Text().find("usage: uvcflasher <command>"), std::string::npos);
  // A usage error must not reach the camera.
  EXPECT_TRUE(cam_.vendor_calls.empty());
}

TEST_F(UvcfCli, ScanTellsTheStage) {
  cam_.StartInDownloadMode(kStateUpdater);
  EXPECT_EQ(Run({"scan"}), kExitOk);
  EXPECT_EQ(out_.Text(),
            "Inquiry (1):\nInquiry (1):\ndevice state: Updater\n"
            "download drive: state 1 (Updater)\n");
}

TEST_F(UvcfCli, UpgradeFromRomWithLogAndProgress) {
  cam_.StartInDownloadMode(kStateRom);
  EXPECT_EQ(Run({"upgrade"}), kExitOk);
  const std::string out = out_.Text();
  EXPECT_NE(out.find("device state: ROM\nUSB_ScsiWrite len 3000 maxpacket 1024\n"),
            std::string::npos);
  EXPECT_NE(out.find("saveenv\nUpgrade done, reboot now.\nUpgrade done, reboot now.\n"),
            std::string::npos);
  const std::string err = err_.Text();
  // The bar is 30 characters wide: empty at 0% and full at 100%.
  EXPECT_NE(err.find("[                              ]   0% 0/3000 bytes\n"), std::string::npos);
  EXPECT_NE(err.find("[##############################] 100% 3000/3000 bytes\n"), std::string::npos);
  EXPECT_NE(err.find("[##############################] 100% 33000/33000 bytes\n"),
            std::string::npos);
  // The flasher sends setenv ota_upgrade_status 0 before the one-line auto_update.txt script.
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{"setenv ota_upgrade_status 0", "saveenv"}));
}

TEST_F(UvcfCli, UpgradeWithoutCameraPointsToTheTree) {
  cam_.Unplug();
  EXPECT_EQ(Run({"upgrade"}), kExitNoCamera);
  EXPECT_NE(out_.Text().find("uvcflasher switch <driver-key>"), std::string::npos);
}

TEST_F(UvcfCli, TreeThenSwitchByDriverKey) {
  cam_.StartInVideoMode();
  // A string descriptor: 28 is the total length (2 header bytes plus the 26 characters of "Set UFU
  // Firmware Update OK") and 3 is the string-descriptor type.
  cam_.flag_reply = {28, 3};
  for (const char *c = "Set UFU Firmware Update OK"; *c; ++c) cam_.flag_reply.push_back(*c);
  EXPECT_EQ(Run({"tree"}), kExitOk);
  EXPECT_NE(out_.Text().find("      [Port2]  :  USB Composite Device    [key: " +
                             std::string(sim::kSimCameraDriverKey) + "]\n"),
            std::string::npos);
  // Printing the tree must not send the flag request; only the switch command sends it.
  EXPECT_EQ(cam_.flag_requests, 0u);
  EXPECT_EQ(Run({"switch", sim::kSimCameraDriverKey}), kExitOk);
  EXPECT_EQ(cam_.flag_requests, 1u);
  const std::string out = out_.Text();
  // out_ is cumulative, so this search also spans the earlier tree output.
  EXPECT_NE(out.find("Update flag confirmed by port 2\nGet child message: 1\n"), std::string::npos);
  EXPECT_EQ(cam_.commands.back(), "saveenv");
}

TEST_F(UvcfCli, RunScriptNeedsTheBootLoader) {
  cam_.StartInDownloadMode(kStateRom);
  // A camera still in ROM is refused for run-script, and nothing is sent.
  EXPECT_EQ(Run({"run-script", "other.txt"}), kExitFailed);
  EXPECT_TRUE(cam_.commands.empty());
  cam_.StartInDownloadMode(kStateUboot);
  EXPECT_EQ(Run({"run-script", "other.txt"}), kExitOk);
  EXPECT_EQ(cam_.commands, (std::vector<std::string>{"setenv ota_upgrade_status 0", "reset"}));
  // 99 forced failures are more than the 5 attempts the expected message reports, so reset fails
  // every time.
  cam_.rules["reset"] = {sim::BootRule::kFailTimes, 99};
  EXPECT_EQ(Run({"run-script", "other.txt"}), kExitFailed);
  EXPECT_NE(out_.Text().find("Upgrade failed: 1 of 1 command(s) failed after 5 attempts, first: "
                             "reset\n"),
            std::string::npos);
}

TEST(UvcfProgress, BarAndTenths) {
  char buf[128];
  FormatProgress(buf, sizeof buf, 16384, 32768);
  // 16384 of 32768 is 50%, which fills 15 of the 30 bar cells.
  EXPECT_STREQ(buf, "[###############               ]  50% 16384/32768 bytes");
  FormatProgress(buf, sizeof buf, 0, 0);
  // A zero total counts as complete rather than dividing by zero.
  EXPECT_STREQ(buf, "[##############################] 100% 0/0 bytes");
  Capture c;
  ProgressDisplay p(c.file(), false);
  // 101 calls in steps of 1% must print only 11 lines, one per tenth.
  for (uint32_t sent = 0; sent <= 100000; sent += 1000) p.Transfer(sent, 100000);
  std::string text = c.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);  // 0%, 10%, ..., 100%
  Capture t;
  // In terminal mode each update starts with \r and overwrites the line. Break ends the current
  // line with \n, and the 100% update ends its own line.
  ProgressDisplay bar(t.file(), true);
  bar.Transfer(0, 10);
  bar.Transfer(5, 10);
  bar.Break();
  bar.Transfer(10, 10);
  EXPECT_EQ(t.Text(),
            "\r[                              ]   0% 0/10 bytes"
            "\r[###############               ]  50% 5/10 bytes\n"
            "\r[##############################] 100% 10/10 bytes\n");
}

}  // namespace
}  // namespace uvcf::cli
