// The flasher's sequence: find the download drive and its stage, walk ROM -> Updater -> u-Boot,
// switch a running camera into download mode through its extension unit, confirm the update
// flag of a camera chosen in the USB tree, and run the update script on the boot loader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "script.h"
#include "transfer.h"
#include "types.h"

namespace uvcf {

inline constexpr uint32_t kDriveScanIntervalMs = 500;
inline constexpr uint32_t kUbootSettleMs = 1000;
// How long a switched or re-booting camera may take to present its download drive.
inline constexpr uint32_t kDriveWaitBudgetMs = 60000;
inline constexpr char kUpdaterImage[] = "usb_updater.bin";
inline constexpr char kBootLoaderImage[] = "u-boot.bin";
inline constexpr char kUpdateScript[] = "auto_update.txt";
inline constexpr char kOtaStatusCommand[] = "setenv ota_upgrade_status 0";
inline constexpr char kUpgradeDoneText[] = "Upgrade done, reboot now.";

struct FlasherFiles {
  std::string updater = kUpdaterImage;
  std::string boot_loader = kBootLoaderImage;
  std::string script = kUpdateScript;
};

enum class UpgradeResult {
  kDone,        // the update script ran completely and every command succeeded
  kFailed,      // something failed; the report's text says what
  kNeedTree,    // no camera could be switched: the user picks it in the USB tree
  kNotStarted,  // a download drive answered but in no stage that leads anywhere
  kBusy,        // another upgrade is running
};

struct UpgradeReport {
  UpgradeResult result = UpgradeResult::kNotStarted;
  std::string text;  // "Upgrade done, reboot now." or what failed
  ScriptStats stats;
};

class Flasher {
 public:
  Flasher(Host &host, Clock &clock, Logger &log, FileSystem &files, ProgressSink *progress,
          FlasherFiles names = {});

  // Probes every drive; keeps the download drive's handle and returns its stage (kStateNone
  // when none answered). `found` tells whether a download drive answered at all.
  DeviceState ScanDownloadDrives(bool *found = nullptr);
  // Scans every 500 ms until a download drive answers or the budget ends.
  bool WaitForDownloadDrive(uint32_t budget_ms = kDriveWaitBudgetMs);

  // The "Upgrade Firmware" button: drive paths (ROM, Updater, u-Boot), else the extension-unit
  // switch. One upgrade at a time: a second call while one runs returns kBusy.
  UpgradeReport Upgrade();
  // After the tree dialog: `confirmed` is the update-flag result (the child message).
  UpgradeReport OnChildMessage(int confirmed);
  // SetUpdateFlagByGetStringCmd: 1 when the device on the port confirmed the update flag.
  int SetUpdateFlagByGetStringCmd(const UsbPortRef &port);
  // The tree dialog's OK: rebuilds the tree, finds the selected driver key and sends the update
  // flag request to that port only. Returns the request's result (0 when nothing is selected).
  int ConfirmSelectedDevice(const std::string &selected_driver_key);

  // The update sequence on the boot loader ("setenv ota_upgrade_status 0", then the script).
  UpgradeReport RunFirmwareUpdate();

  DeviceState state() const { return state_; }
  bool busy() const { return busy_.load(); }

 private:
  UpgradeReport UpgradeLocked();
  UpgradeReport FromDrive();
  UpgradeReport SwitchByExtensionUnit();
  UpgradeReport Failure(const char *text);
  Session NewSession();

  Host &host_;
  Clock &clock_;
  Logger &log_;
  FileSystem &files_;
  ProgressSink *progress_;
  FlasherFiles names_;
  std::unique_ptr<ScsiDrive> drive_;
  DeviceState state_ = kStateRom;
  std::atomic<bool> busy_{false};
};

// Finds the tree item whose record has `driver_key` (case-insensitive); null when none.
const UsbTreeNode *FindByDriverKey(const UsbTreeNode &root, const std::string &driver_key);

}  // namespace uvcf
