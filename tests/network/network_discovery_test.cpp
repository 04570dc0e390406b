// The IP-setup discovery end to end with camctl's network commands: refused requests change
// nothing, a write re-addresses exactly the camera it names, a MAC written by command is the
// camera's after a reboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "network_camera.h"

namespace {

using namespace net_test;

// Byte offsets in the camera's last-memory record: the DHCP-mode byte, which these tests expect at
// 2 before a write and 3 after one, and the start of the camera name.
constexpr size_t kDhcpMode = 270, kCameraId = 431;
constexpr int kAnswerMs = 3000;
// Bound for showing that a refused request gets no answer; each of the six refused requests in the
// first test waits on it.
constexpr int kSilenceMs = 1500;

// One camera sandbox running camctl with --dhcp and the devsim simulator on its flash eeprom;
// index and join_run_dir let a second camera join the first's run directory.
camsim::SandboxOptions DhcpCamera(int index = 1, const std::string &join = "") {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.extra_args = {"--dhcp"};
  o.devsim = {"@BUILD@/sim/devsim/devsim --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom"};
  o.wait_files = {"/tmp/devsim.sock"};
  o.index = index;
  o.join_run_dir = join;
  return o;
}

// Reads 12 bytes at kCameraId and cuts them at the first zero byte through c_str(), so "cam2"
// followed by eight zeros compares equal to "cam2"; a failed read gives "?".
std::string CameraId(const camsim::Sandbox &sb) {
  std::vector<uint8_t> b;
  if (!sb.ShmRead(kLastMemKey, kCameraId, 12, &b)) return "?";
  return std::string(b.begin(), b.end()).c_str();
}

// Framing of a set-up write: '<', then MAC, IPADR, MASK, GATEWAY and NAME fields each closed by
// '|', then '>'.
std::string Write(const std::string &mac, const std::string &addr, const std::string &mask,
                  const std::string &gw, const std::string &name) {
  return "<MAC:" + mac + "|IPADR:" + addr + "|MASK:" + mask + "|GATEWAY:" + gw + "|NAME:" + name +
         "|>";
}

class DiscoveryWriteTest : public testing::Test {
 protected:
  // Every test starts from one camera whose discovery service logged its port and whose camctl
  // reached the system-ready line, with the tool open on the host interface.
  void SetUp() override {
    ASSERT_TRUE(cam_test::StartCamera(&sb_, DhcpCamera(), "visca_netd",
                                      "IP setup discovery on port 52380"));
    // Commands are taken from the system-ready point on.
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", cam_test::kBootMs));
    ASSERT_TRUE(tool_.Open(sb_.host_if()));
    mac_ = Eth0Mac(sb_);
    lan_ = sb_.host_addr();
  }
  camsim::Sandbox sb_;
  SetupTool tool_;
  std::string mac_, lan_;
};

TEST_F(DiscoveryWriteTest, RefusedRequestsChangeNothingAndALongNameIsNotSent) {
  std::string upper = mac_;
  for (char &c : upper) c = static_cast<char>(toupper(c));
  const std::string cidr = Eth0Cidr(sb_);
  const std::string name = CameraId(sb_);
  const std::string to = Host(lan_, 50);
  struct Case {
    const char *what;
    std::string request;
  } cases[] = {
      {"another camera", Write("02-00-5e-00-53-01", to, "255.255.255.0", lan_, "x")},
      {"upper-case MAC", Write(upper, to, "255.255.255.0", lan_, "x")},
      {"gateway outside the subnet", Write(mac_, to, "255.255.255.0", "10.9.8.7", "x")},
      {"no name", "<MAC:" + mac_ + "|IPADR:" + to + "|MASK:255.255.255.0|GATEWAY:" + lan_ + "|>"},
      {"no STX", Write(mac_, to, "255.255.255.0", lan_, "x").substr(1)},
  };
  // Each refused request must get no answer, leave eth0's address as it was and keep the DHCP-mode
  // byte at 2.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tool_.Broadcast(c.request);
    EXPECT_TRUE(tool_.Answers(kSilenceMs).empty());
    EXPECT_EQ(Eth0Cidr(sb_), cidr);
    EXPECT_EQ(RecordByte(sb_, kDhcpMode), 2);
  }
  // The same request sent from the camera's own address (as its own broadcasts arrive) is
  // ignored.
  {
    std::string escaped;
    // Wire gives the datagram bytes, escaped as \xNN so bash's printf writes them unchanged; for
    // example, byte 10 becomes \x0a.
    for (uint8_t b : Wire(Write(mac_, to, "255.255.255.0", lan_, "x"))) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", b);
      escaped += hex;
    }
    const std::string cam = sb_.camera_addr();
    // bash's /dev/udp sends from inside the sandbox, so the datagram comes from the camera's own
    // address; status 0 only shows the send ran.
    ASSERT_EQ(
        sb_.Run({"bash", "-c", "printf '" + escaped + "' > /dev/udp/" + cam + "/52380"}).status, 0);
    EXPECT_TRUE(tool_.Answers(kSilenceMs).empty());
    EXPECT_EQ(Eth0Cidr(sb_), cidr);
    EXPECT_EQ(RecordByte(sb_, kDhcpMode), 2);
  }
  // A nine-character name: the address is applied and acknowledged, the name is kept.
  tool_.Broadcast(Write(mac_, to, "255.255.255.0", lan_, "ninechars"));
  EXPECT_EQ(tool_.Answers(kAnswerMs, 1), std::vector<std::string>{"<ACK:" + mac_ + "|>"});
  EXPECT_EQ(Eth0Cidr(sb_), to + "/24");
  // The DHCP-mode byte moves from 2 to 3 once the written address is applied.
  EXPECT_EQ(RecordByte(sb_, kDhcpMode), 3);
  // Still the name read before the write, so the nine-character name was not stored.
  EXPECT_EQ(CameraId(sb_), name);
}

