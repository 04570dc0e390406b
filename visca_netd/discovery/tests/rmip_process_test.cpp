// visca_netd's IP-setup discovery as a real process. The test's network namespace is the
// camera: its end of a veth pair is renamed "eth0" and given a known MAC. The set-up tool sits
// in a second namespace on the same LAN and broadcasts to port 52380; a stand-in for camctl
// answers the records on the control queue with message type 5.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "netd_harness.h"
#include "rmip_proto.h"
#include "rmip_route.h"
#include "rmip_text.h"
#include "runtime/msgq.h"

using namespace netd_test;

namespace {

constexpr int kSubnet = 57;
constexpr char kCameraAddr[] = "198.18.57.1";
constexpr char kLanAddr[] = "198.18.57.2";
constexpr char kMac[] = "02:1a:2b:3c:4d:5e";
constexpr char kMacText[] = "02-1a-2b-3c-4d-5e";
constexpr uint32_t kCameraIdOffset = 431;
constexpr char kPeerNs[] = "vnetd_peer";  // the harness's name for the second namespace

std::string Request(const char *mac, const char *addr, const char *mask, const char *gw,
                    const char *name) {
  return std::string("<MAC:") + mac + "|IPADR:" + addr + "|MASK:" + mask + "|GATEWAY:" + gw +
         "|NAME:" + name + "|>";
}

class RmipProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterNewNetNs(), 0);
    ASSERT_EQ(peer_.Create(kSubnet), 0);
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "vnetd0", "down"},
             {"ip", "link", "set", "vnetd0", "name", "eth0"},
             {"ip", "link", "set", "eth0", "address", kMac},
             {"ip", "link", "set", "eth0", "up"},
             {"ip", "-n", kPeerNs, "route", "add", "255.255.255.255/32", "dev", "vnetd1"},
             // camctl's network start-up gives the camera this route (its broadcasts need it).
             {"route", "add", "-net", "255.255.255.255", "netmask", "255.255.255.255", "dev",
              "eth0"},
         }) {
      ASSERT_EQ(RunProgram(step), 0) << step[3];
    }
    ASSERT_EQ(camctl_.Setup(), 0);
    const char name[12] = {'P', 'T', 'Z', '-', 'C', 'A', 'M', '-', 'O', 'N', 'E', 0};
    for (uint32_t i = 0; i < sizeof(name); ++i) {
      camctl_.SetLastMemByte(kCameraIdOffset + i, static_cast<uint8_t>(name[i]));
    }
    ASSERT_EQ(netd_.Start(VISCA_NETD_BINARY), 0) << netd_.Log();
    ASSERT_TRUE(netd_.WaitLog("IP setup discovery on port 52380", 1)) << netd_.Log();
    ASSERT_EQ(tool_.Adopt(peer_.MakeUdpSocketThere(), "0.0.0.0", 0), 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(tool_.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)), 0);
  }

  void Broadcast(const std::string &readable) {
    ASSERT_EQ(tool_.SendTo(Addr("255.255.255.255", RMIP_PORT), Wire(readable)),
              static_cast<int>(readable.size()));
  }

  // The tool's next datagram, readable; "no answer" after the bound.
  std::string ToolReceives(int ms = kWaitMs) {
    Bytes b;
    sockaddr_in from{};
    if (!tool_.Recv(&b, ms, &from)) return "no answer";
    from_ = from;
    return Readable(b);
  }

  // camctl's answers on the control queue, message type 5.
  void Status(uint8_t code) {
    FuncAckMsg ack{};
    ack.source = SRC_NETWORK;
    ack.kind = KIND_COMMAND;
    ack.reply = code;
    ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_NET, &ack, MSGSIZE_FUNC_ACK), 1);
  }
  void GatewayAnswer(const Bytes &octets) {
    FuncAckMsg ack{};
    ack.source = SRC_NETWORK;
    ack.kind = KIND_INQUIRY;
    ack.inq_id = RMIP_INQ_GATEWAY;
    memcpy(ack.answer, octets.data(), 4);
    ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_NET, &ack, MSGSIZE_FUNC_ACK), 1);
  }

  // Expects the next record for camctl: source 4, kind, FuncId and leading parameter bytes.
  void ExpectRecord(uint8_t kind, uint16_t func_id, const Bytes &params) {
    FuncCmdMsg cmd{};
    ASSERT_TRUE(camctl_.NextCmd(&cmd)) << "FuncId " << func_id << "\n" << netd_.Log();
    EXPECT_EQ(cmd.source, SRC_NETWORK);
    EXPECT_EQ(cmd.kind, kind);
    EXPECT_EQ(cmd.func_id, func_id);
    Bytes all(cmd.param, cmd.param + sizeof(cmd.param));
    Bytes want = params;
    want.resize(sizeof(cmd.param), 0);
    EXPECT_EQ(HexString(all), HexString(want)) << "FuncId " << func_id;
  }

  // An enquiry answered with the stored gateway (no default route on the camera).
  std::string EnquiryWithStoredGateway() {
    Broadcast("<ENQ:network|>");
    ExpectRecord(KIND_INQUIRY, RMIP_INQ_GATEWAY, {});
    GatewayAnswer({198, 18, 57, 254});
    return ToolReceives();
  }

  std::string ExpectedAnswer(const char *gateway) {
    return std::string("<MAC:") + kMacText +
           "|INFO:network|MODEL:IPCARD|SOFTVERSION:2.10|IPADR:" + kCameraAddr +
           "|MASK:255.255.255.0|GATEWAY:" + gateway + "|NAME:PTZ-CAM-|WRITE:on|>";
  }

  PeerNamespace peer_;
  CamctlStandIn camctl_;
  NetdProcess netd_;
  UdpClient tool_;
  sockaddr_in from_{};
};

