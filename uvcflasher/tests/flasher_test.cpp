// The whole sequence against the simulated camera: a flash from the boot ROM, the stages, the
// extension-unit switch, the update-flag confirmation, unplug, hang and busy cases, and a fault
// injected at every single drive call.
#include "../core/flasher.h"

#include <gtest/gtest.h>

#include "../core/md5.h"
#include "../core/protocol.h"
#include "simcam/sim_camera.h"
#include "simcam/test_support.h"

namespace uvcf {
namespace {

// Position-dependent bytes, so the images differ from one another and a mixed-up image fails the
// memory comparisons.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 9));
  return v;
}

// 28 is the descriptor length (2 + 26 characters) and 3 the string type. The OK and NO replies
// have the same length and differ only in their last two characters.
std::vector<uint8_t> FlagReply(bool good) {
  std::vector<uint8_t> d = {28, 3};
  for (const char *c = good ? "Set UFU Firmware Update OK" : "Set UFU Firmware Update NO"; *c; ++c)
    d.push_back(static_cast<uint8_t>(*c));
  return d;
}

class UvcfFlow : public ::testing::Test {
 protected:
  UvcfFlow() : cam_(clock_), log_(&sink_) {
    cam_.updater_image = Pattern(2500, 1);  // 1024 + 1024 + 452
    cam_.uboot_image = Pattern(40000, 2);   // 32768 + 7232
    files_.files["usb_updater.bin"] = cam_.updater_image;
    files_.files["u-boot.bin"] = cam_.uboot_image;
    files_.files["kernel.img"] = Pattern(65536, 3);  // exactly two packets
    files_.files["rootfs.img"] = Pattern(32768, 4);  // exactly one packet
    // A one-byte image gives the smallest transfer, a single call of length 1.
    files_.files["logo.bmp"] = Pattern(1, 5);
    // Lines beginning with # or % do not reach the camera, and kavrs nests another script. This
    // one nests system.txt, which nests rootfs.txt.
    files_.Put("auto_update.txt",
               "# update of the camera\n"
               "setenv bootdelay 0\n"
               "kavrs system.txt\n"
               "%end of first part\n"
               "saveenv\n");
    // rootfs.txt is nested inside system.txt, so its commands run before the logo's tftp.
    files_.Put("system.txt",
               "tftp 0x21000000 kernel.img\n"
               "nand write 0x21000000 kernel 0x10000\n"
               "kavrs rootfs.txt\n"
               "tftp 22000000 logo.bmp\n");
    // The tab and double space must be accepted as separators; kCommands expects the line back
    // with single spaces.
    files_.Put("rootfs.txt",
               "tftp 0x21000000 rootfs.img\n"
               "nand  write\t0x21000000 rootfs 0x8000\n");
  }
  // Created on first use and then reused, so a test can set the camera up first and run several
  // upgrades on one Flasher.
  Flasher &F() {
    if (!flasher_) flasher_ = std::make_unique<Flasher>(cam_, clock_, log_, files_, nullptr);
    return *flasher_;
  }
  // Only setenv, nand and saveenv lines are commands; tftp and kavrs lines are not. The first
  // entry is sent before the script's own lines.
  const std::vector<std::string> kCommands = {"setenv ota_upgrade_status 0", "setenv bootdelay 0",
                                              "nand write 0x21000000 kernel 0x10000",
                                              "nand write 0x21000000 rootfs 0x8000", "saveenv"};

