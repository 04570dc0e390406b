/*
 * Sets up a camera's addressing for the launcher. It picks the MAC for a boot, seeds a new EEPROM
 * image with a checksummed MAC item, and runs the LAN's DHCP server in the LAN holder's network
 * namespace. Generated MACs encode the LAN number and the camera index, and the server config
 * gives those same MACs static leases, so each generated camera gets a fixed address. g_server
 * holds the forked server so StopDhcpServer can end it. StopDhcpServer also ends a server
 * restarted from outside, found through the pid file.
 */
#include "camera_net.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "proc_util.h"

namespace camsim {

namespace {

constexpr int kMacItemAddress = 256;  // EEPROM item 25: six bytes and a checksum byte
constexpr int kEepromSize = 8192;
constexpr int kServerStartMs = 5000;
constexpr int kIpTimeoutMs = 5000;

std::string LanPrefix(const LanInfo &lan) {
  return lan.host_addr.substr(0, lan.host_addr.rfind('.') + 1);
}

// %c catches trailing text: a count of 7 means extra characters and is rejected, as is any count
// under 6.
bool ParseMac(const std::string &text, unsigned char mac[6]) {
  unsigned v[6];
  char tail;
  if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
             &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 255) return false;
    mac[i] = static_cast<unsigned char>(v[i]);
  }
  return true;
}

// The server forked by StartDhcpServer; -1 when there is none.
pid_t g_server = -1;

std::string DhcpDir(const LaunchConfig &cfg) {
  return cfg.run_dir + "/dhcp";
}

bool SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
  return true;
}

}  // namespace

// e.g. lan 3, index 1 gives 02:ca:00:03:00:01; only the low 16 bits of lan and the low byte of
// index are used.
std::string GeneratedMac(int lan, int index) {
  char text[18];
  snprintf(text, sizeof text, "02:ca:%02x:%02x:00:%02x", (lan >> 8) & 0xFF, lan & 0xFF,
           index & 0xFF);
  return text;
}

// The last ethaddr= at the start of a line in fw_env wins if it parses; otherwise --mac is used,
// else the generated MAC.
std::string BootMac(const LaunchConfig &cfg, const LanInfo &lan) {
  std::string env;
  if (ReadFile(cfg.run_dir + "/flash/eeprom/fw_env", &env)) {
    size_t p = env.rfind("ethaddr=");
    while (p != std::string::npos && p != 0 && env[p - 1] != '\n') p = env.rfind("ethaddr=", p - 1);
    if (p != std::string::npos) {
      std::string value = env.substr(p + 8, env.find('\n', p) - p - 8);
      unsigned char mac[6];
      if (ParseMac(value, mac)) return value;
    }
  }
  return cfg.mac.empty() ? GeneratedMac(lan.lan, cfg.index) : cfg.mac;
}

bool PrepareEepromMac(const LaunchConfig &cfg, const LanInfo &lan, std::string *err) {
  const std::string path = cfg.run_dir + "/flash/eeprom/eeprom.bin";
  struct stat st;
  // An existing image is kept untouched, so a MAC written by an earlier run survives.
  if (stat(path.c_str(), &st) == 0) return true;
  unsigned char mac[6];
  if (!ParseMac(cfg.mac.empty() ? GeneratedMac(lan.lan, cfg.index) : cfg.mac, mac)) {
    *err = "bad --mac " + cfg.mac;
    return false;
  }
  std::string chip(kEepromSize, static_cast<char>(0xFF));
  unsigned sum = 0;
  for (int i = 0; i < 6; ++i) {
    chip[kMacItemAddress + i] = static_cast<char>(mac[i]);
    sum += mac[i];
  }
  // Makes the seven bytes sum to 0 modulo 256; e.g. a byte sum of 0x2C3 has low byte 0xC3, giving
  // checksum 0x3D.
  chip[kMacItemAddress + 6] = static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
  if (!WriteFileAtomic(path, chip)) {
    *err = "cannot write " + path;
    return false;
  }
  return true;
}