TEST_F(RmipProcessTest, EnquiryAnswerAsBroadcastToTheToolsPort) {
  // No default route: the camera adds the limited-broadcast route and reports the gateway
  // camctl has stored (inquiry 202).
  EXPECT_EQ(EnquiryWithStoredGateway(), ExpectedAnswer("198.18.57.254"));
  EXPECT_EQ(from_.sin_addr.s_addr, inet_addr(kCameraAddr));
  EXPECT_EQ(ntohs(from_.sin_port), RMIP_PORT);
  // The tool's camera table enquiry gets nothing; the next enquiry is answered again.
  Broadcast("<ENQ:camtable|>");
  EXPECT_EQ(EnquiryWithStoredGateway(), ExpectedAnswer("198.18.57.254"));

  // With a default route its gateway is reported and camctl is not asked.
  ASSERT_EQ(RunProgram({"ip", "route", "add", "default", "via", kLanAddr}), 0);
  Broadcast("<ENQ:network|>");
  EXPECT_EQ(ToolReceives(), ExpectedAnswer(kLanAddr));
  EXPECT_TRUE(camctl_.NoCmdWaiting());
}

// A tool that floods enquiries gets a bounded number of answers per second; the camera answers
// it again in the next second.
TEST_F(RmipProcessTest, EnquiriesOfOneSourceAreAnsweredWithinTheRateLimit) {
  ASSERT_EQ(RunProgram({"ip", "route", "add", "default", "via", kLanAddr}), 0);
  constexpr int kBurst = 3 * static_cast<int>(RMIP_ANSWERS_PER_SOURCE);
  for (int i = 0; i < kBurst; ++i) Broadcast("<ENQ:network|>");
  int answers = 0;
  while (ToolReceives(static_cast<int>(RMIP_ANSWER_WINDOW_MS) / 2) == ExpectedAnswer(kLanAddr)) {
    ++answers;
  }
  EXPECT_EQ(answers, static_cast<int>(RMIP_ANSWERS_PER_SOURCE));
  EXPECT_TRUE(camctl_.NoCmdWaiting()) << "a default route: camctl is not asked";
  // A full window after the burst the tool is answered again.
  std::string answer = "no answer";
  for (int tries = 0; tries < 4 && answer == "no answer"; ++tries) {
    Broadcast("<ENQ:network|>");
    answer = ToolReceives(static_cast<int>(RMIP_ANSWER_WINDOW_MS) / 2);
  }
  EXPECT_EQ(answer, ExpectedAnswer(kLanAddr));
}

TEST_F(RmipProcessTest, WriteRequestForThisCameraIsAppliedThroughCamctl) {
  Broadcast(Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.57.1", "cam7"));
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_DHCP_ONOFF, {RMIP_DHCP_OFF});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_IP_ADDRESS, {0xC, 0x6, 0x1, 0x2, 0x3, 0x9, 0x1, 0x4});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_NETMASK, {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0x0, 0x0});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_GATEWAY, {0xC, 0x6, 0x1, 0x2, 0x3, 0x9, 0x0, 0x1});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_CAMERA_ID_WRITE, {'c', 'a', 'm', '7'});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  EXPECT_EQ(ToolReceives(), std::string("<ACK:") + kMacText + "|>");
  EXPECT_EQ(netd_.CountLogLines("--ERROR--"), 0) << netd_.Log();
}

