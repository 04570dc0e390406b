/*
 * Runs as the first process of the sandbox's PID namespace: it joins the LAN's network namespace,
 * builds the file system, sets up eth0, then starts the device models and peers, waits for the
 * wait files and starts the camera programs. The launcher reads how it ended from its exit status:
 * kExitSetupFailed when the build fails, kExitReboot after SIGUSR1, and 0 after SIGTERM, SIGINT or
 * SIGHUP. Signals stay blocked and are taken one at a time by sigwaitinfo or sigtimedwait, and
 * g_programs lets ReapAll log which started program ended.
 */
#include "sandbox_init.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "camera_net.h"
#include "emulator.h"
#include "proc_util.h"

namespace camsim {

namespace {

// Bound for each ip step in SetUpNetwork.
constexpr int kNetTimeoutMs = 5000;
constexpr int kGracefulStopMs = 3000;  // camera processes end on SIGINT/SIGTERM within this
// Bound for reaping after the SIGKILL in EndAll.
constexpr int kReapAfterKillMs = 5000;

// Standard error until SandboxInitMain opens sandbox.log.
int g_log = 2;  // <run>/logs/sandbox.log

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  dprintf(g_log, "%s [sandbox] %s\n", TimeStamp().c_str(), buf);
}

// Never runs while the signals stay blocked; installing it only moves each signal off its default
// disposition.
void NoteSignal(int) {}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Runs the steps in order and stops at the first failure, without undoing the earlier steps. With
// eth0_boot, eth0 is left down, unaddressed and carrying BootMac.
bool SetUpNetwork(const InitContext &ctx) {
  const LanInfo &lan = *ctx.lan;
  // As the boot loader leaves it: the camera brings eth0 up and addresses it.
  const std::vector<std::vector<std::string>> boot_steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "set", "eth0", "down"},
      {"ip", "addr", "flush", "dev", "eth0"},
      {"ip", "link", "set", "eth0", "address", BootMac(*ctx.cfg, lan)},
  };
  const std::vector<std::vector<std::string>> static_steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "set", "eth0", "down"},
      {"ip", "addr", "flush", "dev", "eth0"},
      {"ip", "link", "set", "eth0", "up"},
      {"ip", "addr", "add", lan.cam_addr + "/" + std::to_string(lan.prefix), "dev", "eth0"},
      {"ip", "route", "replace", "default", "via", lan.host_addr, "dev", "eth0"},
  };
  for (const auto &s : ctx.cfg->eth0_boot ? boot_steps : static_steps) {
    if (RunArgv(s, kNetTimeoutMs, g_log) != 0) {
      Log("network step failed: %s", JoinWords(s).c_str());
      return false;
    }
  }
  return true;
}

