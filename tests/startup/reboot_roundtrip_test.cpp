// The reboot command round trip: the camera restarts (the "reboot" stand-in boots the sandbox
// again with the same flash) and only then answers the requester with its completion.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr int kViscaPort = 52381;
constexpr uint32_t kControlQueue = 0x12345678;
constexpr uint32_t kSystemSegment = 0x12141678;
constexpr size_t kOutsideReadyByte = 2;
constexpr const char *kReady = "Function_table system 1";
constexpr const char *kMarkerDir = "customer/orvane/usr";

using Bytes = std::vector<uint8_t>;

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits (bounded) until cond() holds; no fixed sleep decides anything.
template <typename F>
bool WaitUntil(F cond, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A VISCA-over-IP controller on the host end of the sandbox's LAN.
class Controller {
 public:
  Controller(const std::string &host_addr, const std::string &camera_addr) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, host_addr.c_str(), &me.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me);
    camera_.sin_family = AF_INET;
    camera_.sin_port = htons(kViscaPort);
    inet_pton(AF_INET, camera_addr.c_str(), &camera_.sin_addr);
  }
  ~Controller() { close(fd_); }

  void Send(uint16_t type, uint32_t seq, const Bytes &visca) {
    Bytes d = {static_cast<uint8_t>(type >> 8),         static_cast<uint8_t>(type),
               static_cast<uint8_t>(visca.size() >> 8), static_cast<uint8_t>(visca.size()),
               static_cast<uint8_t>(seq >> 24),         static_cast<uint8_t>(seq >> 16),
               static_cast<uint8_t>(seq >> 8),          static_cast<uint8_t>(seq)};
    d.insert(d.end(), visca.begin(), visca.end());
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&camera_),
           sizeof camera_);
  }
  // The next datagram, empty when none came within timeout_ms.
  Bytes Receive(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return {};
    uint8_t buf[1500];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

 private:
  int fd_ = -1;
  sockaddr_in camera_{};
};

uint32_t SeqOf(const Bytes &d) {
  return d.size() < 8 ? 0 : (uint32_t{d[4]} << 24) | (uint32_t{d[5]} << 16) | (d[6] << 8) | d[7];
}

class RebootRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.programs = {"camctl"};
    o.start_timeout_ms = kBootMs;
    o.reboot_boots_again = true;
    o.with_devsim_and_peers = true;  // the pan/tilt process needs its motion controller
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    // The platform's directory for the reboot markers, on flash.
    ASSERT_EQ(sb_.RunShell(std::string("mkdir -p /") + kMarkerDir).status, 0);
    ASSERT_TRUE(sb_.WaitForLog("camctl", kReady, kBootMs)) << sb_.ReadLog("camctl");
  }
  std::string Marker(const char *name) const {
    return sb_.FlashPath(std::string(kMarkerDir) + "/" + name);
  }
  // After the restart: waits for the ready line of the new boot, then plays the outside
  // process that raises the readiness flag, which lets the polling task answer.
  void RestartAndRaiseReadiness(size_t log_mark) {
    ASSERT_TRUE(sb_.WaitBoot(2, kBootMs)) << sb_.ReadLog("sandbox");
    ASSERT_TRUE(sb_.WaitForLog("camctl", kReady, kBootMs, log_mark)) << sb_.ReadLog("camctl");
    std::string err;
    ASSERT_TRUE(sb_.ShmWrite(kSystemSegment, kOutsideReadyByte, {1}, &err)) << err;
  }

  camsim::Sandbox sb_;
};

TEST_F(RebootRoundTrip, ViscaOverIpCompletionArrivesAfterTheRestart) {
  Controller ctl(sb_.host_addr(), sb_.camera_addr());
  // The VISCA server is up once it answers anything (a pan/tilt stop: refused or done).
  uint32_t probe = 100;
  ASSERT_TRUE(WaitUntil(
      [&] {
        ctl.Send(0x0100, ++probe, {0x81, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF});
        return !ctl.Receive(200).empty();
      },
      kBootMs));
  while (!ctl.Receive(100).empty()) {
  }

  const uint32_t seq = 0x5A17;
  const size_t mark = sb_.LogSize("camctl");
  ctl.Send(0x0100, seq, {0x81, 0x01, 0xDE, 0x01, 0xFF});
  const Bytes ack = ctl.Receive(kReplyMs);
  ASSERT_EQ(ack.size(), 11u);
  EXPECT_EQ(SeqOf(ack), seq);
  ASSERT_EQ(ack[9] & 0xF0, 0x40) << "acknowledgement";
  const uint8_t socket = ack[9] & 0x0F;

  RestartAndRaiseReadiness(mark);
  const Bytes done = ctl.Receive(kReplyMs);
  ASSERT_EQ(done.size(), 11u) << "no completion after the restart";
  EXPECT_EQ(done[0], 0x01);
  EXPECT_EQ(done[1], 0x11);
  EXPECT_EQ(SeqOf(done), seq);
  EXPECT_EQ(done[8], 0x90);
  EXPECT_EQ(done[9], 0x50 | socket);
  EXPECT_EQ(done[10], 0xFF);
  EXPECT_TRUE(ctl.Receive(300).empty()) << "one completion only";

  EXPECT_TRUE(WaitUntil([&] { return !Exists(Marker("reboot.msg")); }, kReplyMs));
  EXPECT_FALSE(Exists(Marker("reboot_eth.BAK")));
  EXPECT_FALSE(sb_.StandinCalls("reboot").empty());
}

TEST_F(RebootRoundTrip, WebRebootGetsNoCompletion) {
  FuncCmdMsg m;
  memset(&m, 0, sizeof m);
  m.source = SRC_NETWORK;
  m.kind = KIND_COMMAND;
  m.func_id = 333;
  const auto *p = reinterpret_cast<const uint8_t *>(&m);
  std::string err;
  const size_t mark = sb_.LogSize("camctl");
  ASSERT_TRUE(sb_.QueueSend(kControlQueue, 1, Bytes(p, p + sizeof m), false, &err)) << err;
  Bytes reply;
  ASSERT_TRUE(sb_.QueueReceive(kControlQueue, 5, 48, &reply, kReplyMs, &err)) << err;
  EXPECT_EQ(reply[7], REPLY_ACK);

  RestartAndRaiseReadiness(mark);
  // The marker is consumed once the polling task has looked at it.
  ASSERT_TRUE(WaitUntil([&] { return !Exists(Marker("reboot.msg")); }, kReplyMs));
  EXPECT_FALSE(Exists(Marker("reboot_eth.BAK")));
  EXPECT_FALSE(sb_.QueueReceive(kControlQueue, 5, 48, &reply, 0, &err)) << "a completion came";
}

}  // namespace
