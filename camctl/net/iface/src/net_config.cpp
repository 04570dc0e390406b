// Socket ioctls, the routing table and the resolver file of eth0.
#include "net/net_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/net_text.h"
#include "runtime/log.h"
#include "runtime/run.h"

// Real system paths. Every file access in this file goes through g_net_paths, which points here
// unless a test replaces it.
extern const NetPaths kNetCameraPaths = {"/etc/resolv.conf", "/proc/net/route", "/sys/class/net"};
const NetPaths *g_net_paths = &kNetCameraPaths;

namespace {

// fgets reads at most this many characters per call, so a longer line arrives in several pieces,
// each parsed on its own.
constexpr size_t kRouteLineMax = 130;
constexpr uint32_t kRouteCmdTimeoutMs = 5000;

// Opens one socket per call. For a set, *value goes into ifr_addr before the ioctl; for a get,
// ifr_addr is copied back after it. Returns 0 or -1. type lets orvs_getipaddr use a stream socket.
int addr_ioctl(const char *ifname, unsigned long request, in_addr_t *value, bool set,
               int type = SOCK_DGRAM) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  // "%.15s" cuts the name to 15 characters so it fits IFNAMSIZ with its NUL.
  snprintf(ifr.ifr_name, IFNAMSIZ, "%.15s", ifname);
  sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_port = 0;
  if (set) sin->sin_addr.s_addr = *value;
  const int rc = ioctl(fd, request, &ifr);
  close(fd);
  if (rc != 0) return -1;
  if (!set && value != nullptr) *value = sin->sin_addr.s_addr;
  return 0;
}

// Builds the default-route entry (destination 0, mask 0, via gw, UP|GATEWAY). The same entry
// serves both SIOCADDRT and SIOCDELRT.
int route_ioctl(unsigned long request, in_addr_t gw) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  rtentry rt{};
  auto set = [](sockaddr *sa, in_addr_t a) {
    sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(sa);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = a;
  };
  set(&rt.rt_dst, 0);
  set(&rt.rt_genmask, 0);
  set(&rt.rt_gateway, gw);
  rt.rt_flags = RTF_UP | RTF_GATEWAY;
  const int rc = ioctl(fd, request, &rt);
  close(fd);
  return rc == 0 ? 0 : -1;
}

// Replaces path with text: a temporary file, fsync, rename.
int replace_file(const char *path, const char *text) {
  char tmp[256];
  snprintf(tmp, sizeof tmp, "%s.new", path);
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  const size_t len = strlen(text);
  // A short write counts as a failure, just like a failed fsync.
  const bool ok = write(fd, text, len) == static_cast<ssize_t>(len) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return -1;
  }
  return 0;
}

// Up to cap - 1 bytes of a file, NUL-terminated; -1 when it cannot be opened.
ssize_t read_text(const char *path, char *buf, size_t cap) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Only one read is made, so content past cap - 1 bytes is dropped. A read error gives an empty
  // string and a return of 0, not -1; cap must be at least 1.
  ssize_t n = read(fd, buf, cap - 1);
  close(fd);
  if (n < 0) n = 0;
  buf[n] = '\0';
  return n;
}

// Calls fn for every gateway found in the routing table (first line skipped).
template <typename Fn>
void for_each_gateway(Fn fn) {
  // The "e" mode flag opens the stream close-on-exec.
  FILE *f = fopen(g_net_paths->proc_route, "re");
  if (f == nullptr) return;
  char line[kRouteLineMax + 1];
  bool first = true;
  while (fgets(line, sizeof line, f) != nullptr) {
    // The first line of the routing table is its column header.
    if (first) {
      first = false;
      continue;
    }
    in_addr_t gw;
    // fn returns false to stop the walk early.
    if (net_search_gateway(line, &gw) == 0 && !fn(gw)) break;
  }
  fclose(f);
}

}  // namespace

const NetPaths &Net_Paths() {
  return *g_net_paths;
}

int net_get_ifaddr(const char *ifname, in_addr_t *out) {
  in_addr_t a = 0;
  if (addr_ioctl(ifname, SIOCGIFADDR, &a, false) != 0) return -1;
  if (out != nullptr) *out = a;
  return 0;
}

int net_set_ifaddr(const char *ifname, in_addr_t addr) {
  return addr_ioctl(ifname, SIOCSIFADDR, &addr, true);
}