bool StartDhcpServer(const LaunchConfig &cfg, const LanInfo &lan, std::string *err) {
  const std::string dir = DhcpDir(cfg);
  const std::string prefix = LanPrefix(lan);
  if (!MakeDirs(dir)) {
    *err = "cannot create " + dir;
    return false;
  }
  const std::string ns = std::to_string(lan.lan_holder);
  // The bridge takes host 2 of the /24, the pool is 100 to 199, and router and DNS point to host
  // 1.
  if (RunArgv({"nsenter", "-t", ns, "-n", "ip", "addr", "replace", prefix + "2/24", "dev", "br0"},
              kIpTimeoutMs) != 0) {
    *err = "cannot address the LAN bridge";
    return false;
  }
  std::string conf = "start " + prefix + "100\nend " + prefix + "199\ninterface br0\n" +
                     "lease_file " + dir + "/udhcpd.leases\npidfile " + dir + "/udhcpd.pid\n" +
                     "auto_time 1\noption subnet 255.255.255.0\noption router " + prefix +
                     "1\noption dns " + prefix + "1\noption lease " +
                     std::to_string(cfg.lease_time_s) + "\n";
  // Camera n's generated MAC always leases host 10 + n.
  for (int n = 1; n <= kStaticLeaseCameras; ++n)
    conf +=
        "static_lease " + GeneratedMac(lan.lan, n) + " " + prefix + std::to_string(10 + n) + "\n";
  const std::string conf_path = dir + "/udhcpd.conf";
  const std::string pid_path = dir + "/udhcpd.pid";
  // Removing the old pid file lets the wait below see only the new server's.
  unlink(pid_path.c_str());
  if (!WriteFileAtomic(conf_path, conf) || !WriteFileAtomic(dir + "/udhcpd.leases", "")) {
    *err = "cannot write " + conf_path;
    return false;
  }
  // The client of the sandbox starts it again with the same command line.
  WriteFileAtomic(dir + "/lan_holder", ns + "\n");
  // In the foreground as the launcher's child, so that it ends with the launcher however the
  // launcher ends (the server would otherwise keep the LAN's namespace alive).
  const pid_t parent = getpid();
  g_server = fork();
  if (g_server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Quits if the launcher died before the death signal was set.
    if (getppid() != parent) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    const std::string log = cfg.run_dir + "/logs/udhcpd.log";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // -f keeps the server in the foreground, so it stays this child for SIGTERM and reaping.
    execlp("nsenter", "nsenter", "-t", ns.c_str(), "-n", "busybox", "udhcpd", "-f",
           conf_path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (g_server < 0) {
    *err = "the DHCP server did not start";
    return false;
  }
  // The start counts once the pid file is non-empty, checked every 20 ms for up to 5 s.
  for (int waited = 0; waited < kServerStartMs; waited += 20) {
    struct stat st;
    if (stat(pid_path.c_str(), &st) == 0 && st.st_size > 0) return true;
    SleepMs(20);
  }
  *err = "the DHCP server wrote no pid file";
  return false;
}

void StopDhcpServer(const LaunchConfig &cfg) {
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    WaitPidBounded(g_server, 2000, nullptr);
    g_server = -1;
  }
  // A server the sandbox client started again after stopping this one.
  std::string text;
  if (!ReadFile(DhcpDir(cfg) + "/udhcpd.pid", &text)) return;
  const pid_t pid = static_cast<pid_t>(atoi(text.c_str()));
  std::string cmdline;
  if (pid <= 1 || !ReadFile("/proc/" + std::to_string(pid) + "/cmdline", &cmdline) ||
      cmdline.find("udhcpd") == std::string::npos)
    return;
  kill(pid, SIGTERM);
  // SIGTERM, up to 2 s of polling, then SIGKILL; the pid file is removed so a later call does not
  // act on it.
  for (int waited = 0; waited < 2000 && kill(pid, 0) == 0; waited += 20) SleepMs(20);
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  unlink((DhcpDir(cfg) + "/udhcpd.pid").c_str());
}

}  // namespace camsim
