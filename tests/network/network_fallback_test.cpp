// Waits out real budgets: the default address after four failed DHCP attempts on a LAN without
// a server, re-addressed by the set-up tool; the link watch holding the client back while the
// cable is out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "network_camera.h"

namespace {

using namespace net_test;

constexpr int kFallbackMs = 40000;  // four attempts of up to 5 s, 1 s apart, from the start-up
constexpr int kLinkDownMs = 9000;   // no client run while the link is down
constexpr int kLinkBackMs = 4000;   // one tick of the link watch, and the client's start
constexpr size_t kDhcpMode = 270, kIpAddr = 271, kNetmask = 275, kGateway = 279, kDns1 = 283,
                 kDns2 = 287, kCameraId = 431;

camsim::SandboxOptions Camera(bool server) {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.extra_args = {server ? "--dhcp" : "--eth0", server ? "--dhcp" : "boot"};
  if (server) o.extra_args.pop_back();
  o.devsim = {"@BUILD@/sim/devsim/devsim --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom"};
  o.wait_files = {"/tmp/devsim.sock"};
  return o;
}

int TestModeRuns(const camsim::Sandbox &sb) {
  int n = 0;
  for (const std::string &c : sb.StandinCalls("dhcpcd")) n += c.find("-T") != std::string::npos;
  return n;
}

TEST(NetworkFallbackTest, NoServerGivesTheDefaultAddressWhichTheSetupToolChanges) {
  camsim::Sandbox sb;
  ASSERT_TRUE(cam_test::StartCamera(&sb, Camera(false), "camctl", "Function_table system"));
  ASSERT_TRUE(sb.WaitEth0Address("192.168.100.100", kFallbackMs)) << sb.ReadLog("camctl");
  EXPECT_EQ(Eth0Cidr(sb), "192.168.100.100/24");
  EXPECT_EQ(DefaultRoute(sb), "default via 192.168.100.254 dev eth0");
  EXPECT_EQ(Resolv(sb), "nameserver 8.8.8.8\n");
  EXPECT_NE(Inside(sb, {"ip", "route"}).find("255.255.255.255 dev eth0"), std::string::npos);
  EXPECT_EQ(TestModeRuns(sb), 4);
  // The record holds the default set (its refresh follows the interface).
  for (int waited = 0; waited < 5000 && RecordAddr(sb, kGateway) != "192.168.100.254";
       waited += 100) {
    usleep(100 * 1000);
  }
  EXPECT_EQ(RecordAddr(sb, kIpAddr), "192.168.100.100");
  EXPECT_EQ(RecordAddr(sb, kNetmask), "255.255.255.0");
  EXPECT_EQ(RecordAddr(sb, kGateway), "192.168.100.254");
  EXPECT_EQ(RecordAddr(sb, kDns1), "8.8.8.8");
  EXPECT_EQ(RecordAddr(sb, kDns2), "8.8.4.4");
  const std::string probe =
      std::string(getenv("CAM_BUILD_DIR")) + "/tests/network/net_status_probe";
  EXPECT_EQ(Inside(sb, {probe}), "2");

  // The set-up tool finds it at the default address and moves it onto the LAN.
  SetupTool tool;
  ASSERT_TRUE(tool.Open(sb.host_if()));
  tool.Broadcast("<ENQ:network|>");
  std::vector<std::string> answers = tool.Answers(3000, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("|IPADR:192.168.100.100|MASK:255.255.255.0|"), std::string::npos)
      << answers[0];
  const std::string mac = Eth0Mac(sb);
  const std::string lan = sb.host_addr();
  const std::string to = Host(lan, 50);
  tool.Broadcast("<MAC:" + mac + "|IPADR:" + to + "|MASK:255.255.255.0|GATEWAY:" + lan +
                 "|NAME:cam2|>");
  EXPECT_EQ(tool.Answers(5000, 1), std::vector<std::string>{"<ACK:" + mac + "|>"});
  EXPECT_EQ(Eth0Cidr(sb), to + "/24");
  EXPECT_EQ(DefaultRoute(sb), "default via " + lan + " dev eth0");
  EXPECT_EQ(RecordByte(sb, kDhcpMode), 3);
  std::vector<uint8_t> id;
  ASSERT_TRUE(sb.ShmRead(kLastMemKey, kCameraId, 5, &id));
  EXPECT_EQ(std::string(id.begin(), id.end()), std::string("cam2\0", 5));
  Controller visca;
  ASSERT_TRUE(visca.Open(lan, to));
  EXPECT_EQ(visca.Inquiry("81 09 04 00 FF"), "90 50 02 FF");
}

TEST(NetworkFallbackTest, NoClientRunWhileTheLinkIsDown) {
  camsim::Sandbox sb;
  ASSERT_TRUE(cam_test::StartCamera(&sb, Camera(true), "camctl", "Function_table system"));
  const size_t mark = sb.LogSize("camctl");
  ASSERT_TRUE(sb.SetLink(false));
  // The watch's next tick (3 s) sees the lost link.
  ASSERT_TRUE(sb.WaitForLog("camctl", "eth0 link down", 5000, mark)) << sb.ReadLog("camctl");
  const int before = TestModeRuns(sb);
  usleep(kLinkDownMs * 1000);
  EXPECT_EQ(TestModeRuns(sb), before);
  ASSERT_TRUE(sb.SetLink(true));
  int after = before;
  for (int waited = 0; waited < kLinkBackMs && after == before; waited += 100) {
    usleep(100 * 1000);
    after = TestModeRuns(sb);
  }
  EXPECT_EQ(after, before + 1);
}

}  // namespace
