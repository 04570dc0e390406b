/*
 * Drives the camera from whatever state it is found in to a finished update script.
 * ScanDownloadDrives stores the first download drive's handle and stage in drive_ and state_, and
 * each step builds a fresh Session from them, so a rescan changes what later steps talk to.
 * Upgrade follows the drive's stages or, with no drive, switches a matching video device through
 * its extension unit; the tree path runs ConfirmSelectedDevice and then OnChildMessage. busy_ lets
 * only one of Upgrade or OnChildMessage run at a time.
 */
#include "flasher.h"

#include <cctype>
#include <cstdio>

#include "protocol.h"

namespace uvcf {

Flasher::Flasher(Host &host, Clock &clock, Logger &log, FileSystem &files, ProgressSink *progress,
                 FlasherFiles names)
    : host_(host),
      clock_(clock),
      log_(log),
      files_(files),
      progress_(progress),
      names_(std::move(names)) {}

Session Flasher::NewSession() {
  Session s;
  // The session borrows drive_, and the next ScanDownloadDrives resets it, so a session must not
  // be used after a rescan; gone starts true when no drive was found.
  s.drive = drive_.get();
  s.clock = &clock_;
  s.log = &log_;
  s.files = &files_;
  s.progress = progress_;
  s.gone = drive_ == nullptr;
  return s;
}

DeviceState Flasher::ScanDownloadDrives(bool *found) {
  // Dropped first so a scan that finds nothing leaves no handle from an earlier scan behind.
  drive_.reset();
  if (found != nullptr) *found = false;
  for (const std::string &path : host_.ListDrives()) {
    std::unique_ptr<ScsiDrive> d = host_.OpenDrive(path);
    if (!d) continue;
    uint8_t inquiry[kInquiryLength] = {};
    ScsiCommand cmd = BuildInquiry(inquiry);
    IoResult r = d->Execute(cmd);
    log_.LogMessage("Inquiry (%d):\n", r == IoResult::kOk ? 1 : 0);
    // Drives that fail the inquiry or are not download drives are skipped, and their unique_ptr is
    // released at the end of the iteration; the first match wins.
    if (r != IoResult::kOk || !IsDownloadDrive(inquiry)) continue;
    state_ = IdentifyStage(inquiry);
    if (const char *name = StageName(state_)) log_.LogMessage("device state: %s\n", name);
    drive_ = std::move(d);
    if (found != nullptr) *found = true;
    return state_;
  }
  state_ = kStateNone;
  return state_;
}

bool Flasher::WaitForDownloadDrive(uint32_t budget_ms) {
  const uint64_t start = clock_.NowMs();
  for (;;) {
    bool found = false;
    ScanDownloadDrives(&found);
    if (found) return true;
    // Elapsed time is an unsigned difference of clock readings; at least one scan happens even
    // with a zero budget, and the default 60000 ms with 500 ms pauses allows at most about 120
    // rescans.
    if (clock_.NowMs() - start >= budget_ms) {
      log_.LogMessage("No download drive answered within %u s\n",
                      static_cast<unsigned>(budget_ms / 1000));
      return false;
    }
    clock_.SleepMs(kDriveScanIntervalMs);
  }
}

UpgradeReport Flasher::Failure(const char *text) {
  UpgradeReport r;
  r.result = UpgradeResult::kFailed;
  r.text = text;
  log_.LogMessage("%s\n", text);
  return r;
}

UpgradeReport Flasher::Upgrade() {
  bool expected = false;
  // compare_exchange_strong sets busy_ only if it was false, so a caller that finds it true
  // returns kBusy without touching the device.
  if (!busy_.compare_exchange_strong(expected, true)) {
    log_.LogMessage("An upgrade is already running.\n");
    UpgradeReport r;
    r.result = UpgradeResult::kBusy;
    r.text = "An upgrade is already running.";
    return r;
  }
  UpgradeReport r = UpgradeLocked();
  busy_.store(false);
  return r;
}

UpgradeReport Flasher::UpgradeLocked() {
  bool found = false;
  ScanDownloadDrives(&found);
  return found ? FromDrive() : SwitchByExtensionUnit();
}

UpgradeReport Flasher::FromDrive() {
  // After the first stage the same drive is treated as the updater without a rescan, so the next
  // block loads the boot loader through the same handle.
  if (state_ == kStateRom) {
    Session s = NewSession();
    if (DownloadFirstStage(s, names_.updater) != 0)
      return Failure(s.gone ? "Upgrade failed: the camera was removed during the first stage."
                            : "Upgrade failed: the first stage could not be downloaded.");
    state_ = kStateUpdater;  // the same drive now answers as the updater
  }
  if (state_ == kStateUpdater) {
    Session s = NewSession();
    if (LoadImage(s, names_.boot_loader, kBootLoaderAddress) != 0)
      return Failure(s.gone
                         ? "Upgrade failed: the camera was removed while loading the boot loader."
                         : "Upgrade failed: the boot loader could not be loaded.");
    // The pause and the rescan pick up the drive the boot loader presents; a stage other than
    // u-Boot is only logged and ends in kNotStarted below.
    clock_.SleepMs(kUbootSettleMs);
    if (!WaitForDownloadDrive())
      return Failure("Upgrade failed: the boot loader did not present the download drive.");
    if (state_ != kStateUboot)
      log_.LogMessage("Invalid device state %d.", static_cast<int>(state_));
  }
  if (state_ == kStateUboot) return RunFirmwareUpdate();
  UpgradeReport r;
  r.result = UpgradeResult::kNotStarted;
  r.text = "The download drive answered in no stage that can be updated.";
  log_.LogMessage("%s\n", r.text.c_str());
  return r;
}

UpgradeReport Flasher::SwitchByExtensionUnit() {
  log_.LogMessage("No accessible device, try to find uvc camera");
  std::vector<std::string> names = host_.ListVideoDevices();
  if (names.empty()) {
    log_.LogMessage("Can not find uvc camera");
    UpgradeReport r;
    r.result = UpgradeResult::kNeedTree;
    return r;
  }
  for (const std::string &name : names) {
    if (!IsDownloadCamera(name)) continue;
    std::unique_ptr<XuDevice> xu = host_.OpenXuDevice(name);
    if (!xu) {
      log_.LogMessage("Failed to open device: %s", name.c_str());
      continue;
    }
    log_.LogMessage("Identify Device: ok");
    uint8_t data[kXuDataLength] = {};
    data[0] = 0;
    bool last_refused = false;
    // GUIDs are tried in table order: a refused Set moves on, an accepted one waits for the drive,
    // and a drive in any stage other than u-Boot also moves on to the next GUID.
    for (const Guid &guid : XuGuidTable) {
      if (xu->Set(guid, kXuSelector, data, kXuDataLength) < 0) {
        last_refused = true;
        continue;
      }
      last_refused = false;
      log_.LogMessage("Waiting for upgrading......");
      if (!WaitForDownloadDrive())
        return Failure("Upgrade failed: the switched camera did not present the download drive.");
      if (state_ == kStateUboot) return RunFirmwareUpdate();
      log_.LogMessage("Continue because of Invalid Device");
    }
    if (last_refused) log_.LogMessage("XU Command failed.");
  }
  log_.LogMessage("Can not find uvc camera");
  UpgradeReport r;
  r.result = UpgradeResult::kNeedTree;
  return r;
}

UpgradeReport Flasher::OnChildMessage(int confirmed) {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) {
    log_.LogMessage("An upgrade is already running.\n");
    UpgradeReport r;
    r.result = UpgradeResult::kBusy;
    r.text = "An upgrade is already running.";
    return r;
  }
  log_.LogMessage("Get child message: %d\n", confirmed);
  UpgradeReport r;
  r.result = UpgradeResult::kNotStarted;
  // A zero result from the update-flag request ends with kNotStarted and empty text, without
  // waiting for a drive.
  if (confirmed != 0) {
    log_.LogMessage("Waiting for upgrading......");
    if (!WaitForDownloadDrive()) {
      r = Failure("Upgrade failed: the camera did not present the download drive.");
    } else if (state_ == kStateUboot) {
      r = RunFirmwareUpdate();
    } else {
      log_.LogMessage("Invalid device state %d.", static_cast<int>(state_));
    }
  }
  busy_.store(false);
  return r;
}