  sim::VirtualClock clock_;
  sim::SimCamera cam_;
  sim::LogCapture sink_;
  Logger log_;
  sim::MemFiles files_;
  std::unique_ptr<Flasher> flasher_;
};

using Seq = std::vector<sim::VendorCall>;

TEST_F(UvcfFlow, WholeFlashFromTheBootRom) {
  cam_.StartInDownloadMode(kStateRom);
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kDone) << r.text;
  EXPECT_EQ(r.text, "Upgrade done, reboot now.");
  EXPECT_TRUE(cam_.errors.empty()) << cam_.errors.front();
  // Every vendor command in order, with its sub-command and length.
  Seq want = {{1, 1024}, {1, 1024},  {4, 452},            // usb_updater.bin to the ROM
              {5, 24},   {1, 32768}, {4, 7232},  {2, 4},  // u-boot.bin to the updater
              {6, 27},                                    // setenv ota_upgrade_status 0
              {6, 18},   {2, 4},                          // setenv bootdelay 0
              {5, 24},   {1, 32768}, {4, 32768}, {2, 4},  // tftp 0x21000000 kernel.img
              {6, 36},   {2, 4},                          // nand write ... kernel
              {5, 24},   {4, 32768}, {2, 4},              // tftp rootfs.img
              {6, 35},   {2, 4},                          // nand write ... rootfs
              {5, 24},   {4, 1},     {2, 4},              // tftp 22000000 logo.bmp
              {6, 7},    {2, 4}};                         // saveenv
  // A command's length is its text length: "setenv ota_upgrade_status 0" is 27 characters and
  // "setenv bootdelay 0" is 18.
  EXPECT_EQ(cam_.vendor_calls, want);
  EXPECT_EQ(cam_.commands, kCommands);
  // The camera's memory holds the boot loader and the loaded images.
  EXPECT_EQ(cam_.memory[0xFFFFFFFF], cam_.uboot_image);
  // rootfs.img was loaded at 0x21000000 after kernel.img, so it replaced the kernel there.
  EXPECT_EQ(cam_.memory[0x21000000], files_.files["rootfs.img"]);  // loaded last there
  EXPECT_EQ(cam_.memory[0x22000000], files_.files["logo.bmp"]);
  EXPECT_EQ(r.stats.images, 3u);
  EXPECT_EQ(r.stats.failed_commands, 0u);
  // One scan found the ROM; after u-boot.bin: 1 s, then a scan every 500 ms until the boot
  // loader answered (it needs 1.5 s), so two scans that found nothing and one that found it.
  EXPECT_EQ(cam_.inquiries, 2u);
  EXPECT_EQ(sink_.Count("device state: ROM\n"), 1);
  EXPECT_EQ(sink_.Count("device state: u-Boot\n"), 1);
  EXPECT_EQ(sink_.Count("device state: Updater\n"), 0);  // same handle, no re-scan
  // 1000 + 500 + 40000/20480 (1) + 65536/20480 (3) + 32768/20480 (1) = 1505 ms. Under this integer
  // division the 2500-byte updater and the 1-byte logo would add 0.
  EXPECT_EQ(clock_.NowMs(), 1000u + 500u + 40000u / 20480u + 65536u / 20480u + 32768u / 20480u);
  EXPECT_TRUE(sink_.Has("setenv bootdelay 0\n"));
  EXPECT_TRUE(sink_.Has("Upgrade done, reboot now.\n"));
}

TEST_F(UvcfFlow, BootLoaderDriveStartsTheUpdateAtOnce) {
  cam_.StartInDownloadMode(kStateUboot);
  // A second video device is present, but the drive is already in the boot loader, so no extension
  // unit is tried.
  cam_.other_video_names = {"usb#vid_1d6b&pid_0102&mi_00#other"};
  EXPECT_EQ(F().Upgrade().result, UpgradeResult::kDone);
  EXPECT_EQ(cam_.inquiries, 1u);
  EXPECT_TRUE(cam_.xu_guids.empty());
  EXPECT_FALSE(sink_.Has("No accessible device, try to find uvc camera"));
  EXPECT_EQ(cam_.commands, kCommands);
}

TEST_F(UvcfFlow, UpdaterStageGetsTheBootLoaderOnly) {
  cam_.StartInDownloadMode(kStateUpdater);
  EXPECT_EQ(F().Upgrade().result, UpgradeResult::kDone);
  // The first call is the boot-loader step ({5, 24}), so the updater image is not sent again.
  EXPECT_EQ(cam_.vendor_calls.front(), (sim::VendorCall{5, 24}));
}

TEST_F(UvcfFlow, UnknownStageAndBootLoaderComingBackWrong) {
  // An unrecognized stage must stop before anything is sent or any camera switch is tried.
  cam_.StartInDownloadMode(kStateNone);
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kNotStarted);
  EXPECT_TRUE(cam_.vendor_calls.empty());
  EXPECT_TRUE(cam_.xu_guids.empty());

  cam_.StartInDownloadMode(kStateUpdater);
  // The camera comes back from loading the boot loader still in the updater stage, state 1, so the
  // script must not start.
  cam_.reboot_stage = kStateUpdater;
  sink_.lines.clear();
  r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kNotStarted);
  EXPECT_TRUE(sink_.Has("Invalid device state 1."));
  EXPECT_TRUE(cam_.commands.empty());
}

