// System tests of the camera sandbox: run programs inside real sandboxes and look at them from
// the host, as the camera's peers would.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox_client.h"

namespace {

// Bounds in milliseconds: kBootMs for a sandbox start (as start_timeout_ms) and for a reboot's
// next boot, kWaitMs for log lines and other conditions polled afterwards.
constexpr int kBootMs = 20000;
constexpr int kWaitMs = 10000;
constexpr uint32_t kControlQueue = 0x12345678;
constexpr uint32_t kSystemSegment = 0x12141678;
// Both sandboxes in the isolation tests listen on this same port, so a correct answer from each
// shows their networks are apart.
constexpr int kViscaPort = 52381;
const std::string kProbe = SANDBOX_PROBE;

// A path that cannot be opened yields an empty string rather than an error; the tests rely on this
// when they search /proc files or compare file contents.
std::string ReadText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The pid > 0 guard matters: kill with 0 or a negative pid would address a process group instead,
// and init_pid() returns -1 while the camera is off. Signal 0 only checks existence, so a process
// that ended but is not yet reaped still counts as alive.
bool ProcessAlive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

// Sends one UDP datagram to addr:port from the host and returns the answer ("" when none came).
std::string UdpAsk(const std::string &addr, int port, const std::string &text) {
  // Close-on-exec keeps the socket from being inherited by programs that the test process later
  // starts.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
  std::string reply;
  // Up to five sends, each followed by a wait of at most 1 s; the loop stops at the first
  // non-empty reply, so a lost datagram is resent and a silent peer costs about 5 s before "" is
  // returned.
  for (int attempt = 0; attempt < 5 && reply.empty(); ++attempt) {
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 1000) == 1) {
      char buf[1500];
      ssize_t n = recv(s, buf, sizeof buf, 0);
      // A zero-length datagram leaves reply empty, so it counts as no answer and another try
      // follows.
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    }
  }
  close(s);
  return reply;
}

camsim::SandboxOptions WithPrograms(std::vector<std::string> programs) {
  camsim::SandboxOptions o;
  o.programs = std::move(programs);
  o.start_timeout_ms = kBootMs;
  return o;
}

// --- What a camera process sees inside -------------------------------------------------------

class SandboxInside : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sb_ = new camsim::Sandbox;
    std::string err;
    // The program reports what it sees into its own log, as a camera process would.
    ASSERT_TRUE(sb_->Start(WithPrograms({"sh:ip -4 -o addr show eth0; "
                                         "cat /sys/class/gpio/gpio45/value; "
                                         "command -v reboot; echo view-done; exec sleep 1000000"}),
                           &err))
        << err;
  }
  // Resetting the pointer keeps a second teardown from deleting it again.
  static void TearDownTestSuite() {
    delete sb_;
    sb_ = nullptr;
  }
  static camsim::Sandbox *sb_;
};
camsim::Sandbox *SandboxInside::sb_ = nullptr;

// The start command's output goes to the log the test reads as "sh-ip"; "view-done" marks that all
// three checks above it have printed.
TEST_F(SandboxInside, StartedProgramSeesEthZeroGpioAndStandins) {
  ASSERT_TRUE(sb_->WaitForLog("sh-ip", "view-done", kWaitMs)) << sb_->ReadLog("sh-ip");
  std::string log = sb_->ReadLog("sh-ip");
  EXPECT_NE(log.find("eth0    inet " + sb_->camera_addr() + "/24"), std::string::npos) << log;
  // Searching for "\n1\n" demands a line holding only the GPIO value, so a 1 inside the address
  // line cannot match.
  EXPECT_NE(log.find("\n1\n"), std::string::npos) << "push_rst idles high: " << log;
  EXPECT_NE(log.find("/run/camsim/bin/reboot"), std::string::npos) << log;
  // rfind at position 0 only matches at the start, so this checks that the address begins with
  // that prefix.
  EXPECT_EQ(sb_->camera_addr().rfind("198.1", 0), 0u);
  EXPECT_NE(if_nametoindex(sb_->host_if().c_str()), 0u) << "host end of the LAN exists";
}