void SetEnvironment(const InitContext &ctx) {
  const LaunchConfig &cfg = *ctx.cfg;
  clearenv();
  setenv("PATH",
         (std::string(kSandboxBinDir) +
          ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
             .c_str(),
         1);
  setenv("HOME", "/root", 1);
  setenv("CAMSIM_RUN", cfg.run_dir.c_str(), 1);
  setenv("CAMSIM_LOGS", (cfg.run_dir + "/logs").c_str(), 1);
  setenv("CAMSIM_FLASH", (cfg.run_dir + "/flash").c_str(), 1);
  setenv("CAMSIM_STANDINS", "/tmp/standins", 1);
  setenv("CAMSIM_ADDR", ctx.lan->cam_addr.c_str(), 1);
  setenv("CAMSIM_HOST_ADDR", ctx.lan->host_addr.c_str(), 1);
  setenv("CAMSIM_BOOT", std::to_string(ctx.boot).c_str(), 1);
  setenv("CAMSIM_ETH0", cfg.eth0_boot ? "boot" : "static", 1);
  if (!cfg.build_dir.empty()) setenv("CAMSIM_BUILD", cfg.build_dir.c_str(), 1);
}

// Camera programs named by a --bin entry run from their real path with their plain name as argv[0].
std::string ResolveProgram(const LaunchConfig &cfg, const std::string &name) {
  // A name with a '/' is used as given. A name matching the last part of a bins entry, such as
  // "camd" for "/b/camd", becomes that path; any other name is left to execvp's PATH search.
  if (name.find('/') != std::string::npos) return name;
  for (const std::string &b : cfg.bins)
    if (b.substr(b.rfind('/') + 1) == name) return b;
  return name;
}

// Returns the child's pid, or -1 when the log cannot be opened or fork fails. The log is opened in
// append mode, so each boot's output follows the earlier ones.
pid_t Spawn(const LaunchConfig &cfg, const ProgramSpec &p, int boot) {
  std::string log = cfg.run_dir + "/logs/" + p.log_name + ".log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    Log("cannot open %s: %s", log.c_str(), strerror(errno));
    return -1;
  }
  // The command line is in sandbox.log; repeating it here would let searches for a program's
  // output match its own command line.
  dprintf(fd, "%s [sandbox] boot %d: started\n", TimeStamp().c_str(), boot);
  std::string exe = ResolveProgram(cfg, p.argv[0]);
  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Resets everything this process set up, so programs start with no blocked signals and default
    // handling; setsid then gives each program its own session and process group.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    setsid();
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> argv = p.argv;
    // A program built for another machine is run through the emulator, which becomes the
    // executable, with argv rebuilt around the real path.
    if (!cfg.emulator.empty() && IsForeignProgram(exe)) {
      argv = EmulatedArgv(cfg.emulator, p.argv[0], exe, {p.argv.begin() + 1, p.argv.end()});
      exe = cfg.emulator[0];
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(exe.c_str(), args.data());
    // Goes to the program's log, because stderr is already redirected there.
    dprintf(2, "[sandbox] cannot run %s: %s\n", exe.c_str(), strerror(errno));
    _exit(127);
  }
  close(fd);
  return pid;
}

// Pids of the programs started by SpawnAll's lambda, mapped to their log names; an entry is
// removed when that program is reaped.
std::map<pid_t, std::string> g_programs;

// Reaps every child that has ended until none is left. Descendants orphaned into this namespace
// are also reaped, but only tracked programs are logged.
void ReapAll() {
  for (;;) {
    int st = 0;
    pid_t pid = waitpid(-1, &st, WNOHANG);
    if (pid <= 0) return;
    auto it = g_programs.find(pid);
    if (it == g_programs.end()) continue;
    if (WIFEXITED(st))
      Log("%s (pid %d) exited with status %d", it->second.c_str(), pid, WEXITSTATUS(st));
    else if (WIFSIGNALED(st))
      Log("%s (pid %d) killed by signal %d", it->second.c_str(), pid, WTERMSIG(st));
    g_programs.erase(it);
  }
}