TEST_F(UvcfFlow, BootLoaderRefusedFiveTimesFailsWithoutWaiting) {
  cam_.StartInDownloadMode(kStateUpdater);
  // The images no longer match, so the updater refuses every load.
  cam_.uboot_image = Pattern(40000, 9);  // the updater expects another image
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kFailed);
  EXPECT_EQ(r.text, "Upgrade failed: the boot loader could not be loaded.");
  // The load is tried 5 times, and each refusal is logged with its result bytes.
  EXPECT_EQ(sink_.Count("load fail: u-boot.bin, result:0e 02\n"), 5);
  // One inquiry shows the flasher gives up without scanning for the boot loader.
  EXPECT_EQ(cam_.inquiries, 1u);
}

TEST_F(UvcfFlow, ScriptFailuresAreReportedNotDone) {
  cam_.StartInDownloadMode(kStateUboot);
  // 5 forced failures use up every attempt for saveenv, and the other commands succeed.
  cam_.rules["saveenv"] = {sim::BootRule::kFailTimes, 5};
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kFailed);
  // The text counts 4 commands, one fewer than kCommands.
  EXPECT_EQ(r.text, "Upgrade failed: 1 of 4 command(s) failed after 5 attempts, first: saveenv");
  EXPECT_FALSE(sink_.Has("Upgrade done, reboot now.\n"));

  // Without logo.bmp, the tftp line in system.txt fails, so both the missing file and the script
  // that held it are logged.
  files_.files.erase("logo.bmp");
  cam_.rules.clear();
  r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kFailed);
  EXPECT_EQ(r.text, "Upgrade failed: the update script stopped (see the log).");
  EXPECT_TRUE(sink_.Has("load file fail: logo.bmp\n"));
  EXPECT_TRUE(sink_.Has("parse script fail: system.txt\n"));
}

TEST_F(UvcfFlow, ExtensionUnitRefusedThenAcceptedWrongStageThenAccepted) {
  cam_.StartInVideoMode();
  cam_.other_video_names = {"usb#vid_046d&pid_0825&mi_00#webcam",
                            "usb#vid_1D6B&pid_0102&mi_00#uppercase"};
  // The first GUID is refused. The second is accepted but the camera comes up as the updater, so
  // the flasher goes on. The third is accepted and the camera comes up in the boot loader.
  cam_.xu_answers = {-1, 0, 0};
  cam_.switch_stages = {kStateUpdater, kStateUboot};
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kDone) << r.text;
  ASSERT_EQ(cam_.xu_guids.size(), 3u);
  // GUIDs are tried in the order of XuGuidTable's rows.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(GuidEqual(cam_.xu_guids[i], XuGuidTable[i])) << i;
  EXPECT_EQ(sink_.Count("No accessible device, try to find uvc camera"), 1);
  EXPECT_EQ(sink_.Count("Identify Device: ok"), 1);
  EXPECT_EQ(sink_.Count("Waiting for upgrading......"), 2);
  EXPECT_EQ(sink_.Count("Continue because of Invalid Device"), 1);
  EXPECT_FALSE(sink_.Has("XU Command failed."));
  EXPECT_EQ(cam_.commands, kCommands);
  EXPECT_TRUE(cam_.errors.empty());
}

TEST_F(UvcfFlow, EveryExtensionUnitRefusedOpensTheTree) {
  cam_.StartInVideoMode();
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kNeedTree);
  // All 8 GUIDs are tried when the camera refuses each one, and the failure is logged once at the
  // end.
  EXPECT_EQ(cam_.xu_guids.size(), 8u);
  EXPECT_EQ(sink_.Count("XU Command failed."), 1);
  EXPECT_EQ(sink_.lines.back(), "Can not find uvc camera");
}

TEST_F(UvcfFlow, LastRowAcceptedButWrongStageLogsNoXuFailure) {
  cam_.StartInVideoMode();
  // Only the eighth and last GUID is accepted, and the camera then reports ROM.
  cam_.xu_answers = {-1, -1, -1, -1, -1, -1, -1, 0};
  cam_.switch_stages = {kStateRom};
  EXPECT_EQ(F().Upgrade().result, UpgradeResult::kNeedTree);
  // An accepted row that leads to a wrong stage is logged as an invalid device, not as an
  // extension-unit failure.
  EXPECT_FALSE(sink_.Has("XU Command failed."));
  EXPECT_TRUE(sink_.Has("Continue because of Invalid Device"));
}