struct InsideCase {
  const char *what;
  const char *command;
  // Each case's output is compared after the loop below strips its trailing newlines.
  const char *expect;  // expected output (exact, trailing newline removed)
};

// Several cases pipe through "sort -u" so that many identical lines collapse to one; the GPIO case
// counts the 22 listed lines whose direction and value files exist, so the expected "22" must
// change with that list.
TEST_F(SandboxInside, FileSystemNetworkAndPathAsTheCameraHasThem) {
  const std::string addr = sb_->camera_addr();
  const InsideCase cases[] = {
      {"writable places are tmpfs",
       "for d in /tmp /dev/shm /var/www /var/wwwzq /var/log /run; do stat -f -c %T $d; done | "
       "sort -u",
       "tmpfs"},
      {"flash areas exist and are writable",
       "echo a > /setting_A/t && echo b > /setting_B/t && cat /setting_A/t /setting_B/t", "a\nb"},
      {"GPIO files of every board line",
       "n=0; for l in 10 25 27 28 29 30 31 44 45 47 140 143 145 146 147 148 149 150 21 23 24 13; "
       "do [ -f /sys/class/gpio/gpio$l/direction ] && [ -f /sys/class/gpio/gpio$l/value ] && "
       "n=$((n+1)); done; echo $n; [ -f /sys/class/gpio/export ] && echo export",
       "22\nexport"},
      {"GPIO files are writable",
       "echo out > /sys/class/gpio/gpio30/direction && "
       "echo 0 > /sys/class/gpio/gpio30/value && "
       "cat /sys/class/gpio/gpio30/direction /sys/class/gpio/gpio30/value",
       "out\n0"},
      {"stand-ins first on PATH",
       "for p in reboot fw_setenv tftp telnetd ntpd ubi_format.sh sync dhcpcd miniupnpd; do "
       "command -v $p; done | sed 's|/[^/]*$||' | sort -u",
       "/run/camsim/bin"},
      {"stand-ins at the camera's fixed paths", "readlink /etc/fw_setenv /usr/bin/dhcpcd",
       "/run/camsim/bin/fw_setenv\n/run/camsim/bin/dhcpcd"},
      {"busybox ifconfig and route", "readlink $(command -v ifconfig) $(command -v route)",
       "/bin/busybox\n/bin/busybox"},
      {"only lo and eth0", "ls /sys/class/net", "eth0\nlo"},
      {"own PID namespace: the first process is 1", "cat /proc/1/comm", "camsim"},
      {"own host name", "hostname", "camsim1"},
  };
  // Failures are reported per case with its description and do not stop the remaining cases.
  for (const InsideCase &c : cases) {
    camsim::RunResult r = sb_->RunShell(c.command);
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.output;
    EXPECT_EQ(out, c.expect) << c.what;
  }
  // Files inside are reachable from the host while the camera runs.
  ASSERT_EQ(sb_->RunShell("echo inside > /var/www/probe.txt").status, 0);
  // HostPath maps a path inside to where the host sees it; the access check below shows the same
  // path on the host itself stays absent.
  EXPECT_EQ(ReadText(sb_->HostPath("/var/www/probe.txt")), "inside\n");
  EXPECT_NE(access("/var/www/probe.txt", F_OK), 0) << "not on the host itself";
  // The busybox ifconfig prints "inet addr:" followed by the address, the form matched here.
  camsim::RunResult r = sb_->RunShell("ifconfig eth0");
  EXPECT_NE(r.output.find("inet addr:" + addr), std::string::npos) << r.output;
}