int Flasher::SetUpdateFlagByGetStringCmd(const UsbPortRef &port) {
  uint8_t desc[kUpdateFlagLength] = {};
  uint32_t got = 0;
  IoResult r = host_.GetStringDescriptorFF(port, desc, sizeof desc, &got);
  // Clamping the reported byte count keeps CheckUpdateFlagReply inside desc.
  if (got > sizeof desc) got = sizeof desc;
  log_.LogMessage("%s to port %d %s\n", "SetUpdateFlagByGetStringCmd", port.port,
                  r == IoResult::kOk ? "OK" : "failed");
  int ok = (r == IoResult::kOk && CheckUpdateFlagReply(desc, got)) ? 1 : 0;
  log_.LogMessage(
      ok ? "Update flag confirmed by port %d\n" : "Update flag not confirmed by port %d\n",
      port.port);
  return ok;
}

static bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  // Casting to unsigned char keeps tolower defined for bytes above 127.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Depth-first, parent before children; returns the first match as a pointer into root, valid only
// while root lives.
const UsbTreeNode *FindByDriverKey(const UsbTreeNode &root, const std::string &key) {
  if (root.has_record && EqualNoCase(root.record.driver_key, key)) return &root;
  for (const UsbTreeNode &child : root.children)
    if (const UsbTreeNode *n = FindByDriverKey(child, key)) return n;
  return nullptr;
}

