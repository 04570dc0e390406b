// camsim: runs one simulated camera in a sandbox of Linux namespaces on a virtual LAN.
//
// The launcher stays on the host: it reserves a /24 of 198.18.0.0/15, creates the network
// namespace and the veth pair, and then boots the sandbox: a child in new mount, IPC, UTS and PID
// namespaces (sandbox_init.cpp) that starts the device models, the peers and the camera programs.
// When the sandbox's first process ends, the launcher decides what happens next: a reboot call
// boots again, a power cut (the first process killed) leaves the camera off until SIGUSR1 (power
// on), SIGINT/SIGTERM stop everything and clean up.
//
// Run directory: launcher.pid, init.pid (host pid of the first process while it runs), state
// ("running N", "off N"), net (addresses), logs/<program>.log, flash/ (setting_A, setting_B,
// customer, eeprom), standins/<name>.log (argv of every stand-in call). The settings volumes are
// small file systems held in the launcher's own mount namespace (flash_volumes.h).
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera_net.h"
#include "flash_volumes.h"
#include "host_net.h"
#include "launch_config.h"
#include "proc_util.h"
#include "sandbox_init.h"

using namespace camsim;

namespace {

constexpr int kStopBoundMs = 15000;  // the first process stops its programs within this
constexpr size_t kChildStack = 1 << 20;

void Say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  printf("%s [camsim] %s\n", TimeStamp().c_str(), buf);
  fflush(stdout);
}

void NoteSignal(int) {}

int ChildMain(void *arg) {
  SandboxInitMain(*static_cast<const InitContext *>(arg));
}

void SetState(const LaunchConfig &cfg, const std::string &s) {
  WriteFileAtomic(cfg.run_dir + "/state/state", s + "\n");
}

bool PrepareRunDir(const LaunchConfig &cfg) {
  const std::string &r = cfg.run_dir;
  if (!MakeDirs(r)) return false;
  RemoveTree(r + "/state");
  RemoveTree(r + "/logs");
  RemoveTree(r + "/standins");
  if (cfg.keep_flash)
    RecoverSettingsVolumes(cfg);
  else
    RemoveTree(r + "/flash");
  // /customer/orvane/usr holds the reboot markers: flash on the camera, present at every boot.
  for (const char *d : {"/logs", "/state", "/standins", "/.mnt", "/flash/setting_A",
                        "/flash/setting_B", "/flash/customer/orvane/usr", "/flash/eeprom"}) {
    if (!MakeDirs(r + d)) return false;
  }
  chmod((r + "/standins").c_str(), 0777);
  return true;
}

void CleanRunDir(const LaunchConfig &cfg) {
  const std::string &r = cfg.run_dir;
  rmdir((r + "/.mnt").c_str());
  RemoveTree(r + "/state");
  unlink((r + "/init.pid").c_str());
  unlink((r + "/net").c_str());
  if (!cfg.keep_flash) RemoveTree(r + "/flash");
  unlink((r + "/launcher.pid").c_str());
}

enum class Ended { kStopped, kReboot, kPowerCut, kSetupFailed };

}  // namespace