TEST_F(SandboxInside, StandinsRecordEveryCall) {
  // The ";" lets dhcpcd run even if the earlier commands fail, so r.status is dhcpcd's status; its
  // output carries the camera's address as DHCP_NEW_IP.
  camsim::RunResult r = sb_->RunShell(
      "/etc/fw_setenv ethaddr 00:11:22:33:44:55 && tftp -p -r awb_cali.data 198.18.0.1; "
      "/usr/bin/dhcpcd -t 5 -h CAM -T -R");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("DHCP_NEW_IP = " + sb_->camera_addr()), std::string::npos) << r.output;
  EXPECT_EQ(sb_->StandinCalls("fw_setenv"), std::vector<std::string>{"ethaddr 00:11:22:33:44:55"});
  EXPECT_EQ(sb_->StandinCalls("tftp"), std::vector<std::string>{"-p -r awb_cali.data 198.18.0.1"});
  EXPECT_EQ(sb_->StandinCalls("dhcpcd"), std::vector<std::string>{"-t 5 -h CAM -T -R"});
  // Formatting a settings volume that went read-only empties it and makes it writable again.
  r = sb_->RunShell(
      "echo x > /setting_B/old && mount -o remount,ro,bind /setting_B && "
      "! (echo y > /setting_B/new) 2>/dev/null && ubi_format.sh setting_B && "
      "echo z > /setting_B/new && ls /setting_B");
  EXPECT_EQ(r.output, "new\n");
  EXPECT_EQ(sb_->StandinCalls("ubi_format.sh"), std::vector<std::string>{"setting_B"});
  // The camera finds and stops the UPnP stand-in by name, as it does the real daemon.
  r = sb_->RunShell(
      "miniupnpd -f /etc/miniupnpd/miniupnpd.conf -i eth0 > /dev/null 2>&1; "
      "pidof miniupnpd >/dev/null && echo found; killall miniupnpd && echo killed");
  EXPECT_EQ(r.output, "found\nkilled\n");
}

// --- Two sandboxes at once -------------------------------------------------------------------

TEST(SandboxIsolation, TwoSandboxesWithTheSameKeysPathsAndPortDoNotSeeEachOther) {
  camsim::Sandbox a, b;
  std::string err;
  // The program's last argument becomes its reply tag, so "A:hi" and "B:hi" tell which sandbox
  // answered.
  const std::string echo = kProbe + " udp-echo " + std::to_string(kViscaPort);
  ASSERT_TRUE(a.Start(WithPrograms({echo + " A"}), &err)) << err;
  ASSERT_TRUE(b.Start(WithPrograms({echo + " B"}), &err)) << err;
  ASSERT_NE(a.camera_addr(), b.camera_addr());
  ASSERT_TRUE(a.WaitForLog("sandbox_probe", "listening", kWaitMs)) << a.ReadLog("sandbox_probe");
  ASSERT_TRUE(b.WaitForLog("sandbox_probe", "listening", kWaitMs)) << b.ReadLog("sandbox_probe");
  EXPECT_EQ(UdpAsk(a.camera_addr(), kViscaPort, "hi"), "A:hi");
  EXPECT_EQ(UdpAsk(b.camera_addr(), kViscaPort, "hi"), "B:hi");

  // The same queue key in both: each sees only its own messages.
  ASSERT_TRUE(a.QueueSend(kControlQueue, 1, {0xA1}, true, &err)) << err;
  ASSERT_TRUE(b.QueueSend(kControlQueue, 1, {0xB1, 0xB2}, true, &err)) << err;
  std::vector<uint8_t> got;
  // The receives pass a wait of 0, so once a's single message is taken the next receive on a
  // returns false instead of blocking.
  ASSERT_TRUE(a.QueueReceive(kControlQueue, 1, 52, &got, 0, &err)) << err;
  EXPECT_EQ(got, std::vector<uint8_t>{0xA1});
  EXPECT_FALSE(a.QueueReceive(kControlQueue, 1, 52, &got, 0));
  ASSERT_TRUE(b.QueueReceive(kControlQueue, 1, 52, &got, 0, &err)) << err;
  EXPECT_EQ(got, (std::vector<uint8_t>{0xB1, 0xB2}));

  // The same path in both.
  EXPECT_EQ(a.RunShell("echo A > /var/www/ini.json").status, 0);
  EXPECT_EQ(b.RunShell("echo B > /var/www/ini.json").status, 0);
  EXPECT_EQ(a.RunShell("cat /var/www/ini.json").output, "A\n");
  EXPECT_EQ(b.RunShell("cat /var/www/ini.json").output, "B\n");
  EXPECT_FALSE(a.RunShell("pidof sandbox_probe").output.empty());
  // Each started probe's arguments end in its tag, so " B" showing up in a's process list would
  // mean a sees b's processes.
  camsim::RunResult ps = a.RunShell("ps -o pid,args");
  EXPECT_EQ(ps.output.find(" B"), std::string::npos) << "a sandbox sees only its own processes\n"
                                                     << ps.output;
  EXPECT_NE(ps.output.find(" A"), std::string::npos) << ps.output;
}