int Flasher::ConfirmSelectedDevice(const std::string &key) {
  if (key.empty()) return 0;
  UsbTreeNode root;
  // The tree is rebuilt at confirm time, so the key is checked against the devices present now.
  if (host_.BuildUsbTree(root) != IoResult::kOk) {
    log_.LogMessage("Reading the USB tree failed\n");
    return 0;
  }
  const UsbTreeNode *node = FindByDriverKey(root, key);
  if (node == nullptr) {
    log_.LogMessage("The selected device is no longer present\n");
    return 0;
  }
  return SetUpdateFlagByGetStringCmd(node->port);
}

UpgradeReport Flasher::RunFirmwareUpdate() {
  Session s = NewSession();
  // A failed status command is only logged; the script still runs unless the session has lost the
  // device.
  if (!RunBootCommand(s, kOtaStatusCommand)) log_.LogMessage("send fail: %s\n", kOtaStatusCommand);
  UpgradeReport r;
  if (s.gone) return Failure("Upgrade failed: the camera was removed before the update script.");
  int rc = RunUpdateScript(s, names_.script, r.stats);
  char text[kLogBufferSize];
  // Success needs both a completed script and no failed commands; otherwise the text names, in
  // order of precedence, a removed camera, a stopped script or the failure count.
  if (rc == 0 && r.stats.failed_commands == 0) {
    r.result = UpgradeResult::kDone;
    r.text = kUpgradeDoneText;
    log_.LogMessage("%s\n", kUpgradeDoneText);
    return r;
  }
  if (s.gone) {
    snprintf(text, sizeof text, "Upgrade failed: the camera was removed during the update script.");
  } else if (rc != 0) {
    snprintf(text, sizeof text, "Upgrade failed: the update script stopped (see the log).");
  } else {
    snprintf(text, sizeof text,
             "Upgrade failed: %u of %u command(s) failed after %u attempts, first: %s",
             static_cast<unsigned>(r.stats.failed_commands),
             static_cast<unsigned>(r.stats.commands), static_cast<unsigned>(kCommandAttempts),
             r.stats.first_failed.c_str());
  }
  // Failure returns a fresh report with empty stats, so the script statistics are saved and put
  // back.
  ScriptStats stats = r.stats;
  r = Failure(text);
  r.stats = stats;
  return r;
}

}  // namespace uvcf
