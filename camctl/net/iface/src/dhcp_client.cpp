/*
 * Runs the platform's DHCP client through RunArgv with bounded argument vectors. A test-mode run's
 * captured output is appended to the status log, which the monitor reads back with
 * Net_ReadStatusLog. A plain run starts the resident client. The resident client is found through
 * its pid file and a check of /proc, and is stopped with SIGTERM and then SIGKILL. setDefaultIP
 * applies the default address set straight to eth0.
 */
#include "net/dhcp_client.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/net_config.h"
#include "net/net_record.h"
#include "net/net_text.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/run.h"

namespace {

// This is the -h argument of every test-mode run. Names longer than 12 characters are cut to 12 by
// snprintf.
char g_host_name[13] = "ZV-K700";

// Each signal gets this much time, polled every kStopPollMs: 1000 / 20 gives 50 probes.
constexpr uint32_t kStopGraceMs = 1000;
constexpr uint32_t kStopPollMs = 20;

// The pid of the resident client when its pid file names a live process called dhcpcd.
pid_t resident_client() {
  char text[32] = {};
  const int fd = open(DHCP_CLIENT_PIDFILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  const long pid = strtol(text, nullptr, 10);
  // A result of 0 (text without digits) or 1 is refused, so a signal never goes to init or,
  // through kill(0), to the process group.
  if (pid <= 1) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  const int cfd = open(path, O_RDONLY | O_CLOEXEC);
  if (cfd < 0) return -1;
  char argv0[256] = {};
  const ssize_t m = read(cfd, argv0, sizeof argv0 - 1);
  close(cfd);
  if (m <= 0) return -1;
  // argv0 ends at its first NUL, so only the program name is compared: "/usr/bin/dhcpcd" becomes
  // "dhcpcd". A pid file whose number now belongs to another program yields -1.
  const char *base = strrchr(argv0, '/');
  base = base != nullptr ? base + 1 : argv0;
  return strcmp(base, "dhcpcd") == 0 ? static_cast<pid_t>(pid) : -1;
}

bool wait_gone(pid_t pid, uint32_t ms) {
  for (uint32_t waited = 0; waited < ms; waited += kStopPollMs) {
    // Signal 0 only probes. Only ESRCH counts as gone; EPERM counts as still running.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    OS_msleep(kStopPollMs);
  }
  // This final probe means a process that ended during the last sleep still counts as gone.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void Net_SetClientHostName(const char *name) {
  snprintf(g_host_name, sizeof g_host_name, "%s", name);
}

const char *Net_ClientHostName() {
  return g_host_name;
}

int Net_RunTestClient() {
  const char *const argv[] = {DHCP_CLIENT_PATH, "-t", "5", "-h", g_host_name, "-T", "-R", nullptr};
  char out[DHCP_LOG_SCAN_MAX];
  const int rc = RunArgv(argv, DHCP_CLIENT_TIMEOUT_MS, out, sizeof out);
  if (rc == RUN_NOT_STARTED) return rc;
  // A timed-out run still has its captured output appended; only a run that never started writes
  // nothing.
  if (rc == RUN_TIMED_OUT)
    CAM_ERROR("DHCP client still running after %u ms: ended", DHCP_CLIENT_TIMEOUT_MS);
  const int fd =
      open(DHCP_STATUS_LOG, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    CAM_ERROR("%s cannot be opened", DHCP_STATUS_LOG);
    return rc;
  }
  const size_t len = strlen(out);
  if (write(fd, out, len) != static_cast<ssize_t>(len))
    CAM_ERROR("%s not written", DHCP_STATUS_LOG);
  close(fd);
  return rc;
}

int Net_ReadStatusLog(char *text, size_t cap) {
  const int fd = open(DHCP_STATUS_LOG, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  // This stops one byte short of cap to leave room for the NUL, so cap 4096 reads at most 4095
  // bytes. A read error ends the loop like end of file, and the function still returns 1.
  while (used + 1 < cap) {
    const ssize_t n = read(fd, text + used, cap - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  text[used] = '\0';
  return 1;
}

int SetDhcpEnable(int on) {
  // Turning DHCP off starts nothing here; Net_StopDhcpClient ends the client.
  if (on == 0) return 0;
  static const char *const argv[] = {DHCP_CLIENT_PATH, nullptr};
  const int rc = RunArgv(argv, DHCP_CLIENT_TIMEOUT_MS);
  if (rc != 0) CAM_ERROR("resident DHCP client: %s returned %d", DHCP_CLIENT_PATH, rc);
  return rc == 0 ? 0 : -1;
}

int Net_StopDhcpClient() {
  const pid_t pid = resident_client();
  if (pid < 0) return 0;
  kill(pid, SIGTERM);
  if (wait_gone(pid, kStopGraceMs)) return 0;
  CAM_LOG("DHCP client %d still running after %u ms: killed", static_cast<int>(pid), kStopGraceMs);
  kill(pid, SIGKILL);
  return wait_gone(pid, kStopGraceMs) ? 0 : -1;
}

int setDefaultIP() {
  in_addr_t addr, mask, gw;
  memcpy(&addr, NET_DEFAULT_ADDR, 4);
  memcpy(&mask, NET_DEFAULT_MASK, 4);
  memcpy(&gw, NET_DEFAULT_GATEWAY, 4);
  int rc = net_set_ifaddr(NET_IFNAME, addr);
  // The results are ORed, so every step runs even after a failure, and any -1 makes the total -1.
  rc |= net_set_netmask(NET_IFNAME, mask);
  rc |= net_set_gateway(gw);
  rc |= net_set_dns("8.8.8.8");
  return rc == 0 ? 0 : -1;
}