TEST(SandboxIsolation, CamerasJoinedOnOneLanReachEachOther) {
  camsim::Sandbox a, b;
  std::string err;
  const std::string echo = kProbe + " udp-echo " + std::to_string(kViscaPort);
  ASSERT_TRUE(a.Start(WithPrograms({echo + " A"}), &err)) << err;
  camsim::SandboxOptions o = WithPrograms({echo + " B"});
  // Index 2 joined to a's run dir puts b on a's LAN; the addresses checked below end in 11 and 12,
  // matching indexes 1 and 2.
  o.index = 2;
  o.join_run_dir = a.run_dir();
  ASSERT_TRUE(b.Start(o, &err)) << err;
  // Keeps everything up to and including the last dot, e.g. "w.x.y.11" gives "w.x.y.", so both
  // cameras' last parts can be compared.
  const std::string lan = a.camera_addr().substr(0, a.camera_addr().rfind('.') + 1);
  EXPECT_EQ(a.camera_addr(), lan + "11");
  EXPECT_EQ(b.camera_addr(), lan + "12");
  EXPECT_EQ(b.host_addr(), a.host_addr());
  // The same camera number twice on one LAN is refused.
  camsim::Sandbox c;
  // c reuses b's index and join target with no programs, so its refusal comes from the repeated
  // camera number alone.
  o.programs.clear();
  EXPECT_FALSE(c.Start(o, &err));
  ASSERT_TRUE(a.WaitForLog("sandbox_probe", "listening", kWaitMs));
  ASSERT_TRUE(b.WaitForLog("sandbox_probe", "listening", kWaitMs));
  EXPECT_EQ(UdpAsk(a.camera_addr(), kViscaPort, "x"), "A:x");
  EXPECT_EQ(UdpAsk(b.camera_addr(), kViscaPort, "y"), "B:y");
  // Run executes the probe inside a, so this datagram travels from camera a to camera b over the
  // shared LAN, not from the host.
  camsim::RunResult r =
      a.Run({kProbe, "udp-ask", b.camera_addr(), std::to_string(kViscaPort), "hi"});
  EXPECT_EQ(r.output, "B:hi") << "camera to camera on the LAN";
  // A joined camera that stops leaves the LAN working.
  ASSERT_TRUE(b.Stop());
  EXPECT_EQ(UdpAsk(a.camera_addr(), kViscaPort, "z"), "A:z");
}

// --- Clean-up --------------------------------------------------------------------------------

// A key no other test uses, so the host's table can be checked while tests run in parallel.
constexpr uint32_t kLeftoverKey = 0x5AB0C0DE;

// Skips the header, then reads the first column of each row as the key; the cast to 32 bits lets a
// key printed as a negative number still match. A missing table gives false.
bool HostHasIpcKey(const char *table, uint32_t key) {
  std::ifstream f(std::string("/proc/sysvipc/") + table);
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    long long k = 0;
    ss >> k;
    if (static_cast<uint32_t>(k) == key) return true;
  }
  return false;
}

// Non-numeric /proc entries give atoi 0 and are skipped, as is this test process. A process that
// exits mid-scan reads as "" and does not match; if /proc cannot be opened the list is empty.
std::vector<pid_t> ProcessesMentioning(const std::string &text) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::string cmd = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmd.find(text) != std::string::npos) out.push_back(pid);
  }
  if (d) closedir(d);
  return out;
}