TEST_F(UvcfFlow, NoCameraOrUnopenableCameraOpensTheTree) {
  cam_.Unplug();
  EXPECT_EQ(F().Upgrade().result, UpgradeResult::kNeedTree);  // nothing at all
  // The other disk answers INQUIRY but is no download drive.
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{"Inquiry (1):\n",
                                                   "No accessible device, try to find uvc camera",
                                                   "Can not find uvc camera"}));
  sink_.lines.clear();
  cam_.StartInVideoMode();
  // The camera is listed but cannot be opened, so no GUID is sent.
  cam_.camera_opens = false;
  EXPECT_EQ(F().Upgrade().result, UpgradeResult::kNeedTree);
  EXPECT_TRUE(sink_.Has(std::string("Failed to open device: ") + sim::kSimCameraVideoName));
  EXPECT_TRUE(cam_.xu_guids.empty());
}

TEST_F(UvcfFlow, SwitchedCameraThatNeverComesBackEndsAfterTheBudget) {
  cam_.StartInVideoMode();
  cam_.xu_answers = {0};
  // The camera takes ten times the wait budget to come back, so the wait must end at the budget.
  cam_.switch_ms = 10 * kDriveWaitBudgetMs;
  UpgradeReport r = F().Upgrade();
  EXPECT_EQ(r.result, UpgradeResult::kFailed);
  EXPECT_TRUE(sink_.Has("No download drive answered within 60 s\n"));
  EXPECT_GE(clock_.NowMs(), kDriveWaitBudgetMs);
  // The end falls within one scan interval after the budget.
  EXPECT_LT(clock_.NowMs(), kDriveWaitBudgetMs + kDriveScanIntervalMs + 1);
  EXPECT_EQ(cam_.xu_guids.size(), 1u);
}

TEST_F(UvcfFlow, UpdateFlagConfirmedFromOkThenUpdate) {
  cam_.StartInVideoMode();
  cam_.flag_reply = FlagReply(true);
  // Rebuilding the tree sends nothing.
  UsbTreeNode root;
  ASSERT_EQ(cam_.BuildUsbTree(root), IoResult::kOk);
  EXPECT_EQ(cam_.flag_requests, 0u);
  int confirmed = F().ConfirmSelectedDevice(
      "{36FC9E60-C465-11CF-8056-444553540000}\\0007");  // driver keys match without case
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(cam_.flag_requests, 1u);
  EXPECT_TRUE(sink_.Has("SetUpdateFlagByGetStringCmd to port 2 OK\n"));
  EXPECT_TRUE(sink_.Has("Update flag confirmed by port 2\n"));
  // A confirmation of 1 starts the upgrade itself.
  UpgradeReport r = F().OnChildMessage(confirmed);
  EXPECT_TRUE(sink_.Has("Get child message: 1\n"));
  EXPECT_EQ(r.result, UpgradeResult::kDone);
  EXPECT_EQ(cam_.commands, kCommands);
}

TEST_F(UvcfFlow, UpdateFlagNotConfirmedOrNothingSelected) {
  cam_.StartInVideoMode();
  cam_.flag_reply = FlagReply(false);
  EXPECT_EQ(F().ConfirmSelectedDevice(sim::kSimCameraDriverKey), 0);
  EXPECT_TRUE(sink_.Has("Update flag not confirmed by port 2\n"));
  // An empty key is rejected without sending anything. An unknown key logs that the device is
  // gone. flag_requests stays at 1 after both.
  EXPECT_EQ(F().ConfirmSelectedDevice(""), 0);
  EXPECT_EQ(F().ConfirmSelectedDevice("{no-such-key}\\0001"), 0);
  EXPECT_TRUE(sink_.Has("The selected device is no longer present\n"));
  EXPECT_EQ(cam_.flag_requests, 1u);
  const uint64_t scans = cam_.inquiries;
  UpgradeReport r = F().OnChildMessage(0);  // Cancel, or not confirmed
  EXPECT_TRUE(sink_.Has("Get child message: 0\n"));
  EXPECT_EQ(r.result, UpgradeResult::kNotStarted);
  // An unconfirmed result starts no scan at all.
  EXPECT_EQ(cam_.inquiries, scans);
  EXPECT_FALSE(sink_.Has("Waiting for upgrading......"));
}

