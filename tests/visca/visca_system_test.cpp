// VISCA over IP against the real camera programs: camctl starts visca_netd in its start-up, in
// a sandbox on a virtual LAN. A client on the host reaches it at the camera's address; a client
// inside the camera reaches it at 127.0.0.1 (and skips the header check there).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "camera_sandbox.h"

using namespace netd_test;
using cam_test::kViscaPort;

namespace {

constexpr int kRunMs = 10000;
const std::string kProbe = VISCA_UDP_PROBE;

class ViscaSandboxTest : public cam_test::ViscaCameraTest {
 protected:
  // Runs the probe inside the camera against 127.0.0.1; the replies, one per line.
  std::string AskInside(const char *datagram, int replies = 1) {
    camsim::RunResult r = sb_.Run({kProbe, "127.0.0.1", std::to_string(kViscaPort), datagram,
                                   std::to_string(kWaitMs), std::to_string(replies)},
                                  kRunMs);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
};

TEST_F(ViscaSandboxTest, HostClientAtTheCameraAddress) {
  EXPECT_EQ(Ask(0x0200, 7, "01").substr(0, 26), "02 01 00 01 00 00 00 07 01");
  // The control process is ready: answered by the server itself.
  EXPECT_EQ(Ask(0x0110, 1, "81 09 04 00 01 FF"), "01 11 00 04 00 00 00 01 90 50 00 FF");
  EXPECT_EQ(Ask(0x0100, 2, "81 01 04 07 02 03 FF"), "01 11 00 04 00 00 00 02 90 60 02 FF");
  EXPECT_EQ(Ask(0x0100, 3, "81 01 04 40 01 02 03 04 FF"), "01 11 00 04 00 00 00 03 90 61 41 FF");
  // camctl answers a cancel of an empty socket: no such socket, for socket 1.
  EXPECT_EQ(Ask(0x0100, 0xFFFFFFFF, "81 21 FF"), "01 11 00 04 FF FF FF FF 90 61 05 FF");
  // A command camctl refuses comes back as not executable with camctl's socket number.
  client_.SendTo(server_, Datagram(0x0100, 4, HexBytes("81 01 04 3F 05 00 FF")));  // image load
  Bytes refused;
  ASSERT_TRUE(client_.Recv(&refused, kWaitMs));
  ASSERT_EQ(refused.size(), 12u) << HexString(refused);
  EXPECT_EQ(HexString(Bytes(refused.begin(), refused.begin() + 9)), "01 11 00 04 00 00 00 04 90");
  EXPECT_EQ(refused[9] & 0xF0, 0x60) << HexString(refused);
  EXPECT_EQ(HexString(Bytes(refused.begin() + 10, refused.end())), "41 FF");
  EXPECT_EQ(Ask(0x0100, 5, "81 01 04 07 02 FF 81 01 04 07 03 FF"),
            "01 11 00 04 00 00 00 05 90 60 02 FF");
  // Malformed datagrams get no reply; the request after them is the next one answered.
  const char *const malformed[] = {
      "01 00 00 06 00 00 00 05 81 01 04 07 02 00 FF",  // length field 6, 7 bytes follow
      "09 99 00 06 00 00 00 05 81 09 04 00 01 FF",     // unknown payload type
      "01 00 00 06 00 00 00 05 81 01 04 07 02 00",     // no terminator
      "01 10 00 11 00 00 00 05 81 09 04 00 01 FF 00 00 00 00 00 00 00 00 00 00 FF",  // 25 bytes
  };
  for (const char *d : malformed) client_.SendTo(server_, HexBytes(d));
  EXPECT_EQ(Ask(0x0110, 6, "81 09 04 00 01 FF"), "01 11 00 04 00 00 00 06 90 50 00 FF");
}

// Joystick reply mode (LastMemRecord byte 398): replies to a client off loopback go to its
// address at the VISCA port, from another port of the camera.
TEST_F(ViscaSandboxTest, JoystickReplyModeAnswersAtTheViscaPort) {
  std::string err;
  ASSERT_TRUE(sb_.ShmWrite(0x00123456, 398, {1}, &err)) << err;
  UdpClient listener;
  ASSERT_EQ(listener.Bind(sb_.host_addr().c_str(), kViscaPort), 0);
  client_.SendTo(server_, Datagram(0x0110, 0x11, HexBytes("81 09 04 00 01 FF")));
  Bytes b;
  sockaddr_in from{};
  ASSERT_TRUE(listener.Recv(&b, kWaitMs, &from));
  EXPECT_EQ(HexString(b), "01 11 00 04 00 00 00 11 90 50 00 FF");
  EXPECT_NE(ntohs(from.sin_port), kViscaPort);
  // Nothing went to the client's own port: the next reply it gets is the one to this inquiry.
  ASSERT_TRUE(sb_.ShmWrite(0x00123456, 398, {0}, &err)) << err;
  EXPECT_EQ(Ask(0x0110, 0x12, "81 09 04 00 01 FF"), "01 11 00 04 00 00 00 12 90 50 00 FF");
}

TEST_F(ViscaSandboxTest, InquiryReachesCamctl) {
  // Inquiry 19 (AE mode) goes through camctl's inquiry service to the image processor, which
  // answers from what it was last told: the factory mode, full auto (0). The reply carries the
  // inquiry's own sequence number.
  EXPECT_EQ(Ask(0x0110, 0x01020309, "81 09 04 39 FF"), "01 11 00 04 01 02 03 09 90 50 00 FF");
  EXPECT_EQ(Ask(0x0110, 0x0102030A, "81 09 04 00 FF"), "01 11 00 04 01 02 03 0A 90 50 02 FF");
}

// A VISCA server that dies is camctl's child: camctl logs its end once and starts it again, and
// the camera answers again within a few seconds.
TEST_F(ViscaSandboxTest, KilledServerIsStartedAgain) {
  camsim::RunResult pid = sb_.Run({"pidof", "visca_netd"});
  ASSERT_EQ(pid.status, 0) << pid.output;
  while (!pid.output.empty() && pid.output.back() == '\n') pid.output.pop_back();
  ASSERT_EQ(pid.output.find(' '), std::string::npos) << "one server: " << pid.output;
  const size_t mark = sb_.LogSize("camctl");
  ASSERT_EQ(sb_.Run({"kill", "-9", pid.output}).status, 0);
  ASSERT_TRUE(sb_.WaitForLog("camctl", "visca_netd (pid " + pid.output + ") was killed by signal 9",
                             kRunMs, mark))
      << sb_.ReadLog("camctl");
  std::string reply = "no reply";
  for (int waited = 0; waited < kRunMs && reply == "no reply"; waited += 100) {
    client_.SendTo(server_, Datagram(0x0110, 0x0A0B0C0D, HexBytes("81 09 04 00 FF")));
    Bytes b;
    if (client_.Recv(&b, 100)) reply = HexString(b);
  }
  EXPECT_EQ(reply, "01 11 00 04 0A 0B 0C 0D 90 50 02 FF");
  const std::string log = sb_.ReadLog("camctl").substr(mark);
  size_t lines = 0;
  for (size_t at = log.find("visca_netd (pid"); at != std::string::npos;
       at = log.find("visca_netd (pid", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(ViscaSandboxTest, ClientInsideTheCameraOnLoopback) {
  EXPECT_EQ(AskInside("02 00 00 01 00 00 00 03 01"), "02 01 00 01 00 00 00 03 01\n");
  // From 127.0.0.1 the header is not checked: an unknown payload type is still decoded.
  EXPECT_EQ(AskInside("09 99 00 06 00 00 00 04 81 09 04 00 01 FF"),
            "01 11 00 04 00 00 00 04 90 50 00 FF\n");
  EXPECT_EQ(AskInside("01 00 00 05 00 00 00 05 81 21 FF"), "01 11 00 04 00 00 00 05 90 61 05 FF\n");
}

}  // namespace