// Everything the sandbox creates is named by the run dir or the leftover key, so the host-side
// checks before and after Stop can tell it apart from other tests running alongside.
TEST(SandboxCleanup, LeavesNothingBehindOnTheHost) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(
      sb.Start(WithPrograms({"sh:exec sleep 1000000", kProbe + " queue-echo 0x5AB0C0DE"}), &err))
      << err;
  ASSERT_TRUE(sb.WaitForLog("sandbox_probe", "ready", kWaitMs));
  EXPECT_EQ(sb.Run({kProbe, "shm-create", "0x5AB0C0DE", "64"}).status, 0);
  EXPECT_EQ(sb.Run({kProbe, "sem-create", "/camsim_leftover"}).status, 0);
  // A named semaphore appears inside as "sem." plus its name under /dev/shm; the host path checked
  // below must stay absent.
  EXPECT_EQ(sb.RunShell("ls /dev/shm").output, "sem.camsim_leftover\n");
  const std::string run = sb.run_dir();
  const std::string host_if = sb.host_if();
  const pid_t init = sb.init_pid();
  const pid_t launcher = sb.launcher_pid();
  // While it runs, none of it is on the host but the LAN end.
  EXPECT_FALSE(HostHasIpcKey("msg", kLeftoverKey));
  EXPECT_FALSE(HostHasIpcKey("shm", kLeftoverKey));
  EXPECT_NE(access("/dev/shm/sem.camsim_leftover", F_OK), 0);
  // While running, the sandbox's mounts must not appear in the host's mount table, and only the
  // host end of the LAN is visible outside.
  EXPECT_EQ(ReadText("/proc/self/mountinfo").find(run), std::string::npos);
  EXPECT_NE(if_nametoindex(host_if.c_str()), 0u);
  EXPECT_TRUE(ProcessAlive(init));

  ASSERT_TRUE(sb.Stop());
  EXPECT_FALSE(ProcessAlive(init));
  EXPECT_FALSE(ProcessAlive(launcher));
  EXPECT_EQ(if_nametoindex(host_if.c_str()), 0u) << host_if << " still exists";
  EXPECT_TRUE(ProcessesMentioning(run).empty());
  EXPECT_FALSE(HostHasIpcKey("msg", kLeftoverKey));
  EXPECT_FALSE(HostHasIpcKey("shm", kLeftoverKey));
  EXPECT_EQ(ReadText("/proc/self/mountinfo").find(run), std::string::npos);
  struct stat st;
  // After Stop the temporary mount dir and, without keep_flash, the flash dir are removed, while
  // the log must remain and end with "stopped".
  EXPECT_NE(stat((run + "/.mnt").c_str(), &st), 0) << "temporary state removed";
  EXPECT_NE(stat((run + "/flash").c_str(), &st), 0) << "flash removed without keep_flash";
  EXPECT_NE(ReadText(run + "/logs/sandbox.log").find("stopped"), std::string::npos)
      << "logs are kept";
}

// A launcher that dies at once (its test crashed) still takes everything with it.
TEST(SandboxCleanup, KilledLauncherTakesEverythingWithIt) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(WithPrograms({"sh:exec sleep 1000000"}), &err)) << err;
  const std::string run = sb.run_dir();
  const std::string host_if = sb.host_if();
  const pid_t init = sb.init_pid();
  // SIGKILL gives the launcher no chance to clean up; the loop polls every 10 ms for up to kWaitMs
  // until the first process, the LAN end and any process naming the run dir are all gone.
  ASSERT_EQ(kill(sb.launcher_pid(), SIGKILL), 0);
  bool gone = false;
  for (int i = 0; i < kWaitMs / 10 && !gone; ++i) {
    gone = !ProcessAlive(init) && if_nametoindex(host_if.c_str()) == 0 &&
           ProcessesMentioning(run).empty();
    if (!gone) usleep(10 * 1000);
  }
  EXPECT_TRUE(gone) << "first process, LAN or holders left after the launcher was killed";
  // Stop's result is ignored since the launcher is already dead; the check below only confirms
  // nothing was revived.
  sb.Stop();
  EXPECT_TRUE(ProcessesMentioning(run).empty());
}

// --- Power cut and reboot --------------------------------------------------------------------

