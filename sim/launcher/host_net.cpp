#include "host_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "proc_util.h"

namespace camsim {

static constexpr int kLanCount = 512;  // /24s in 198.18.0.0/15
static constexpr int kIpTimeoutMs = 5000;

static std::string LanPrefix(int lan) {
  return "198." + std::to_string(18 + lan / 256) + "." + std::to_string(lan % 256) + ".";
}

// True when any host interface already has an address in this /24.
static bool LanInUseOnHost(int lan) {
  struct ifaddrs *ifs = nullptr;
  if (getifaddrs(&ifs) != 0) return true;
  bool used = false;
  const std::string prefix = LanPrefix(lan);
  for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (std::string(buf).rfind(prefix, 0) == 0) used = true;
  }
  freeifaddrs(ifs);
  return used;
}

// An abstract Unix socket name is free again as soon as its owner dies, so a killed launcher
// never leaves a reservation behind.
static int ReserveLan(int lan) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::string name = "camsim-lan-" + std::to_string(lan);
  memcpy(sa.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static pid_t StartHolder(std::string *err) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    *err = "pipe failed";
    return -1;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    if (write(p[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    *err = "fork failed";
    return -1;
  }
  struct pollfd pfd = {p[0], POLLIN, 0};
  char c = 0;
  bool ok = poll(&pfd, 1, 5000) == 1 && read(p[0], &c, 1) == 1 && c == 'y';
  close(p[0]);
  if (!ok) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    *err = "cannot create a network namespace (needs root)";
    return -1;
  }
  return pid;
}

bool LanCreate(int index, LanInfo *lan, std::string *err) {
  lan->holder = StartHolder(err);
  if (lan->holder < 0) return false;
  std::string nspath = "/proc/" + std::to_string(lan->holder) + "/ns/net";
  lan->netns_fd = open(nspath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lan->netns_fd < 0) {
    *err = "cannot open " + nspath;
    LanDestroy(lan);
    return false;
  }
  const int first = static_cast<int>(getpid() % kLanCount);
  for (int k = 0; k < kLanCount; ++k) {
    int n = (first + k) % kLanCount;
    int fd = ReserveLan(n);
    if (fd < 0) continue;
    std::string ifname = "csim" + std::to_string(n);
    if (LanInUseOnHost(n) || if_nametoindex(ifname.c_str()) != 0) {
      close(fd);
      continue;
    }
    if (RunArgv({"ip", "link", "add", ifname, "type", "veth", "peer", "name", "eth0", "netns",
                 std::to_string(lan->holder)},
                kIpTimeoutMs) != 0) {
      close(fd);
      continue;  // the name was taken meanwhile: try the next /24
    }
    lan->lan = n;
    lan->lock_fd = fd;
    lan->host_if = ifname;
    lan->host_addr = LanPrefix(n) + "1";
    lan->cam_addr = LanPrefix(n) + std::to_string(10 + index);
    if (RunArgv({"ip", "addr", "add", lan->host_addr + "/24", "dev", ifname}, kIpTimeoutMs) != 0 ||
        RunArgv({"ip", "link", "set", ifname, "up"}, kIpTimeoutMs) != 0) {
      *err = "cannot configure " + ifname;
      LanDestroy(lan);
      return false;
    }
    return true;
  }
  *err = "no free /24 in 198.18.0.0/15";
  LanDestroy(lan);
  return false;
}

void LanDestroy(LanInfo *lan) {
  if (!lan->host_if.empty()) {
    if (if_nametoindex(lan->host_if.c_str()) != 0)
      RunArgv({"ip", "link", "del", lan->host_if}, kIpTimeoutMs);
    lan->host_if.clear();
  }
  if (lan->netns_fd >= 0) close(lan->netns_fd);
  lan->netns_fd = -1;
  if (lan->holder > 0) {
    kill(lan->holder, SIGKILL);
    WaitPidBounded(lan->holder, 5000, nullptr);
    lan->holder = -1;
  }
  if (lan->lock_fd >= 0) close(lan->lock_fd);
  lan->lock_fd = -1;
}

}  // namespace camsim
