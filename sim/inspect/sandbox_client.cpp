/*
 * Drives a camera sandbox from the host test process. Start forks the launcher with a command line
 * built from SandboxOptions. It then polls files the launcher writes under the run directory
 * (state/booted, net, init.pid, logs) to learn when a boot has started and where the camera lives.
 * boot() and init_pid() reread those files on every call, so they follow reboots and power cuts.
 * Run and the IPC helpers fork a child that joins the namespaces of the current boot's first
 * process, while Stop, PowerCut and PowerOn steer the launcher with signals. Every wait naps 10 ms
 * between checks against a monotonic deadline.
 */
#include "sandbox_client.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "ns_ops.h"

#ifndef CAMSIM_LAUNCHER_PATH
// Build-time settings; the fallbacks let the file compile alone, and an empty camera-program list
// adds no --bin arguments.
#define CAMSIM_LAUNCHER_PATH "camsim"
#endif
#ifndef CAMSIM_BUILD_DIR
#define CAMSIM_BUILD_DIR "/tmp"
#endif
#ifndef CAMSIM_SOURCE_DIR
#define CAMSIM_SOURCE_DIR "."
#endif
#ifndef CAMSIM_CAMERA_BINS
#define CAMSIM_CAMERA_BINS ""
#endif

namespace camsim {

namespace {

constexpr int kPollMs = 10;
constexpr int kChildSlackMs = 5000;  // set-up time of a helper child on top of its own bound
// PATH for commands started by Run; earlier entries take precedence, so programs in the first
// directory shadow same-named system ones.
constexpr const char *kSandboxPath =
    "/run/camsim/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Monotonic milliseconds, so deadlines do not move when the wall clock is changed; e.g. 3 s and
// 250000000 ns give 3250.
long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void Nap() {
  struct timespec nap = {0, kPollMs * 1000 * 1000};
  nanosleep(&nap, nullptr);
}

// Replaces *out with the file's bytes and returns false only when open fails. A read error midway
// still returns true with what was read, and a missing file leaves *out untouched.
bool Slurp(const std::string &path, std::string *out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  return true;
}

// Returns fallback for a missing or empty file, otherwise atoi of the text, which ignores a
// trailing newline ("3\n" gives 3) and gives 0 for text without leading digits.
int ReadInt(const std::string &path, int fallback) {
  std::string s;
  if (!Slurp(path, &s) || s.empty()) return fallback;
  return atoi(s.c_str());
}

void SetErr(std::string *err, const std::string &msg) {
  if (err) *err = msg;
}

// Reads everything from fd until EOF or the deadline.
bool ReadAll(int fd, long long deadline, std::string *out) {
  char buf[8192];
  for (;;) {
    // Returns false at the deadline with the bytes read so far already in *out; it returns true
    // only when read reports end of file (every writer closed) or an error.
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // poll returning 0 means the remaining time ran out.
    if (r <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Runs fn in a child that first enters the sandbox's IPC namespace; the child sends back a status
// byte and its bytes or error text.
using ChildFn = std::function<bool(std::vector<uint8_t> *, std::string *)>;
bool InIpcNamespace(pid_t init, int timeout_ms, const ChildFn &fn, std::vector<uint8_t> *out,
                    std::string *err) {
  // init <= 0 is what init_pid reports while no boot is running.
  if (init <= 0) {
    SetErr(err, "the camera is off");
    return false;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    SetErr(err, "pipe failed");
    return false;
  }
  pid_t pid = fork();
  // The child joins only the IPC namespace, so SysV keys resolve to the sandbox's queues and
  // segments. Its reply is '1' followed by the data, or '0' followed by the error text.
  if (pid == 0) {
    close(p[0]);
    std::vector<uint8_t> data;
    std::string msg;
    // fn runs only after EnterSandbox succeeds; on either failure msg holds the reason.
    bool ok = EnterSandbox(init, kNsIpc, &msg) && fn(&data, &msg);
    std::string reply(1, ok ? '1' : '0');
    if (ok)
      reply.append(data.begin(), data.end());
    else
      reply += msg;
    size_t off = 0;
    while (off < reply.size()) {
      ssize_t n = write(p[1], reply.data() + off, reply.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // _exit skips atexit handlers and stdio buffers the child inherited from the test process.
    _exit(0);
  }
  // The parent must drop its write end, or ReadAll would never see end of file after the child
  // exits.
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    SetErr(err, "fork failed");
    return false;
  }
  std::string reply;
  // The bound is the operation's own timeout plus five seconds for fork and namespace entry;
  // callers passing 0 get just those five seconds.
  bool done = ReadAll(p[0], NowMs() + timeout_ms + kChildSlackMs, &reply);
  close(p[0]);
  // The child is killed before the blocking waitpid, so reaping cannot hang on a stuck helper.
  if (!done) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // An empty reply means the child ended before writing its status byte.
  if (!done || reply.empty()) {
    SetErr(err, "helper in the sandbox did not answer");
    return false;
  }
  if (reply[0] != '1') {
    SetErr(err, reply.substr(1));
    return false;
  }
  if (out) out->assign(reply.begin() + 1, reply.end());
  return true;
}

}  // namespace

// nftw callback that removes each entry and returns 0, so the walk continues past entries that
// fail to go.
static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// Stops a running launcher, then deletes the run directory only if Start created it. FTW_DEPTH
// removes contents before their directory, FTW_PHYS does not follow symlinks, and FTW_MOUNT keeps
// the walk on one filesystem.
Sandbox::~Sandbox() {
  if (running()) Stop();
  const char *keep = getenv("CAMSIM_KEEP_RUNS");
  if (own_run_dir_ && !(keep && strcmp(keep, "1") == 0))
    nftw(run_dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool Sandbox::Start(const SandboxOptions &o, std::string *err) {
  if (running()) {
    SetErr(err, "already running");
    return false;
  }
  // index_ is kept for SetLink, which names the camera's bridge port cam<index>.
  run_dir_ = o.run_dir;
  index_ = o.index;
  // The base mkdir result is ignored because an existing base is normal; if the base cannot be
  // made, mkdtemp fails and Start reports it.
  if (run_dir_.empty()) {
    std::string base = std::string(CAMSIM_BUILD_DIR) + "/sandbox-runs";
    mkdir(base.c_str(), 0755);
    std::string tmpl = base + "/sb-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      SetErr(err, "cannot create a run directory under " + base);
      return false;
    }
    run_dir_ = tmpl;
    own_run_dir_ = true;
  } else if (mkdir(run_dir_.c_str(), 0755) != 0 && errno != EEXIST) {
    SetErr(err, "cannot create " + run_dir_);
    return false;
  }
  // A reused run directory may hold the state of a launcher that was killed: a stale "booted"
  // would make the wait below return at once with that launcher's pids.
  unlink((run_dir_ + "/state/booted").c_str());
  unlink((run_dir_ + "/state/state").c_str());
  // Fixed launcher options come first, then optional ones; the two boot-again choices map true to
  // "boot" and false to "off".
  std::vector<std::string> args = {CAMSIM_LAUNCHER_PATH,
                                   "--run-dir",
                                   run_dir_,
                                   "--index",
                                   std::to_string(o.index),
                                   "--build-dir",
                                   CAMSIM_BUILD_DIR,
                                   "--source-dir",
                                   CAMSIM_SOURCE_DIR,
                                   "--on-reboot",
                                   o.reboot_boots_again ? "boot" : "off",
                                   "--on-power-cut",
                                   o.power_cut_boots_again ? "boot" : "off"};
  if (o.keep_flash) args.push_back("--keep-flash");
  if (!o.join_run_dir.empty()) {
    args.push_back("--join");
    args.push_back(o.join_run_dir);
  }
  // The camera's programs that this build has, separated by ':'.
  std::string bins = CAMSIM_CAMERA_BINS;
  // Splits on ':' and passes each path that is executable. Empty segments, as in "a::b" or a
  // trailing ':', are skipped. e.g. "x:y" takes "x" at 0..1, then "y" at 2..3, then pos 4 ends the
  // loop.
  for (size_t pos = 0; pos < bins.size();) {
    size_t semi = bins.find(':', pos);
    if (semi == std::string::npos) semi = bins.size();
    std::string b = bins.substr(pos, semi - pos);
    if (!b.empty() && access(b.c_str(), X_OK) == 0) {
      args.push_back("--bin");
      args.push_back(b);
    }
    pos = semi + 1;
  }
  // Each list file is passed only if readable, so a build lacking one still starts.
  if (o.with_devsim_and_peers) {
    for (const char *list : {"/sim/devsim/sandbox.list", "/sim/peersim/sandbox.list"}) {
      std::string path = std::string(CAMSIM_SOURCE_DIR) + list;
      if (access(path.c_str(), R_OK) == 0) {
        args.push_back("--list");
        args.push_back(path);
      }
    }
  }
  // A "sh:" line becomes --start-sh with the prefix removed, whatever list it came from; e.g.
  // "sh:sleep 1" gives --start-sh "sleep 1".
  auto add = [&](const char *flag, const std::vector<std::string> &lines) {
    for (const auto &l : lines) {
      bool sh = l.rfind("sh:", 0) == 0;
      args.push_back(sh ? "--start-sh" : flag);
      args.push_back(sh ? l.substr(3) : l);
    }
  };
  // Device models, then peers, then programs: the launcher receives them in this order.
  add("--devsim", o.devsim);
  add("--peer", o.peers);
  add("--start", o.programs);
  for (const auto &w : o.wait_files) {
    args.push_back("--wait-file");
    args.push_back(w);
  }
  // Extra arguments go last, after every generated one.
  args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());

  // argv points into the strings of args, which must stay unchanged and alive until execv.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out_path = run_dir_ + "/launcher.log";
  // The pid is taken before fork so the child can detect a parent that died before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A test that dies takes its sandbox with it (SIGTERM: the launcher cleans up).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended in that window no death signal would ever come, so the child quits
    // rather than run an orphaned launcher.
    if (getppid() != parent) _exit(1);
    // launcher.log is included in Start's error text when the launcher ends before booting.
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // Clears any signal mask inherited from the test thread, so the launcher can receive the
    // SIGINT and SIGUSR1 sent by Stop and PowerOn.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    SetErr(err, "fork failed");
    return false;
  }
  launcher_ = pid;
  const long long deadline = NowMs() + o.start_timeout_ms;
  // Waits for state/booted to reach 1. A launcher that exits first is reaped here, and launcher_
  // is reset so running() is false.
  while (boot() < 1) {
    int st = 0;
    if (waitpid(launcher_, &st, WNOHANG) == launcher_) {
      launcher_ = -1;
      std::string text, sandbox_log;
      Slurp(out_path, &text);
      Slurp(run_dir_ + "/logs/sandbox.log", &sandbox_log);
      SetErr(err, "launcher ended: " + text + sandbox_log);
      return false;
    }
    // On timeout Stop ends the launcher, so a failed Start leaves no sandbox behind.
    if (NowMs() >= deadline) {
      SetErr(err, "sandbox did not boot within " + std::to_string(o.start_timeout_ms) + " ms");
      Stop();
      return false;
    }
    Nap();
  }
  if (!ReadNetFile()) {
    SetErr(err, "no net file in " + run_dir_);
    Stop();
    return false;
  }
  return true;
}

bool Sandbox::ReadNetFile() {
  std::string text;
  if (!Slurp(run_dir_ + "/net", &text)) return false;
  // Finds the first "key=" in the text and returns up to the next newline or the end of the text;
  // a missing key gives "".
  auto field = [&](const std::string &k) {
    size_t p = text.find(k + "=");
    if (p == std::string::npos) return std::string();
    p += k.size() + 1;
    return text.substr(p, text.find('\n', p) - p);
  };
  camera_addr_ = field("camera_addr");
  host_addr_ = field("host_addr");
  host_if_ = field("host_if");
  // A missing or non-numeric lan_holder becomes 0 through atoi.
  lan_holder_ = static_cast<pid_t>(atoi(field("lan_holder").c_str()));
  // Success needs only camera_addr; the other fields may be empty.
  return !camera_addr_.empty();
}

// SIGINT lets the launcher clean up. If it has not exited by the deadline it is SIGKILLed, reaped
// and false is returned; launcher_ is reset either way.
bool Sandbox::Stop(int timeout_ms) {
  if (!running()) return true;
  kill(launcher_, SIGINT);
  const long long deadline = NowMs() + timeout_ms;
  bool ended = false;
  while (NowMs() < deadline) {
    if (waitpid(launcher_, nullptr, WNOHANG) == launcher_) {
      ended = true;
      break;
    }
    Nap();
  }
  if (!ended) {
    kill(launcher_, SIGKILL);
    waitpid(launcher_, nullptr, 0);
  }
  launcher_ = -1;
  return ended;
}

// Read on every call, so it follows reboots; a missing or empty init.pid gives -1.
pid_t Sandbox::init_pid() const {
  return ReadInt(run_dir_ + "/init.pid", -1);
}

// 0 when state/booted is absent or empty.
int Sandbox::boot() const {
  return ReadInt(run_dir_ + "/state/booted", 0);
}

std::string Sandbox::LogPath(const std::string &name) const {
  return run_dir_ + "/logs/" + name + ".log";
}

std::string Sandbox::ReadLog(const std::string &name) const {
  std::string s;
  Slurp(LogPath(name), &s);
  return s;
}

// 0 for a missing log, so a mark taken before the log exists searches from its start.
size_t Sandbox::LogSize(const std::string &name) const {
  struct stat st;
  return stat(LogPath(name).c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Rereads the whole log each pass and matches only text starting at or after from_offset. e.g.
// with mark 100, text at 40 does not count. The log is read at least once even with a zero
// timeout.
bool Sandbox::WaitForLog(const std::string &name, const std::string &text, int timeout_ms,
                         size_t from_offset) const {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    std::string s = ReadLog(name);
    if (s.size() > from_offset && s.find(text, from_offset) != std::string::npos) return true;
    if (NowMs() >= deadline) return false;
    Nap();
  }
}

// Reads standins/<name>.log and splits it on '\n'. A trailing newline adds no empty entry, but
// blank lines in the middle are kept; a missing file gives an empty vector.
std::vector<std::string> Sandbox::StandinCalls(const std::string &name) const {
  std::string s;
  Slurp(run_dir_ + "/standins/" + name + ".log", &s);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

bool Sandbox::WaitForStandinCall(const std::string &name, const std::string &text,
                                 int timeout_ms) const {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // A match is a substring of any single call line.
    for (const auto &l : StandinCalls(name))
      if (l.find(text) != std::string::npos) return true;
    if (NowMs() >= deadline) return false;
    Nap();
  }
}

std::string Sandbox::FlashPath(const std::string &relative) const {
  return run_dir_ + "/flash/" + relative;
}

// /proc/<pid>/root shows the first process's root filesystem, so the returned path changes with
// each boot's init_pid.
std::string Sandbox::HostPath(const std::string &inside_path) const {
  pid_t init = init_pid();
  if (init <= 0) return "";
  return "/proc/" + std::to_string(init) + "/root" + inside_path;
}

RunResult Sandbox::Run(const std::vector<std::string> &argv_in, int timeout_ms) const {
  RunResult res;
  pid_t init = init_pid();
  // status stays -1, with the reason in output.
  if (init <= 0 || argv_in.empty()) {
    res.output = "the camera is off";
    return res;
  }
  // This fixed environment replaces the caller's; only these variables reach the command.
  std::vector<std::string> env_s = {
      std::string("PATH=") + kSandboxPath,   "HOME=/root",
      "CAMSIM_STANDINS=/tmp/standins",       "CAMSIM_RUN=" + run_dir_,
      "CAMSIM_FLASH=" + run_dir_ + "/flash", "CAMSIM_ADDR=" + camera_addr_,
      "CAMSIM_HOST_ADDR=" + host_addr_};
  std::vector<char *> envp, argv;
  for (auto &e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Copied because execvpe takes non-const char pointers.
  std::vector<std::string> args = argv_in;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int p[2];
  // A pipe failure returns status -1 with empty output.
  if (pipe2(p, O_CLOEXEC) != 0) return res;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string msg;
    // An entry failure is written to the output pipe and reported as exit status 126.
    if (!EnterSandbox(init, kNsAll, &msg)) {
      dprintf(p[1], "%s\n", msg.c_str());
      _exit(126);
    }
    // The PID namespace applies to children: the command runs in a grandchild.
    pid_t g = fork();
    if (g == 0) {
      // Ties the command to the middle process, so killing that process on timeout also ends the
      // command.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDONLY);
      // stdin is /dev/null, so a command reading input gets end of file instead of the test's
      // terminal.
      dup2(devnull, 0);
      dup2(p[1], 1);
      dup2(p[1], 2);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // The middle process drops its write end, so end of file comes once the command and its
    // descendants close theirs.
    close(p[1]);
    int st = 0;
    if (g < 0 || waitpid(g, &st, 0) != g) _exit(126);
    // Forwards the command's exit status; death by a signal becomes 255, which the parent treats
    // as no status.
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 255);
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return res;
  }
  bool done = ReadAll(p[0], NowMs() + timeout_ms, &res.output);
  close(p[0]);
  int st = 0;
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    res.output += "\n[timed out]";
    return res;
  }
  // Output closed: the command ended (or closed its output); its status follows within the bound.
  const long long deadline = NowMs() + timeout_ms;
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (NowMs() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return res;
    }
    Nap();
  }
  // e.g. exit 0 gives status 0, and exit 255 or a signal leaves -1. The middle process's 126
  // (entry failed) and 127 (exec failed) come through as they are.
  if (WIFEXITED(st) && WEXITSTATUS(st) != 255) res.status = WEXITSTATUS(st);
  return res;
}

bool Sandbox::QueueSend(uint32_t key, long type, const std::vector<uint8_t> &payload, bool create,
                        std::string *err) const {
  // Sends with timeout 0, so the helper child has only the five-second slack.
  return InIpcNamespace(
      init_pid(), 0,
      [&](std::vector<uint8_t> *, std::string *e) {
        return camsim::QueueSend(key, type, payload, create, e);
      },
      nullptr, err);
}

bool Sandbox::QueueReceive(uint32_t key, long type, size_t size, std::vector<uint8_t> *out,
                           int timeout_ms, std::string *err) const {
  // timeout_ms bounds the receive inside the namespace and, with the slack added, the wait for the
  // helper's reply.
  return InIpcNamespace(
      init_pid(), timeout_ms,
      [&](std::vector<uint8_t> *o, std::string *e) {
        return camsim::QueueReceive(key, type, size, timeout_ms, o, e);
      },
      out, err);
}

bool Sandbox::ShmRead(uint32_t key, size_t offset, size_t length, std::vector<uint8_t> *out,
                      std::string *err) const {
  return InIpcNamespace(
      init_pid(), 0,
      [&](std::vector<uint8_t> *o, std::string *e) {
        return camsim::ShmRead(key, offset, length, o, e);
      },
      out, err);
}

bool Sandbox::ShmWrite(uint32_t key, size_t offset, const std::vector<uint8_t> &data,
                       std::string *err) const {
  return InIpcNamespace(
      init_pid(), 0,
      [&](std::vector<uint8_t> *, std::string *e) {
        return camsim::ShmWrite(key, offset, data, e);
      },
      nullptr, err);
}

bool Sandbox::PowerCut(int timeout_ms) {
  pid_t init = init_pid();
  int before = boot();
  // Needs a live boot: a first process and boot() of at least 1.
  if (init <= 0 || before < 1) return false;
  // Killing the first process of a PID namespace ends every process in it.
  kill(init, SIGKILL);
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    std::string state;
    Slurp(run_dir_ + "/state/state", &state);
    // Done when the launcher writes a state beginning "off".
    if (state.rfind("off", 0) == 0) return true;
    if (boot() > before) return true;  // the launcher boots again at once (power_cut_boots_again)
    // Fails early once the launcher itself is gone.
    if (NowMs() >= deadline || !running()) return false;
    Nap();
  }
}

bool Sandbox::PowerOn(int timeout_ms) {
  std::string state;
  Slurp(run_dir_ + "/state/state", &state);
  // Acts only when state reads "off N", where N is the last boot; e.g. "off 3" sends SIGUSR1 and
  // waits for boot 4.
  if (!running() || state.rfind("off ", 0) != 0) return false;
  int last = atoi(state.c_str() + 4);
  kill(launcher_, SIGUSR1);
  return WaitBoot(last + 1, timeout_ms);
}

// Matches boot() equal to n, not n or later.
bool Sandbox::WaitBoot(int n, int timeout_ms) const {
  const long long deadline = NowMs() + timeout_ms;
  while (boot() != n) {
    if (NowMs() >= deadline) return false;
    Nap();
  }
  return true;
}

}  // namespace camsim
