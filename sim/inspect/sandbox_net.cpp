// The sandbox client's view of the camera's network: eth0's address, the LAN's DHCP server and
// the camera's link.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sandbox_client.h"

namespace camsim {

namespace {

// Monotonic milliseconds for the deadlines below.
long long Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// ms must stay under 1000, because tv_nsec of a full second or more is rejected by nanosleep.
void Sleep(int ms) {
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Runs argv on the host with a bound; output and status.
RunResult RunHost(const std::vector<std::string> &argv_in, int timeout_ms) {
  // Runs on the host without entering any namespace, with the caller's environment searched
  // through PATH. status stays -1 on pipe or fork failure or death by a signal; an exec failure
  // reports 127.
  RunResult res;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return res;
  std::vector<std::string> args = argv_in;
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return res;
  }
  // Output is read until end of file or the deadline, and the same deadline then bounds reaping,
  // so timeout_ms covers both.
  const long long deadline = Now() + timeout_ms;
  char buf[4096];
  for (;;) {
    const long long left = deadline - Now();
    if (left <= 0) break;
    pollfd pfd = {p[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    res.output.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (Now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      res.output += "\n[timed out]";
      return res;
    }
    Sleep(10);
  }
  if (WIFEXITED(st)) res.status = WEXITSTATUS(st);
  return res;
}

// The whole NUL-separated command line; empty for a missing process or a zombie.
std::string CmdLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace

std::string Sandbox::Eth0Address() const {
  const RunResult r = Run({"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, 5000);
  const size_t at = r.output.find("inet ");
  if (r.status != 0 || at == std::string::npos) return "";
  const size_t start = at + 5;
  return r.output.substr(start, r.output.find('/', start) - start);
}

// An empty want accepts any address. *got holds the last address seen, even on timeout, and the
// address is checked every 100 ms.
bool Sandbox::WaitEth0Address(const std::string &want, int timeout_ms, std::string *got) const {
  const long long deadline = Now() + timeout_ms;
  std::string addr;
  for (;;) {
    addr = Eth0Address();
    if (got != nullptr) *got = addr;
    if (!addr.empty() && (want.empty() || addr == want)) return true;
    if (Now() >= deadline) return false;
    Sleep(100);
  }
}

// nsenter -n joins only the network namespace of the LAN holder, whose pid Start read from the net
// file.
RunResult Sandbox::RunOnLan(const std::vector<std::string> &argv, int timeout_ms) const {
  std::vector<std::string> full = {"nsenter", "-t", std::to_string(lan_holder_), "-n"};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunHost(full, timeout_ms);
}

// Signals the pid only if its command line names udhcpd, so a stale pid file naming some other
// process is left alone.
bool Sandbox::DhcpServerStop() const {
  const RunResult r = RunHost({"cat", run_dir_ + "/dhcp/udhcpd.pid"}, 5000);
  const pid_t pid = static_cast<pid_t>(atoi(r.output.c_str()));
  if (r.status != 0 || pid <= 1) return false;
  if (CmdLine(pid).find("udhcpd") == std::string::npos) return false;
  kill(pid, SIGTERM);
  // Ended: gone, or a zombie (no command line) until the launcher that started it reaps it.
  for (int waited = 0; waited < 5000; waited += 20) {
    if (kill(pid, 0) != 0 || CmdLine(pid).empty()) return true;
    Sleep(20);
  }
  return false;
}

bool Sandbox::DhcpServerStart() const {
  // Reuses the config the launcher wrote and runs in the LAN's network namespace; success is exit
  // status 0.
  return RunOnLan({"busybox", "udhcpd", run_dir_ + "/dhcp/udhcpd.conf"}).status == 0;
}

std::string Sandbox::DhcpLeases() const {
  const RunResult pid = RunHost({"cat", run_dir_ + "/dhcp/udhcpd.pid"}, 5000);
  const pid_t server = static_cast<pid_t>(atoi(pid.output.c_str()));
  // SIGUSR1 makes the server write its lease file now: wait (bounded) until it has.
  const std::string file = run_dir_ + "/dhcp/udhcpd.leases";
  // The lease file's modification time before the signal is the baseline. The loop gives up after
  // about 2 s, and the leases are dumped either way.
  struct stat before {};
  stat(file.c_str(), &before);
  if (server > 1 && kill(server, SIGUSR1) == 0) {
    for (int waited = 0; waited < 2000; waited += 10) {
      struct stat now {};
      if (stat(file.c_str(), &now) == 0 && (now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                            now.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
        break;
      Sleep(10);
    }
  }
  return RunHost({"busybox", "dumpleases", "-f", run_dir_ + "/dhcp/udhcpd.leases"}, 5000).output;
}

bool Sandbox::SetLink(bool up) const {
  return RunOnLan({"ip", "link", "set", "cam" + std::to_string(index_), up ? "up" : "down"})
             .status == 0;
}

}  // namespace camsim