int main(int argc, char **argv) {
  LaunchConfig cfg;
  std::string err;
  if (!ParseArgs(argc, argv, &cfg, &err)) {
    if (!err.empty()) fprintf(stderr, "camsim: %s\n", err.c_str());
    fputs(Usage(), stderr);
    return 2;
  }
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1};
  sigset_t set;
  sigemptyset(&set);
  for (int s : handled) {
    signal(s, NoteSignal);
    sigaddset(&set, s);
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (!PrepareRunDir(cfg)) {
    fprintf(stderr, "camsim: cannot prepare run directory %s\n", cfg.run_dir.c_str());
    return 1;
  }
  LanInfo lan;
  if (!LanCreate(cfg.index, cfg.join_run_dir, &lan, &err)) {
    fprintf(stderr, "camsim: %s\n", err.c_str());
    CleanRunDir(cfg);
    return 1;
  }
  const bool net_ok = (!cfg.eth0_boot || PrepareEepromMac(cfg, lan, &err)) &&
                      (!cfg.dhcp_server || !lan.owner || StartDhcpServer(cfg, lan, &err));
  if (!net_ok || !OpenSettingsVolumes(cfg, &err)) {
    fprintf(stderr, "camsim: %s\n", err.c_str());
    CloseSettingsVolumes(cfg);
    StopDhcpServer(cfg);
    LanDestroy(&lan);
    CleanRunDir(cfg);
    return 1;
  }
  WriteFileAtomic(cfg.run_dir + "/net", LanDescribe(lan));
  WriteFileAtomic(cfg.run_dir + "/launcher.pid", std::to_string(getpid()) + "\n");
  Say("camera at %s on the LAN %s (host end %s, %s); logs in %s/logs", lan.cam_addr.c_str(),
      (lan.cam_addr.substr(0, lan.cam_addr.rfind('.')) + ".0/24").c_str(), lan.host_if.c_str(),
      lan.host_addr.c_str(), cfg.run_dir.c_str());

  void *stack =
      mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  int rc = 0;
  bool stop = false;
  int boot = 0;
  while (!stop) {
    ++boot;
    InitContext ctx{&cfg, &lan, boot};
    pid_t child = clone(ChildMain, static_cast<char *>(stack) + kChildStack,
                        CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWPID | SIGCHLD, &ctx);
    if (child < 0) {
      Say("cannot create the sandbox: %s", strerror(errno));
      rc = 1;
      break;
    }
    WriteFileAtomic(cfg.run_dir + "/init.pid", std::to_string(child) + "\n");
    SetState(cfg, "running " + std::to_string(boot));
    Say("boot %d: sandbox first process is pid %d", boot, child);
    int st = 0;
    bool asked_to_stop = false;
    for (;;) {
      int sig = sigwaitinfo(&set, nullptr);
      if (sig == SIGCHLD) {
        if (waitpid(child, &st, WNOHANG) == child) break;
      } else if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
        asked_to_stop = true;
        kill(child, SIGTERM);
        if (!WaitPidBounded(child, kStopBoundMs, &st)) {
          Say("boot %d: sandbox did not stop in %d ms, killing it", boot, kStopBoundMs);
          kill(child, SIGKILL);
          WaitPidBounded(child, kStopBoundMs, &st);
        }
        break;
      }
    }
    unlink((cfg.run_dir + "/init.pid").c_str());
    unlink((cfg.run_dir + "/state/booted").c_str());
    // The volumes keep their contents in this namespace; the saved copy on the host follows.
    if (!SaveSettingsVolumes(cfg, &err)) Say("boot %d: %s", boot, err.c_str());
    Ended how = Ended::kStopped;
    if (asked_to_stop)
      how = Ended::kStopped;
    else if (WIFEXITED(st) && WEXITSTATUS(st) == kExitReboot)
      how = Ended::kReboot;
    else if (WIFEXITED(st) && WEXITSTATUS(st) == kExitSetupFailed)
      how = Ended::kSetupFailed;
    else if (WIFSIGNALED(st))
      how = Ended::kPowerCut;
    switch (how) {
      case Ended::kStopped:
        Say("boot %d: stopped", boot);
        stop = true;
        break;
      case Ended::kSetupFailed:
        Say("boot %d: the sandbox could not be built (see logs/sandbox.log)", boot);
        rc = 1;
        stop = true;
        break;
      case Ended::kReboot:
        Say("boot %d: reboot", boot);
        if (cfg.reboot_boots_again) continue;
        break;
      case Ended::kPowerCut:
        Say("boot %d: power cut (first process killed by signal %d)", boot, WTERMSIG(st));
        if (cfg.power_cut_boots_again) continue;
        break;
    }
    if (stop) break;
    SetState(cfg, "off " + std::to_string(boot));
    Say("camera is off; SIGUSR1 to pid %d powers it on", getpid());
    for (;;) {
      int sig = sigwaitinfo(&set, nullptr);
      if (sig == SIGUSR1) break;
      if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
        stop = true;
        break;
      }
    }
  }
  SetState(cfg, "stopping");
  CloseSettingsVolumes(cfg);
  StopDhcpServer(cfg);
  LanDestroy(&lan);
  CleanRunDir(cfg);
  Say("stopped; logs kept in %s/logs", cfg.run_dir.c_str());
  return rc;
}
