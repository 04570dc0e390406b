/*
 * Turns a command line into calls on one Flasher and maps each outcome to an exit code. A CliLog
 * on the output stream shares the ProgressDisplay on the error stream, so each log line first ends
 * an open bar line. Each command needs its exact argument count; any other combination prints the
 * usage with kExitUsage.
 */
#include "cli.h"

#include <cstring>
#include <ctime>
#include <string>

#include "../core/flasher.h"
#include "../core/log.h"
#include "../core/protocol.h"
#include "progress.h"

namespace uvcf::cli {

namespace {

constexpr char kUsage[] =
    "usage: uvcflasher <command> [arguments]\n"
    "  upgrade              find the camera (download drive or video device) and update it\n"
    "  scan                 probe the drives and tell the boot stage of the download drive\n"
    "  tree                 show the USB device tree with the driver keys\n"
    "  switch <driver-key>  send the update flag to the device with that key, then update it\n"
    "  run-script <file>    run an update script on a drive in the boot-loader stage\n"
    "Images (usb_updater.bin, u-boot.bin) and auto_update.txt are read from the current\n"
    "directory.\n";

// Log lines as the dialog writes them: local time "%H:%M:%S " and the text, one line each.
class CliLog : public LogSink {
 public:
  CliLog(FILE *out, ProgressDisplay &progress, bool stamps)
      : out_(out), progress_(progress), stamps_(stamps) {}
  void Message(const char *text) override {
    // On a terminal the bar and the log share the screen, so an unfinished bar line is ended
    // before the message is written.
    progress_.Break();
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (stamps_) {
      char stamp[16] = "";
      time_t now = time(nullptr);
      struct tm tmv;
#ifdef _WIN32
      localtime_s(&tmv, &now);
#else
      localtime_r(&now, &tmv);
#endif
      strftime(stamp, sizeof stamp, "%H:%M:%S ", &tmv);
      fputs(stamp, out_);
    }
    fprintf(out_, "%s\n", t.c_str());
    fflush(out_);
  }

 private:
  FILE *out_;
  ProgressDisplay &progress_;
  bool stamps_;
};

// Depth-first, parent before children, indented two spaces per level; only nodes with a device
// record show the driver key, which is the argument the switch command expects.
void PrintTree(FILE *out, const UsbTreeNode &n, int depth) {
  fprintf(out, "%*s%s", depth * 2, "", n.text.c_str());
  if (n.has_record) fprintf(out, "    [key: %s]", n.record.driver_key.c_str());
  fputc('\n', out);
  for (const UsbTreeNode &c : n.children) PrintTree(out, c, depth + 1);
}

// kNeedTree prints a fixed hint instead of the report text, because the extension-unit path leaves
// that text empty; kFailed, kNotStarted and kBusy all reach the default branch and give
// kExitFailed.
int ExitFor(const UpgradeReport &r, FILE *out) {
  switch (r.result) {
    case UpgradeResult::kDone:
      fprintf(out, "%s\n", r.text.c_str());
      return kExitOk;
    case UpgradeResult::kNeedTree:
      fprintf(out,
              "No camera could be switched to download mode. Pick it in the USB tree "
              "(uvcflasher tree) and run: uvcflasher switch <driver-key>\n");
      return kExitNoCamera;
    default:
      if (!r.text.empty()) fprintf(out, "%s\n", r.text.c_str());
      return kExitFailed;
  }
}

}  // namespace

int RunCli(int argc, char **argv, const Backend &b, FILE *out, FILE *err) {
  if (argc < 2) {
    fputs(kUsage, err);
    return kExitUsage;
  }
  const std::string cmd = argv[1];
  ProgressDisplay progress(err, b.progress_on_terminal);
  CliLog sink(out, progress, b.clock_stamps);
  Logger log(&sink);
  FlasherFiles names;
  if (cmd == "run-script" && argc == 3) names.script = argv[2];
  Flasher flasher(*b.host, *b.clock, log, *b.files, &progress, names);

  if (cmd == "upgrade" && argc == 2) return ExitFor(flasher.Upgrade(), out);
  if (cmd == "scan" && argc == 2) {
    bool found = false;
    DeviceState st = flasher.ScanDownloadDrives(&found);
    if (!found) {
      fprintf(out, "no download drive\n");
      return kExitNoCamera;
    }
    const char *name = StageName(st);
    fprintf(out, "download drive: state %d (%s)\n", static_cast<int>(st), name ? name : "unknown");
    return kExitOk;
  }
  if (cmd == "tree" && argc == 2) {
    UsbTreeNode root;
    if (b.host->BuildUsbTree(root) != IoResult::kOk) {
      fprintf(err, "reading the USB tree failed\n");
      return kExitFailed;
    }
    PrintTree(out, root, 0);
    return kExitOk;
  }
  if (cmd == "switch" && argc == 3) {
    // What the tree dialog's OK does for the chosen device, then the main dialog's handling.
    int confirmed = flasher.ConfirmSelectedDevice(argv[2]);
    // ConfirmSelectedDevice yields 1 or 0; with 0, OnChildMessage returns kNotStarted with empty
    // text, so the command exits with kExitFailed after printing only the log lines.
    return ExitFor(flasher.OnChildMessage(confirmed), out);
  }
  if (cmd == "run-script" && argc == 3) {
    bool found = false;
    // A drive in another stage gives kExitFailed and no download drive at all gives kExitNoCamera;
    // only the boot-loader stage runs the script.
    if (flasher.ScanDownloadDrives(&found) != kStateUboot) {
      fprintf(out, "no download drive in the boot-loader stage\n");
      return found ? kExitFailed : kExitNoCamera;
    }
    return ExitFor(flasher.RunFirmwareUpdate(), out);
  }
  fputs(kUsage, err);
  return kExitUsage;
}

}  // namespace uvcf::cli
