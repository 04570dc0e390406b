// Test client for camera sandboxes: starts a sandbox with the camsim launcher and talks to it
// from the host as a peer would.
//
//   camsim::Sandbox sb;
//   camsim::SandboxOptions o;
//   o.programs = {"camctl"};            // camera programs, started in order after the peers
//   ASSERT_TRUE(sb.Start(o, &err)) << err;
//   ASSERT_TRUE(sb.WaitForLog("camctl", "Function_table system", 30000));
//   sb.QueueSend(0x12345678, 1, cmd);   // inside the sandbox's IPC namespace
//   sb.PowerCut(); sb.PowerOn();        // same flash contents in the next boot
//
// Every sandbox has its own network, mount, IPC, UTS and PID namespaces and its own /24 of
// 198.18.0.0/15, so tests run in parallel with the camera's fixed keys, paths and ports.
// The destructor stops the sandbox. All waits are bounded by the timeouts given. Start a sandbox
// from a thread that outlives it (the launcher ends when the thread that started it ends).
//
// Inside the sandbox: the camera's own paths; /tmp, /run, /dev/shm, /var/www, /var/wwwzq,
// /var/log, /var/tmp, /media, /orvs are empty tmpfs at every boot; /setting_A and /setting_B are
// two small volumes of their own and /customer a folder of the run directory, all kept across
// reboots and power cuts (<run>/flash/<name> shows them from the host while the camera runs);
// /sys/class/gpio holds the board's GPIO files; stand-ins for platform programs come first on
// PATH and record each call in standins/<name>.log. The run directory itself is visible inside at
// the same path. Programs see CAMSIM_RUN, CAMSIM_FLASH (<run>/flash, with eeprom/ for the device
// models' EEPROM file), CAMSIM_ADDR, CAMSIM_HOST_ADDR, CAMSIM_BOOT in their environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct SandboxOptions {
  // Camera programs started in order after the device models and peers. A line is an argv split
  // at blanks ("jpegsnap 0"); a line beginning "sh:" is a shell command ("sh:sleep infinity").
  // Names of the camera's programs (camctl, visca_netd, ptz_motiond, jpegsnap) resolve to the
  // build's binaries, which are also reachable by name on the sandbox's PATH.
  std::vector<std::string> programs;
  // Start the device models and outside-process peers listed in sim/devsim/sandbox.list and
  // sim/peersim/sandbox.list (when those files exist), before the programs.
  bool with_devsim_and_peers = false;
  std::vector<std::string> devsim;      // more device-model lines (argv as above)
  std::vector<std::string> peers;       // more peer lines
  std::vector<std::string> wait_files;  // paths inside that must exist before the programs start
  std::vector<std::string> extra_args;  // further camsim arguments, passed as they are
  // Empty: a fresh directory under <build>/sandbox-runs, removed with its logs when the Sandbox
  // is destroyed unless the environment has CAMSIM_KEEP_RUNS=1.
  std::string run_dir;
  bool keep_flash = false;  // reuse run_dir's flash/ from an earlier sandbox
  int index = 1;            // camera address 198.18.x.(10 + index)
  // Join the LAN of a running sandbox (its run_dir()) instead of creating a new one; give each
  // camera on a LAN its own index. The LAN ends when the sandbox that created it stops.
  std::string join_run_dir;
  bool reboot_boots_again = true;      // a "reboot" call boots the camera again
  bool power_cut_boots_again = false;  // PowerCut leaves the camera off until PowerOn
  int start_timeout_ms = 20000;
};

struct RunResult {
  int status = -1;     // exit status, -1 when it could not run, was killed or timed out
  std::string output;  // stdout and stderr together
};

class Sandbox {
 public:
  Sandbox() = default;
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // Starts the launcher and waits until the first boot has started its programs.
  bool Start(const SandboxOptions &options, std::string *err = nullptr);
  // Ctrl-C to the launcher: programs get SIGINT, then everything is removed but logs (and flash
  // with keep_flash). Returns true when the launcher ended within the bound.
  bool Stop(int timeout_ms = 20000);
  bool running() const { return launcher_ > 0; }