// Starts a second upgrade from inside the first one's progress display.
class Reentrant : public ProgressSink {
 public:
  Flasher *flasher = nullptr;
  std::vector<UpgradeResult> seen;
  void Transfer(uint32_t, uint32_t) override {
    if (seen.empty()) seen.push_back(flasher->Upgrade().result);
  }
};

// The nested call must see kBusy while the outer upgrade runs, and the flasher must be free again
// after it returns.
TEST_F(UvcfFlow, SecondUpgradeWhileOneRunsIsRefused) {
  cam_.StartInDownloadMode(kStateRom);
  Reentrant progress;
  Flasher f(cam_, clock_, log_, files_, &progress);
  progress.flasher = &f;
  EXPECT_EQ(f.Upgrade().result, UpgradeResult::kDone);
  EXPECT_EQ(progress.seen, std::vector<UpgradeResult>{UpgradeResult::kBusy});
  EXPECT_FALSE(f.busy());
  EXPECT_EQ(f.OnChildMessage(1).result, UpgradeResult::kDone);  // free again afterwards
}

// A clean flash from the ROM, then the same flash with one fault at each drive call in turn.
TEST_F(UvcfFlow, FaultAtEveryDriveCall) {
  cam_.StartInDownloadMode(kStateRom);
  ASSERT_EQ(F().Upgrade().result, UpgradeResult::kDone);
  // The clean run's call count bounds the fault positions, so every drive call of a full flash
  // gets a fault in turn.
  const uint64_t calls = cam_.drive_calls;
  ASSERT_GT(calls, 20u);
  for (sim::Fault fault : {sim::Fault::kVanish, sim::Fault::kFail, sim::Fault::kStall}) {
    for (uint64_t n = 1; n <= calls; ++n) {
      sim::VirtualClock clock;
      // A fresh clock and camera for each run, so the call numbering starts at 1 again. files_ is
      // only read and is shared.
      sim::SimCamera cam(clock);
      cam.updater_image = cam_.updater_image;
      cam.uboot_image = cam_.uboot_image;
      cam.StartInDownloadMode(kStateRom);
      // Fault positions are 1-based drive-call numbers.
      cam.faults[n] = fault;
      sim::LogCapture sink;
      Logger log(&sink);
      Flasher f(cam, clock, log, files_, nullptr);
      UpgradeReport r = f.Upgrade();
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at call " +
                   std::to_string(n));
      EXPECT_TRUE(cam.errors.empty()) << cam.errors.front();
      if (fault == sim::Fault::kVanish) {
        // Unplugged: the run stops at once, nothing is sent afterwards, nothing claims success.
        EXPECT_NE(r.result, UpgradeResult::kDone);
        // A vanished camera must get no further drive call after the one that found it gone.
        EXPECT_EQ(cam.drive_calls, n);
        EXPECT_FALSE(sink.Has("Upgrade done, reboot now.\n"));
        // At call 1 no drive was found yet, so the result may be kNeedTree rather than kFailed.
        if (n > 1) {
          EXPECT_EQ(r.result, UpgradeResult::kFailed);
        }
        // Even when the camera disappears, the run ends within two wait budgets.
        EXPECT_LE(clock.NowMs(), 2 * kDriveWaitBudgetMs);
      } else if (n == 1) {
        // The first INQUIRY failed: no download drive, and no video device either.
        EXPECT_EQ(r.result, UpgradeResult::kNeedTree);
        // A failed or stalled first INQUIRY is logged as finding 0 drives.
        EXPECT_TRUE(sink.Has("Inquiry (0):\n"));
      } else {
        // One failed or stalled call is absorbed by the retries.
        EXPECT_EQ(r.result, UpgradeResult::kDone) << r.text;
        EXPECT_EQ(cam.commands.back(), "saveenv");
        // The logo lands in memory, so the absorbed fault did not stop the script before its last
        // image.
        EXPECT_EQ(cam.memory[0x22000000], files_.files["logo.bmp"]);
      }
    }
  }
}

}  // namespace
}  // namespace uvcf