// Ends every other process of the namespace: first_signal, then SIGKILL after a bound.
void EndAll(int first_signal) {
  kill(-1, first_signal);
  long long deadline = NowMs() + kGracefulStopMs;
  for (;;) {
    ReapAll();
    if (kill(-1, 0) != 0 && errno == ESRCH) return;
    if (NowMs() >= deadline) break;
    struct timespec nap = {0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  Log("processes left after %d ms: killing them", kGracefulStopMs);
  kill(-1, SIGKILL);
  deadline = NowMs() + kReapAfterKillMs;
  while (NowMs() < deadline) {
    ReapAll();
    if (kill(-1, 0) != 0 && errno == ESRCH) return;
    struct timespec nap = {0, 5 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
}

// Acts on one signal of the first process; stop and reboot requests do not return.
void HandleSignal(int sig, const siginfo_t &si, int boot) {
  if (sig == SIGCHLD) {
    ReapAll();
  } else if (sig == SIGUSR1) {
    Log("boot %d: reboot requested (pid %d)", boot, si.si_pid);
    EndAll(SIGTERM);
    sync();
    Log("boot %d: restarting", boot);
    _exit(kExitReboot);
  } else {
    Log("boot %d: stop requested (signal %d from pid %d)", boot, sig, si.si_pid);
    EndAll(SIGINT);
    sync();
    Log("boot %d: stopped", boot);
    _exit(0);
  }
}

// Waits (bounded) for the files the camera programs need, still answering signals.
void WaitFiles(const LaunchConfig &cfg, const sigset_t &set, int boot) {
  const long long deadline = NowMs() + cfg.wait_ms;
  for (const std::string &f : cfg.wait_files) {
    struct stat st;
    while (stat(f.c_str(), &st) != 0) {
      if (NowMs() >= deadline) {
        Log("gave up waiting for %s after %d ms", f.c_str(), cfg.wait_ms);
        return;
      }
      struct timespec nap = {0, 10 * 1000 * 1000};
      siginfo_t si;
      int sig = sigtimedwait(&set, &si, &nap);
      if (sig > 0) HandleSignal(sig, si, boot);
    }
  }
}

}  // namespace

void SandboxInitMain(const InitContext &ctx) {
  const LaunchConfig &cfg = *ctx.cfg;
  // The sandbox gets SIGKILL if the launcher dies.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int fd = open((cfg.run_dir + "/logs/sandbox.log").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) g_log = fd;
  // These descriptors are copies of the launcher's, made by clone; closing them keeps them out of
  // this process and the programs it starts.
  if (ctx.lan->lock_fd >= 0) close(ctx.lan->lock_fd);
  if (ctx.lan->index_fd >= 0) close(ctx.lan->index_fd);
  const int handled[] = {SIGCHLD, SIGTERM, SIGINT, SIGUSR1, SIGHUP};
  sigset_t set;
  sigemptyset(&set);
  for (int s : handled) {
    signal(s, NoteSignal);  // PID 1 only receives signals it handles
    sigaddset(&set, s);
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);

  Log("boot %d: building the sandbox", ctx.boot);
  std::string err;
  // This must come before BuildSandboxRoot, whose sysfs mount shows the interfaces of the current
  // network namespace, and before the ip steps that act on eth0.
  if (setns(ctx.lan->netns_fd, CLONE_NEWNET) != 0) {
    Log("setns(net): %s", strerror(errno));
    _exit(kExitSetupFailed);
  }
  close(ctx.lan->netns_fd);
  // Set in the new UTS namespace, for example "camsim1" for index 1.
  std::string hostname = "camsim" + std::to_string(cfg.index);
  sethostname(hostname.c_str(), hostname.size());
  SetEnvironment(ctx);
  // The order is needed: the GPIO files and the bin directory are written inside the new root, on
  // the mounts BuildSandboxRoot made.
  if (!BuildSandboxRoot(ctx, &err) || !PrepareGpioFiles(&err) || !PrepareBinDir(ctx, &err)) {
    Log("set-up failed: %s", err.c_str());
    _exit(kExitSetupFailed);
  }
  if (!SetUpNetwork(ctx)) _exit(kExitSetupFailed);
  if (cfg.eth0_boot) {
    Log("boot %d: eth0 down with MAC %s", ctx.boot, BootMac(cfg, *ctx.lan).c_str());
  } else {
    Log("boot %d: eth0 %s/%d, gateway %s", ctx.boot, ctx.lan->cam_addr.c_str(), ctx.lan->prefix,
        ctx.lan->host_addr.c_str());
  }

  // A program that cannot be spawned is skipped and not tracked; the others still start.
  auto start = [&](const std::vector<ProgramSpec> &list) {
    for (const ProgramSpec &p : list) {
      pid_t pid = Spawn(cfg, p, ctx.boot);
      if (pid > 0) {
        g_programs[pid] = p.log_name;
        Log("started %s (pid %d): %s", p.log_name.c_str(), pid, JoinWords(p.argv).c_str());
      }
    }
  };
  start(cfg.devsim);
  start(cfg.peers);
  WaitFiles(cfg, set, ctx.boot);
  start(cfg.cameras);
  // Marks the boot as complete; the launcher removes this file once the first process has ended.
  WriteFileAtomic(cfg.run_dir + "/state/booted", std::to_string(ctx.boot) + "\n");
  Log("boot %d: running", ctx.boot);

  for (;;) {
    siginfo_t si;
    int sig = sigwaitinfo(&set, &si);
    // A failed wait, such as EINTR, is simply repeated; stop and reboot requests end the process
    // inside HandleSignal.
    if (sig < 0) continue;
    HandleSignal(sig, si, ctx.boot);
  }
}

}  // namespace camsim