TEST_F(RmipProcessTest, RefusedSettingIsLoggedAndStillAcknowledged) {
  // A 9-character name: the address settings only. camctl refuses DHCP off three times.
  Broadcast(Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.57.1", "ninechars"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ExpectRecord(KIND_COMMAND, RMIP_FUNC_DHCP_ONOFF, {RMIP_DHCP_OFF});
    Status(REPLY_NOT_EXECUTABLE);
  }
  for (uint16_t id : {RMIP_FUNC_IP_ADDRESS, RMIP_FUNC_NETMASK, RMIP_FUNC_GATEWAY}) {
    FuncCmdMsg cmd{};
    ASSERT_TRUE(camctl_.NextCmd(&cmd)) << netd_.Log();
    EXPECT_EQ(cmd.func_id, id);
    Status(REPLY_ACK);
    Status(REPLY_COMPLETION);
  }
  EXPECT_EQ(ToolReceives(), std::string("<ACK:") + kMacText + "|>");
  EXPECT_TRUE(camctl_.NoCmdWaiting());
  EXPECT_EQ(netd_.CountLogLines(
                "[src/visca_netd:102]--ERROR-- Send CMD(0x117) exception_ack(0x8) failed !!!"),
            1)
      << netd_.Log();
}

TEST_F(RmipProcessTest, RefusedAddressValueIsNotAcknowledged) {
  // camctl refuses the netmask (three attempts); the gateway is still sent, the tool gets no
  // acknowledgement.
  Broadcast(Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.57.1", "ninechars"));
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_DHCP_ONOFF, {RMIP_DHCP_OFF});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_IP_ADDRESS, {0xC, 0x6, 0x1, 0x2, 0x3, 0x9, 0x1, 0x4});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ExpectRecord(KIND_COMMAND, RMIP_FUNC_NETMASK, {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0x0, 0x0});
    Status(REPLY_NOT_EXECUTABLE);
  }
  ExpectRecord(KIND_COMMAND, RMIP_FUNC_GATEWAY, {0xC, 0x6, 0x1, 0x2, 0x3, 0x9, 0x0, 0x1});
  Status(REPLY_ACK);
  Status(REPLY_COMPLETION);
  EXPECT_EQ(ToolReceives(500), "no answer");
  EXPECT_TRUE(camctl_.NoCmdWaiting());
}

TEST_F(RmipProcessTest, ForeignOrUnsafeWriteRequestsChangeNothing) {
  const std::string requests[] = {
      Request("02-1a-2b-3c-4d-5f", "198.18.57.20", "255.255.255.0", "198.18.57.1", "x"),
      Request("02-1A-2B-3C-4D-5E", "198.18.57.20", "255.255.255.0", "198.18.57.1", "x"),
      Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.58.1", "x"),  // other subnet
      Request(kMacText, "127.0.0.2", "255.0.0.0", "127.0.0.1", "x"),
      Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.57.1;reboot", "x"),
      std::string("<MAC:") + kMacText +
          "|IPADR:198.18.57.20|MASK:255.255.255.0|GATEWAY:" + "198.18.57.1|>",  // no name item
      std::string("MAC:") + kMacText + "|IPADR:198.18.57.20|NAME:x|>",          // no STX
      "",
  };
  for (const std::string &r : requests) Broadcast(r);
  // The task handles datagrams in order: the enquiry's inquiry is the first record camctl sees.
  EXPECT_EQ(EnquiryWithStoredGateway(), ExpectedAnswer("198.18.57.254"));
  EXPECT_TRUE(camctl_.NoCmdWaiting());
  // No acknowledgement was broadcast for any of them.
  EXPECT_EQ(ToolReceives(200), "no answer");
}

TEST_F(RmipProcessTest, WriteRequestFromTheCamerasOwnAddressIsIgnored) {
  UdpClient self;
  ASSERT_EQ(self.Bind(kCameraAddr, 0), 0);
  ASSERT_GT(
      self.SendTo(Addr(kCameraAddr, RMIP_PORT),
                  Wire(Request(kMacText, "198.18.57.20", "255.255.255.0", "198.18.57.1", "x"))),
      0);
  EXPECT_EQ(EnquiryWithStoredGateway(), ExpectedAnswer("198.18.57.254"));
  EXPECT_TRUE(camctl_.NoCmdWaiting());
}

}  // namespace