TEST_F(DiscoveryWriteTest, TwoCamerasAnswerAndOnlyTheNamedOneMoves) {
  // The LAN's server stopped and started again serves the second camera.
  ASSERT_TRUE(sb_.DhcpServerStop());
  ASSERT_TRUE(sb_.DhcpServerStart());
  camsim::Sandbox second;
  ASSERT_TRUE(cam_test::StartCamera(&second, DhcpCamera(2, sb_.run_dir()), "visca_netd",
                                    "IP setup discovery on port 52380"));
  const std::string mac2 = Eth0Mac(second);
  ASSERT_NE(mac2, mac_);
  tool_.Broadcast("<ENQ:network|>");
  std::vector<std::string> answers = tool_.Answers(kAnswerMs, 2);
  ASSERT_EQ(answers.size(), 2u);
  // Each answer begins with "<MAC:" and a 17-character MAC, 22 characters in all; sorting and
  // comparing with min and max of the expected prefixes ignores answer order.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0].substr(0, 22) + answers[1].substr(0, 22),
            std::min("<MAC:" + mac_, "<MAC:" + mac2) + std::max("<MAC:" + mac_, "<MAC:" + mac2));

  const std::string first = Eth0Cidr(sb_);
  const std::string to = Host(lan_, 70);
  tool_.Broadcast(Write(mac2, to, "255.255.255.0", lan_, "cam2"));
  EXPECT_EQ(tool_.Answers(kAnswerMs, 1), std::vector<std::string>{"<ACK:" + mac2 + "|>"});
  EXPECT_EQ(Eth0Cidr(second), to + "/24");
  EXPECT_EQ(CameraId(second), "cam2");
  EXPECT_EQ(Eth0Cidr(sb_), first);
  EXPECT_EQ(RecordByte(sb_, kDhcpMode), 2);
  Controller visca;
  // A VISCA session to the written address; an answer to the power inquiry shows the second camera
  // is reachable there.
  ASSERT_TRUE(visca.Open(lan_, to));
  EXPECT_EQ(visca.Inquiry("81 09 04 00 FF"), "90 50 02 FF");
}

TEST_F(DiscoveryWriteTest, MacWrittenByCommandIsTheCamerasAfterAReboot) {
  Controller visca;
  ASSERT_TRUE(visca.Open(lan_, sb_.camera_addr()));
  const std::string before = Eth0Mac(sb_);
  // Group and all-zero addresses are refused.
  EXPECT_EQ(visca.Command("81 01 78 00 03 00 00 00 00 00 00 00 00 00 01 FF"), "90 61 41 FF");
  EXPECT_EQ(visca.Command("81 01 78 00 00 00 00 00 00 00 00 00 00 00 00 FF"), "90 61 41 FF");
  EXPECT_EQ(visca.Command("81 01 78 00 02 01 01 02 02 03 03 04 04 05 05 FF"), "90 41 FF|90 51 FF");
  const std::vector<std::string> env = sb_.StandinCalls("fw_setenv");
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "ethaddr 02:11:22:33:44:55");
  std::ifstream chip(sb_.FlashPath("eeprom/eeprom.bin"), std::ios::binary);
  // Offset 256 of the eeprom holds six MAC bytes and a check byte making the seven sum to 0 modulo
  // 256: 0x02+0x11+0x22+0x33+0x44+0x55 is 257, so the check byte is 0xFF.
  chip.seekg(256);
  uint8_t item[7] = {};
  chip.read(reinterpret_cast<char *>(item), sizeof item);
  EXPECT_EQ(std::vector<uint8_t>(item, item + 6),
            (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ((item[0] + item[1] + item[2] + item[3] + item[4] + item[5] + item[6]) % 256, 0);
  EXPECT_EQ(Eth0Mac(sb_), before);  // until the next start

  // The boot count and log size taken before the reboot command let the waits below tell the new
  // boot from the old one.
  const int boot = sb_.boot();
  const size_t mark = sb_.LogSize("visca_netd");
  visca.Command("81 01 DE 01 FF", 2000);
  ASSERT_TRUE(sb_.WaitBoot(boot + 1, 30000)) << sb_.ReadLog("camctl");
  ASSERT_TRUE(sb_.WaitEth0Address("", 30000));
  EXPECT_EQ(Eth0Mac(sb_), "02-11-22-33-44-55");
  // A MAC the server has no fixed lease for: a pool address, leased to the camera's host name.
  const std::string leases = sb_.DhcpLeases();
  // The lease line pairs the colon-form MAC with eth0's address, the part of the CIDR before '/'.
  EXPECT_NE(leases.find("02:11:22:33:44:55 " + Eth0Cidr(sb_).substr(0, Eth0Cidr(sb_).find('/'))),
            std::string::npos)
      << leases;
  EXPECT_NE(leases.find("ZV-K700"), std::string::npos) << leases;
  std::ifstream file(sb_.FlashPath("setting_A/MAC_Addr.bin"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x02\x11\x22\x33\x44\x55", 6));
  // Searching from mark skips the discovery line from before the reboot.
  ASSERT_TRUE(sb_.WaitForLog("visca_netd", "IP setup discovery on port 52380", 30000, mark));
  std::vector<std::string> answers;
  // Up to ten enquiry rounds of one second each, stopping at the first answer.
  for (int i = 0; i < 10 && answers.empty(); ++i) {
    tool_.Broadcast("<ENQ:network|>");
    answers = tool_.Answers(1000, 1);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].substr(0, 22), "<MAC:02-11-22-33-44-55");
}

}  // namespace