TEST(SandboxPower, PowerCutKeepsFlashAndLosesEverythingElse) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(WithPrograms({"sh:exec sleep 1000000"}), &err)) << err;
  ASSERT_EQ(
      sb.RunShell("mkdir -p /customer/orvane/usr && printf 3 > /customer/orvane/usr/reboot.msg"
                  " && echo A > /setting_A/LastMem.bin && echo B > /setting_B/LastMem.bin"
                  " && echo gone > /tmp/volatile && echo gone > /var/www/volatile")
          .status,
      0);
  const pid_t first = sb.init_pid();
  ASSERT_TRUE(sb.PowerCut());
  EXPECT_FALSE(ProcessAlive(first));
  // After a power cut init_pid() reports -1 until PowerOn.
  EXPECT_EQ(sb.init_pid(), -1) << "the camera stays off until powered on";
  EXPECT_EQ(ReadText(sb.FlashPath("setting_A/LastMem.bin")), "A\n");

  // The second boot must bring back flash files but not /tmp or /var/www, and must give eth0 the
  // same address again, counted once by grep -c.
  ASSERT_TRUE(sb.PowerOn());
  EXPECT_EQ(sb.boot(), 2);
  EXPECT_EQ(sb.RunShell("cat /setting_A/LastMem.bin /setting_B/LastMem.bin "
                        "/customer/orvane/usr/reboot.msg")
                .output,
            "A\nB\n3");
  EXPECT_NE(sb.RunShell("ls /tmp/volatile /var/www/volatile").status, 0);
  EXPECT_EQ(sb.RunShell("ip -4 -o addr show eth0 | grep -c " + sb.camera_addr()).output, "1\n");
}

TEST(SandboxPower, RebootStandinRestartsTheCameraWithTheSameFlash) {
  camsim::Sandbox sb;
  std::string err;
  // CAMSIM_BOOT carries the boot number into the program, so its log shows which boot started it.
  ASSERT_TRUE(sb.Start(WithPrograms({"sh:echo boot $CAMSIM_BOOT; exec sleep 1000000"}), &err))
      << err;
  const pid_t first = sb.init_pid();
  ASSERT_EQ(sb.RunShell("echo kept > /setting_A/MAC_Addr.bin && echo gone > /tmp/x").status, 0);
  // WaitForLog below only looks past this mark, so only output written after the reboot can match
  // "boot 2".
  const size_t mark = sb.LogSize("sh-echo");
  sb.RunShell("reboot -f");
  ASSERT_TRUE(sb.WaitBoot(2, kBootMs));
  EXPECT_FALSE(ProcessAlive(first));
  EXPECT_EQ(sb.StandinCalls("reboot"), std::vector<std::string>{"-f"});
  EXPECT_TRUE(sb.WaitForLog("sh-echo", "boot 2", kWaitMs, mark)) << sb.ReadLog("sh-echo");
  // Only the start of the output is checked: it must begin with the kept flash file, whatever ls
  // then reports for the lost /tmp file.
  EXPECT_EQ(sb.RunShell("cat /setting_A/MAC_Addr.bin; ls /tmp/x").output.rfind("kept\n", 0), 0u);
  EXPECT_NE(sb.ReadLog("sandbox").find("reboot requested"), std::string::npos);
}

TEST(SandboxPower, FlashIsKeptAcrossRunsWhenAsked) {
  camsim::Sandbox first;
  camsim::SandboxOptions o = WithPrograms({});
  o.keep_flash = true;
  std::string err;
  ASSERT_TRUE(first.Start(o, &err)) << err;
  ASSERT_EQ(first.RunShell("echo kept > /setting_B/IQ_LastMem.bin").status, 0);
  ASSERT_TRUE(first.Stop());
  EXPECT_EQ(ReadText(first.FlashPath("setting_B/IQ_LastMem.bin")), "kept\n");

  camsim::Sandbox second;
  // Reusing the first run's dir with keep_flash is what carries the flash over; a fresh dir would
  // start empty.
  o.run_dir = first.run_dir();
  ASSERT_TRUE(second.Start(o, &err)) << err;
  EXPECT_EQ(second.RunShell("cat /setting_B/IQ_LastMem.bin").output, "kept\n");
}

// --- Inspection ------------------------------------------------------------------------------

