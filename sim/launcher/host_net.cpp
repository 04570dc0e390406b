/*
 * Builds the virtual LAN's namespaces and veth links by running ip commands, and keeps each
 * namespace alive through a holder process that only waits. LanCreate makes the camera's holder
 * first. It then either builds a new LAN with CreateLan (its own holder, a reserved /24, a bridge
 * and the host veth) or reads a running launcher's net file with ReadLan. Finally it reserves the
 * camera number and plugs a veth pair between the bridge and the camera's eth0. Reservations are
 * abstract Unix sockets kept open in LanInfo. LanDestroy closes them and kills the holders, and
 * LanCreate also calls it on any failure.
 */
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
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proc_util.h"

namespace camsim {

static constexpr int kLanCount = 512;  // /24s in 198.18.0.0/15
static constexpr int kIpTimeoutMs = 5000;

// Example: lan 300 gives 300/256 = 1 and 300%256 = 44, so "198.19.44.".
static std::string LanPrefix(int lan) {
  return "198." + std::to_string(18 + lan / 256) + "." + std::to_string(lan % 256) + ".";
}

// True when any host interface already has an address in this /24.
static bool LanInUseOnHost(int lan) {
  struct ifaddrs *ifs = nullptr;
  // If the interfaces cannot be listed, the /24 is treated as used and skipped.
  if (getifaddrs(&ifs) != 0) return true;
  bool used = false;
  const std::string prefix = LanPrefix(lan);
  for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    // The prefix ends in '.', so lan 1 ("198.18.1.") does not match 198.18.10.5.
    if (std::string(buf).rfind(prefix, 0) == 0) used = true;
  }
  freeifaddrs(ifs);
  return used;
}

