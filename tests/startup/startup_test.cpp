// camctl's start-up, main loop and shutdown, seen from outside a sandbox: its log, the shared
// system record, the control queue, the flash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cmd_record.h"
#include "sandbox_client.h"

namespace {

constexpr int kBootMs = 30000;
constexpr int kReplyMs = 5000;
constexpr uint32_t kControlQueue = 0x12345678;
constexpr uint32_t kSystemSegment = 0x12141678;
constexpr const char *kReady = "Function_table system 1";

camsim::SandboxOptions Camera() {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.start_timeout_ms = kBootMs;
  // The motion controller, for the pan/tilt process to become ready (no other peers: the
  // readiness flag set outside stays 0).
  o.devsim = {
      "@BUILD@/sim/devsim/devsim --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom "
      "--spi 2=tmc5041"};
  o.wait_files = {"/tmp/devsim.sock"};
  return o;
}

// A command from the system source: its replies come back on message type reply_type.
std::vector<uint8_t> SystemCommand(uint16_t func_id, uint8_t reply_type) {
  FuncCmdMsg m;
  memset(&m, 0, sizeof m);
  m.source = SRC_SYSTEM;
  m.kind = reply_type;
  m.func_id = func_id;
  const auto *p = reinterpret_cast<const uint8_t *>(&m);
  return std::vector<uint8_t>(p, p + sizeof m);
}

// The FuncId every test command uses: a pan/tilt stop, answered (refused or acknowledged)
// whatever the state of the camera's other areas.
constexpr uint16_t kAnyCommand = 162;

TEST(Startup, StepsRunInOrderAndTheSystemBecomesReady) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(Camera(), &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", kReady, kBootMs)) << sb.ReadLog("camctl");
  const std::string log = sb.ReadLog("camctl");

  size_t last = 0;
  for (int n = 1; n <= 26; ++n) {
    SCOPED_TRACE(n);
    const size_t at = log.find("start-up step " + std::to_string(n) + ": ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GT(at, last);
    last = at;
  }
  // The pan/tilt process is started in step 16, whose readiness wait ends before step 17 (this
  // camera has no camera module: the wait ends at once, without its "PT Ready" line); the VISCA
  // server starts after it. The process reports ready once homed: SystemInfoRecord byte 40
  // bit 0.
  const size_t pt_start = log.find("start the pan/tilt process");
  const size_t step17 = log.find("start-up step 17: ");
  const size_t visca = log.find("start-up step 23: ");
  ASSERT_NE(pt_start, std::string::npos);
  EXPECT_LT(pt_start, step17);
  EXPECT_LT(step17, visca);
  std::vector<uint8_t> pt_state{0};
  for (int i = 0; i < 200 && (pt_state[0] & 1) == 0; ++i) {
    ASSERT_TRUE(sb.ShmRead(kSystemSegment, 40, 1, &pt_state, &err)) << err;
    if ((pt_state[0] & 1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(pt_state[0] & 1, 1) << sb.ReadLog("ptz_motiond");

  std::vector<uint8_t> head, product;
  ASSERT_TRUE(sb.ShmRead(kSystemSegment, 0, 5, &head, &err)) << err;
  EXPECT_EQ(head, (std::vector<uint8_t>{1, 1, 0, 1, 1}));  // power, ready, -, board I/O, ready
  ASSERT_TRUE(sb.ShmRead(kSystemSegment, 64, 8, &product, &err)) << err;
  EXPECT_EQ(std::string(product.begin(), product.end()), std::string("ZRQ552\0\0", 8));

  EXPECT_EQ(sb.RunShell("test -f /var/www/powerModeInq && test -d /setting_A/Preset && "
                        "test -d /setting_A/ImageMode")
                .status,
            0);
  // A fresh flash gets the factory last memory in both areas.
  struct stat st;
  ASSERT_EQ(stat(sb.FlashPath("setting_A/LastMem.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 768);
  ASSERT_EQ(stat(sb.FlashPath("setting_B/LastMem.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 768);

  // Served from now on.
  ASSERT_TRUE(sb.QueueSend(kControlQueue, 1, SystemCommand(kAnyCommand, 41), false, &err)) << err;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(sb.QueueReceive(kControlQueue, 41, 48, &reply, kReplyMs, &err)) << err;
  EXPECT_EQ(reply[0], SRC_SYSTEM);
}

// A command that arrives while start-up is still running is dropped: no reply, ever. The
// start-up is held at its first flash write (a fresh flash gets the factory settings written)
// by a peer that holds the file-system lock "/UbiFs" until the test lets it go.
TEST(Startup, CommandBeforeReadyGetsNoReply) {
  camsim::Sandbox sb;
  camsim::SandboxOptions o = Camera();
  o.peers = {std::string(STARTUP_PROBE) + " hold-sem /UbiFs /tmp/ubifs_held /tmp/ubifs_release"};
  o.wait_files = {"/tmp/ubifs_held"};
  std::string err;
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", "start-up step 12: ", kBootMs)) << sb.ReadLog("camctl");
  ASSERT_EQ(sb.ReadLog("camctl").find(kReady), std::string::npos);

  ASSERT_TRUE(sb.QueueSend(kControlQueue, 1, SystemCommand(kAnyCommand, 40), false, &err)) << err;
  ASSERT_EQ(sb.RunShell("touch /tmp/ubifs_release").status, 0);
  ASSERT_TRUE(sb.WaitForLog("camctl", kReady, kBootMs)) << sb.ReadLog("camctl");

  // The queue is served in order: once the later command is answered, the earlier one has been
  // dealt with too.
  ASSERT_TRUE(sb.QueueSend(kControlQueue, 1, SystemCommand(kAnyCommand, 41), false, &err)) << err;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(sb.QueueReceive(kControlQueue, 41, 48, &reply, kReplyMs, &err)) << err;
  EXPECT_FALSE(sb.QueueReceive(kControlQueue, 40, 48, &reply, 0, &err))
      << "the command sent before ready was answered";
}

TEST(Startup, SigintEndsTheProcessCleanly) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(Camera(), &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", kReady, kBootMs)) << sb.ReadLog("camctl");
  const size_t mark = sb.LogSize("sandbox");
  ASSERT_EQ(sb.RunShell("for p in /proc/[0-9]*; do "
                        "[ \"$(cat $p/comm 2>/dev/null)\" = camctl ] && kill -INT ${p#/proc/}; "
                        "done; true")
                .status,
            0);
  ASSERT_TRUE(sb.WaitForLog("sandbox", "camctl (pid", kReplyMs, mark)) << sb.ReadLog("sandbox");
  const std::string tail = sb.ReadLog("sandbox").substr(mark);
  EXPECT_NE(tail.find("exited with status 0"), std::string::npos) << tail;
  EXPECT_NE(sb.ReadLog("camctl").find("exit requested"), std::string::npos);
}

// The reset button on the board's GPIO line "push_rst" (gpio45, low while pressed), held for
// about 3 s: the polling task reads the line camctl set up at start-up and asks for a factory
// reset through the handler, as an internal call (seen here by the line of the handler's
// not-built entry point; the factory-reset area replaces it with its own). How long it must be
// held, and that a long hold resets once, is tested on the polling logic with a virtual clock.
TEST(Startup, ResetButtonHeldAsksForAFactoryReset) {
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(Camera(), &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", kReady, kBootMs)) << sb.ReadLog("camctl");
  const size_t mark = sb.LogSize("camctl");
  EXPECT_EQ(sb.ReadLog("camctl").find("Button FactoryReset"), std::string::npos);
  ASSERT_EQ(sb.RunShell("echo 0 > /sys/class/gpio/gpio45/value").status, 0);
  ASSERT_TRUE(sb.WaitForLog("camctl", "Button FactoryReset", kBootMs, mark));
  // A full reset: defaults saved, then the reboot.
  EXPECT_TRUE(sb.WaitForLog("camctl", "factory reset 1", kReplyMs, mark))
      << sb.ReadLog("camctl").substr(mark);
  ASSERT_EQ(sb.RunShell("echo 1 > /sys/class/gpio/gpio45/value").status, 0);
  bool rebooted = false;
  for (int i = 0; i < kBootMs / 100 && !rebooted; ++i) {
    rebooted = !sb.StandinCalls("reboot").empty();
    if (!rebooted) usleep(100000);
  }
  EXPECT_TRUE(rebooted) << sb.ReadLog("camctl").substr(mark);
}

}  // namespace