  const std::string &run_dir() const { return run_dir_; }
  const std::string &camera_addr() const { return camera_addr_; }
  const std::string &host_addr() const { return host_addr_; }
  const std::string &host_if() const { return host_if_; }
  pid_t launcher_pid() const { return launcher_; }
  pid_t init_pid() const;  // host pid of the first process of the current boot; -1 when off
  int boot() const;        // number of the boot whose programs run; 0 while off or booting

  // Logs: <run>/logs/<name>.log, one per program ("sandbox" is the first process's own log).
  std::string LogPath(const std::string &name) const;
  std::string ReadLog(const std::string &name) const;
  size_t LogSize(const std::string &name) const;  // a mark for WaitForLog's from_offset
  bool WaitForLog(const std::string &name, const std::string &text, int timeout_ms,
                  size_t from_offset = 0) const;
  // Stand-in calls: one line (the arguments) per call, oldest first.
  std::vector<std::string> StandinCalls(const std::string &name) const;
  bool WaitForStandinCall(const std::string &name, const std::string &text, int timeout_ms) const;
  // Host path of a flash file, e.g. FlashPath("setting_A/LastMem.bin").
  std::string FlashPath(const std::string &relative) const;

  // Host path of a path inside the running sandbox (through /proc/<first process>/root), e.g. to
  // read /var/www/dms.jpg or connect to a Unix socket in /tmp; "" while the camera is off.
  std::string HostPath(const std::string &inside_path) const;

  // Runs argv inside every namespace of the sandbox with its PATH.
  RunResult Run(const std::vector<std::string> &argv, int timeout_ms = 10000) const;
  RunResult RunShell(const std::string &command, int timeout_ms = 10000) const {
    return Run({"/bin/sh", "-c", command}, timeout_ms);
  }

  // Queue messages and shared memory in the sandbox's IPC namespace.
  bool QueueSend(uint32_t key, long type, const std::vector<uint8_t> &payload, bool create = false,
                 std::string *err = nullptr) const;
  bool QueueReceive(uint32_t key, long type, size_t size, std::vector<uint8_t> *out, int timeout_ms,
                    std::string *err = nullptr) const;
  bool ShmRead(uint32_t key, size_t offset, size_t length, std::vector<uint8_t> *out,
               std::string *err = nullptr) const;
  bool ShmWrite(uint32_t key, size_t offset, const std::vector<uint8_t> &data,
                std::string *err = nullptr) const;

  // The camera's network (sandbox_net.cpp). eth0's IPv4 address inside ("" when it has none);
  // WaitEth0Address waits for one (want: that address) within the bound.
  std::string Eth0Address() const;
  bool WaitEth0Address(const std::string &want, int timeout_ms, std::string *got = nullptr) const;
  // The LAN's DHCP server (--dhcp; call it on the sandbox that created the LAN): stop, start
  // again, and its leases as "MAC address host" lines.
  bool DhcpServerStop() const;
  bool DhcpServerStart() const;
  std::string DhcpLeases() const;
  // The camera's link: its bridge port down or up (eth0's carrier follows).
  bool SetLink(bool up) const;
  // A command on the LAN itself (its network namespace), e.g. a host at another address.
  RunResult RunOnLan(const std::vector<std::string> &argv, int timeout_ms = 10000) const;

  // Power: PowerCut kills the first process (everything in the sandbox ends at once) and waits
  // until the launcher has seen it; PowerOn boots again with the same flash. WaitBoot waits until
  // boot n runs its programs (after a reboot call, the next boot is boot() + 1).
  bool PowerCut(int timeout_ms = 10000);
  bool PowerOn(int timeout_ms = 20000);
  bool WaitBoot(int n, int timeout_ms = 20000) const;

 private:
  bool ReadNetFile();
  pid_t launcher_ = -1;
  std::string run_dir_;
  std::string camera_addr_, host_addr_, host_if_;
  int index_ = 1;
  pid_t lan_holder_ = -1;
  bool own_run_dir_ = false;
};

}  // namespace camsim