// Forks a child that unshares a new network namespace and pauses forever, so the namespace lives
// exactly as long as that child. One byte on the pipe reports whether unshare worked. The parent
// waits at most 5 s; on silence, EOF or 'n' it kills and reaps the child.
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
    // Covers a launcher that died before PR_SET_PDEATHSIG took effect.
    if (getppid() != parent) _exit(1);
    char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    if (write(p[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies without writing gives EOF, so read
  // returns 0 and ok is false.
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

// Runs an ip command inside the LAN's namespace.
static int IpInLan(pid_t lan_holder, std::vector<std::string> args) {
  // nsenter -t PID -n runs ip inside the network namespace of the LAN's holder.
  std::vector<std::string> argv = {"nsenter", "-t", std::to_string(lan_holder), "-n", "ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv, kIpTimeoutMs);
}

static int ReserveName(const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the memset, which makes the name abstract. len covers that zero
  // byte and the name, with no terminator. bind fails while another live process holds the same
  // name.
  memcpy(sa.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An abstract Unix socket name is free again as soon as its owner dies, so a killed launcher
// never leaves a reservation behind.
static int ReserveLan(int lan) {
  return ReserveName("camsim-lan-" + std::to_string(lan));
}

// A new LAN: its namespace with a bridge, and the host's veth into it.
static bool CreateLan(LanInfo *lan, std::string *err) {
  lan->lan_holder = StartHolder(err);
  if (lan->lan_holder < 0) return false;
  lan->owner = true;
  // Starting at pid mod 512 spreads concurrent launchers, e.g. pid 1030 starts at /24 6.
  const int first = static_cast<int>(getpid() % kLanCount);
  for (int k = 0; k < kLanCount; ++k) {
    int n = (first + k) % kLanCount;
    int fd = ReserveLan(n);
    if (fd < 0) continue;
    std::string ifname = "csim" + std::to_string(n);
    // Holding the socket is not enough: a host address in the /24 or an existing csimN interface
    // also rules it out. The ip command creates the veth with its peer "uplink" already in the
    // LAN's namespace.
    if (LanInUseOnHost(n) || if_nametoindex(ifname.c_str()) != 0 ||
        RunArgv({"ip", "link", "add", ifname, "type", "veth", "peer", "name", "uplink", "netns",
                 std::to_string(lan->lan_holder)},
                kIpTimeoutMs) != 0) {
      close(fd);
      continue;  // taken meanwhile: try the next /24
    }
    lan->lan = n;
    lan->lock_fd = fd;
    lan->host_if = ifname;
    lan->host_addr = LanPrefix(n) + "1";
    // A failure from here on returns with owner, lock_fd and host_if set, so LanDestroy (called by
    // LanCreate) deletes the host veth and releases the /24.
    if (IpInLan(lan->lan_holder, {"link", "add", "br0", "type", "bridge"}) != 0 ||
        IpInLan(lan->lan_holder, {"link", "set", "br0", "up"}) != 0 ||
        IpInLan(lan->lan_holder, {"link", "set", "uplink", "master", "br0", "up"}) != 0 ||
        RunArgv({"ip", "addr", "add", lan->host_addr + "/24", "dev", ifname}, kIpTimeoutMs) != 0 ||
        RunArgv({"ip", "link", "set", ifname, "up"}, kIpTimeoutMs) != 0) {
      *err = "cannot set up the LAN " + ifname;
      return false;
    }
    return true;
  }
  *err = "no free /24 in 198.18.0.0/15";
  return false;
}

// Reads the LAN of a running launcher from its run directory's "net" file.
static bool ReadLan(const std::string &run_dir, LanInfo *lan, std::string *err) {
  std::string text;
  if (!ReadFile(run_dir + "/net", &text)) {
    *err = "no running sandbox in " + run_dir + " to join";
    return false;
  }
  // Returns the text after the first "key=" up to the newline, or an empty string when the key is
  // absent, which atoi turns into 0.
  auto field = [&](const std::string &k) {
    size_t p = text.find(k + "=");
    if (p == std::string::npos) return std::string();
    p += k.size() + 1;
    return text.substr(p, text.find('\n', p) - p);
  };
  lan->lan = atoi(field("lan").c_str());
  lan->lan_holder = atoi(field("lan_holder").c_str());
  lan->host_if = field("host_if");
  lan->host_addr = field("host_addr");
  // kill with signal 0 only checks that the LAN's holder still exists. A joining launcher leaves
  // owner false and lock_fd -1, so it never tears the LAN down.
  if (lan->lan_holder <= 0 || kill(lan->lan_holder, 0) != 0 || lan->host_addr.empty()) {
    *err = "the LAN of " + run_dir + " is not running";
    return false;
  }
  return true;
}

bool LanCreate(int index, const std::string &join_run_dir, LanInfo *lan, std::string *err) {
  lan->holder = StartHolder(err);
  if (lan->holder < 0) return false;
  std::string nspath = "/proc/" + std::to_string(lan->holder) + "/ns/net";
  lan->netns_fd = open(nspath.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = lan->netns_fd >= 0;
  if (!ok) *err = "cannot open " + nspath;
  if (ok) ok = join_run_dir.empty() ? CreateLan(lan, err) : ReadLan(join_run_dir, lan, err);
  if (ok) {
    // The name includes the LAN, so the same number may be used on different LANs, but a second
    // launcher with that number on this LAN fails here.
    lan->index_fd =
        ReserveName("camsim-lan-" + std::to_string(lan->lan) + "-cam-" + std::to_string(index));
    ok = lan->index_fd >= 0;
    if (!ok) *err = "camera number " + std::to_string(index) + " is taken on this LAN";
  }
  if (ok) {
    std::string port = "cam" + std::to_string(index);
    // Example: index 3 on lan 5 gives 198.18.5.13.
    lan->cam_addr = LanPrefix(lan->lan) + std::to_string(10 + index);
    // One command creates both ends directly in their namespaces: port camN in the LAN's and eth0
    // in the camera's.
    ok = RunArgv({"ip", "link", "add", "name", port, "netns", std::to_string(lan->lan_holder),
                  "type", "veth", "peer", "name", "eth0", "netns", std::to_string(lan->holder)},
                 kIpTimeoutMs) == 0 &&
         IpInLan(lan->lan_holder, {"link", "set", port, "master", "br0", "up"}) == 0;
    if (!ok) *err = "cannot connect the camera to the LAN";
  }
  if (!ok) LanDestroy(lan);
  return ok;
}

std::string LanDescribe(const LanInfo &lan) {
  return "camera_addr=" + lan.cam_addr + "\nhost_addr=" + lan.host_addr +
         "\nhost_if=" + lan.host_if + "\nprefix=" + std::to_string(lan.prefix) +
         "\nlan=" + std::to_string(lan.lan) + "\nlan_holder=" + std::to_string(lan.lan_holder) +
         "\n";
}

void LanDestroy(LanInfo *lan) {
  // Only the owner deletes the host veth. Deleting one end of a veth pair also removes its peer
  // "uplink".
  if (lan->owner && !lan->host_if.empty() && if_nametoindex(lan->host_if.c_str()) != 0)
    RunArgv({"ip", "link", "del", lan->host_if}, kIpTimeoutMs);
  if (lan->netns_fd >= 0) close(lan->netns_fd);
  lan->netns_fd = -1;
  // Ending a holder ends its namespace and, with it, the veth pairs that have an end there.
  for (pid_t *h : {&lan->holder, lan->owner ? &lan->lan_holder : nullptr}) {
    if (h && *h > 0) {
      kill(*h, SIGKILL);
      WaitPidBounded(*h, 5000, nullptr);
      *h = -1;
    }
  }
  for (int *fd : {&lan->lock_fd, &lan->index_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace camsim