int net_get_netmask(const char *ifname, in_addr_t *out) {
  in_addr_t a = 0;
  if (addr_ioctl(ifname, SIOCGIFNETMASK, &a, false) != 0) return -1;
  if (out != nullptr) *out = a;
  return 0;
}

int net_set_netmask(const char *ifname, in_addr_t mask) {
  return addr_ioctl(ifname, SIOCSIFNETMASK, &mask, true);
}

int net_add_gateway(in_addr_t gw) {
  return route_ioctl(SIOCADDRT, gw);
}

int net_del_gateway(in_addr_t gw) {
  return route_ioctl(SIOCDELRT, gw);
}

// Yields 0 only for routes that are both up and through a gateway. The kernel prints the address
// word in hex as held in memory, so the parsed number serves directly as an in_addr_t.
int net_search_gateway(const char *line, in_addr_t *out) {
  char ifname[16];
  uint32_t dest, gateway, flags;
  if (!Net_ParseRouteLine(line, ifname, &dest, &gateway, &flags)) return -1;
  if ((flags & RTF_UP) == 0 || (flags & RTF_GATEWAY) == 0) return -1;
  *out = gateway;
  return 0;
}

// Collects the existing gateways first and deletes them afterwards, so the table is not changed
// while it is read. Failed deletions are ignored, and gw is added last.
int net_set_gateway(in_addr_t gw) {
  in_addr_t found[16];
  int count = 0;
  for_each_gateway([&](in_addr_t g) {
    found[count++] = g;
    // Returning false at 16 entries stops the walk before found overflows; any further gateways
    // stay in the table.
    return count < 16;
  });
  for (int i = 0; i < count; ++i) net_del_gateway(found[i]);
  return net_add_gateway(gw);
}

// Takes the first gateway route. The value 0 means both "none found" and "table unreadable".
in_addr_t net_get_gateway() {
  in_addr_t gw = 0;
  for_each_gateway([&](in_addr_t g) {
    gw = g;
    return false;
  });
  if (gw == 0) fprintf(stderr, "[%s:%d] Gateway get Failed!!!\r\n", __FILE_NAME__, __LINE__);
  return gw;
}

// Replaces the whole resolver file with a single nameserver line, so any secondary entry is lost.
int net_set_dns(const char *addr_text) {
  char text[96];
  snprintf(text, sizeof text, "nameserver %s\n", addr_text);
  return replace_file(g_net_paths->resolv_conf, text);
}

// Keeps the file's first nameserver line and appends the new one; every other line is dropped. A
// missing file yields only the new line.
int net_set_dns_secondary(const char *addr_text) {
  char old[4096];
  if (read_text(g_net_paths->resolv_conf, old, sizeof old) < 0) old[0] = '\0';
  char text[256];
  if (Net_SecondaryDnsText(old, addr_text, text, sizeof text) < 0) return -1;
  return replace_file(g_net_paths->resolv_conf, text);
}

in_addr_t net_get_dns() {
  char text[4096];
  if (read_text(g_net_paths->resolv_conf, text, sizeof text) < 0) return 0;
  return Net_FirstNameserver(text);
}

int Check_Link_status(const char *ifname) {
  char path[128];
  snprintf(path, sizeof path, "%s/%.15s/carrier", g_net_paths->sys_net, ifname);
  char c[2];
  // Reads one character. A result below 1 covers both an unopenable file (-1) and an empty one
  // (0); "1" means carrier present.
  if (read_text(path, c, sizeof c) < 1) return -1;
  return c[0] == '1' ? 1 : 0;
}

int orvs_getipaddr(const char *ifname, char *text) {
  in_addr_t a = 0;
  // Same query as net_get_ifaddr, but on a stream socket and with perror on failure. text needs 16
  // bytes.
  if (addr_ioctl(ifname, SIOCGIFADDR, &a, false, SOCK_STREAM) != 0) {
    perror("ioctl:SIOCGIFADDR");
    return -1;
  }
  Net_FormatAddr(a, text);
  return 0;
}

// A limited-broadcast host route on eth0. A failure is only logged.
void Net_AddBroadcastRoute() {
  static const char *const argv[] = {
      "route", "add",  "-net", "255.255.255.255", "netmask", "255.255.255.255",
      "dev",   "eth0", nullptr};
  const int rc = RunArgv(argv, kRouteCmdTimeoutMs);
  // An existing route answers "File exists": nothing to do.
  if (rc != 0) CAM_LOG("broadcast route: route add returned %d", rc);
}