class SandboxInspect : public testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    // The probe's queue-echo answers each 52-byte type-1 message on this key with a type-6 message
    // of its first 48 bytes; the 208-byte segment gives the offset tests a known end.
    ASSERT_TRUE(sb_.Start(WithPrograms({kProbe + " queue-echo 0x12345678"}), &err)) << err;
    ASSERT_TRUE(sb_.WaitForLog("sandbox_probe", "ready", kWaitMs));
    ASSERT_EQ(sb_.Run({kProbe, "shm-create", "0x12141678", "208"}).status, 0);
  }
  // Runs caminspect on the host against this sandbox.
  camsim::RunResult Inspect(const std::string &args) {
    camsim::RunResult r;
    std::string cmd = std::string(CAMINSPECT) + " --run-dir " + sb_.run_dir() + " " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  camsim::Sandbox sb_;
};

TEST_F(SandboxInspect, QueueRoundTripWithAProcessInside) {
  std::vector<uint8_t> cmd(52);
  // Bytes 1 to 52, so a reply built from the wrong bytes or the wrong length cannot equal the
  // first 48.
  for (size_t i = 0; i < cmd.size(); ++i) cmd[i] = static_cast<uint8_t>(i + 1);
  std::string err;
  ASSERT_TRUE(sb_.QueueSend(kControlQueue, 1, cmd, false, &err)) << err;
  std::vector<uint8_t> ack;
  ASSERT_TRUE(sb_.QueueReceive(kControlQueue, 6, 48, &ack, kWaitMs, &err)) << err;
  EXPECT_EQ(ack, std::vector<uint8_t>(cmd.begin(), cmd.begin() + 48));
  // Nothing else is waiting, and a wait for it ends at its bound.
  EXPECT_FALSE(sb_.QueueReceive(kControlQueue, 6, 48, &ack, 50, &err));
  // A queue that does not exist is an error, not an empty answer.
  EXPECT_FALSE(sb_.QueueSend(0x0BADBEEF, 1, {1}, false, &err));
}

TEST_F(SandboxInspect, CommandLineToolSendsReceivesAndReadsSharedMemory) {
  // 104 hex digits encode 52 bytes, the first two set to 0a and 0b; the echo returns 48 bytes,
  // which print as "0a0b" plus 92 zeros.
  std::string hex52(104, '0');
  hex52.replace(0, 4, "0a0b");
  EXPECT_EQ(Inspect("send 0x12345678 1 " + hex52).status, 0);
  camsim::RunResult r = Inspect("recv 0x12345678 6 48 5000");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "0a0b" + std::string(92, '0') + "\n");
  EXPECT_EQ(Inspect("shm-write 0x12141678 64 5a52513535320000").status, 0);
  r = Inspect("shm-read 0x12141678 64 8");
  EXPECT_EQ(r.output, "5a52513535320000\n");
  // Offset 200 plus 9 bytes reaches 209, one past the 208-byte segment, so the tool must refuse.
  EXPECT_NE(Inspect("shm-read 0x12141678 200 9").status, 0) << "beyond the segment";
  r = Inspect("exec cat /proc/1/comm");
  EXPECT_EQ(r.output, "camsim\n");
}

TEST_F(SandboxInspect, SharedMemoryReadWriteByOffset) {
  std::string err;
  ASSERT_TRUE(sb_.ShmWrite(kSystemSegment, 1, {0x01}, &err)) << err;
  // Offset 204 plus 4 bytes ends exactly at 208, the segment's size, so it fits; the write at 205
  // below would need byte 208 and is refused.
  ASSERT_TRUE(sb_.ShmWrite(kSystemSegment, 204, {1, 2, 3, 4}, &err)) << err;
  std::vector<uint8_t> got;
  ASSERT_TRUE(sb_.ShmRead(kSystemSegment, 0, 2, &got, &err)) << err;
  EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x01}));
  ASSERT_TRUE(sb_.ShmRead(kSystemSegment, 204, 4, &got, &err)) << err;
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(sb_.ShmWrite(kSystemSegment, 205, {1, 2, 3, 4}, &err)) << "past the end";
  EXPECT_FALSE(sb_.ShmRead(0x0BADBEEF, 0, 1, &got, &err)) << "no such segment";
}

}  // namespace
