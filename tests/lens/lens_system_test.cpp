// Zoom and focus over VISCA over IP against the whole simulated camera: visca_netd and camctl,
// the image-processor and camera-module bridge stand-ins, and the camera-module model in devsim
// whose lens moves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "camera_sandbox.h"
#include "devsim_client.h"
#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 40000;
constexpr int kMoveMs = 10000;  // a full zoom takes about 4 s at speed 5
constexpr uint16_t kCommand = 0x0100;
constexpr uint16_t kInquiry = 0x0110;

class LensSandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.programs = {"camctl"};
    o.with_devsim_and_peers = true;
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", kBootMs))
        << sb_.ReadLog("camctl");
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = Addr(sb_.camera_addr().c_str(), cam_test::kViscaPort);
    bool up = false;
    for (int i = 0; i < kBootMs / 100 && !up; ++i) {
      client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes b;
      up = client_.Recv(&b, 100);
    }
    ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
  }

  void Send(uint16_t type, const char *visca) {
    client_.SendTo(server_, Datagram(type, ++seq_, HexBytes(visca)));
  }
  // The VISCA bytes of the next reply (header left out), or "no reply".
  std::string Next(int ms = kWaitMs) {
    Bytes b;
    if (!client_.Recv(&b, ms) || b.size() < 8) return "no reply";
    return HexString(Bytes(b.begin() + 8, b.end()));
  }
  std::string Inquire(const char *visca) {
    Send(kInquiry, visca);
    return Next();
  }

  std::string Model(const std::string &command) {
    std::string answer;
    Devsim_Control(sb_.HostPath("/tmp/devsim.sock"), "spi 0 " + command, &answer);
    return answer;
  }
  std::string DebugLog() {
    std::string answer;
    Devsim_Control(sb_.HostPath("/tmp/devsim.sock"), "log", &answer);
    return answer.size() > 3000 ? answer.substr(answer.size() - 3000) : answer;
  }
  // A field "name=value" of the model's state.
  long ModelValue(const std::string &name) {
    std::istringstream in(Model("state"));
    std::string word;
    while (in >> word) {
      if (word.rfind(name + "=", 0) == 0) return std::stol(word.substr(name.size() + 1));
    }
    return -1;
  }
  // Bytes of the last frame camctl sent the module.
  std::string LastTx() { return Model("last-tx"); }
  int TxByte(size_t offset) {
    const std::string a = LastTx();  // "ok HEX"
    if (a.size() < 3 + 2 * (offset + 1)) return -1;
    return std::stoi(a.substr(3 + 2 * offset, 2), nullptr, 16);
  }
  // Waits (bounded) until the last transmit frame's byte reads value.
  bool WaitTxByte(size_t offset, int value, int ms = 3000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (TxByte(offset) == value) return true;
      usleep(20000);
    }
    return false;
  }
  void WriteFile(const std::string &name, const std::string &text) {
    std::ofstream(sb_.run_dir() + "/" + name) << text;
  }

  camsim::Sandbox sb_;
  UdpClient client_;
  sockaddr_in server_{};
  uint32_t seq_ = 0;
};

TEST_F(LensSandboxTest, DirectZoomLandsOnTheTeleEndAndReadsBack) {
  EXPECT_TRUE(sb_.WaitForLog("camctl", "CM Ready", 1000)) << sb_.ReadLog("camctl");
  Send(kCommand, "81 01 04 47 07 0A 0C 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  const std::string done = Next(kMoveMs);
  EXPECT_EQ(done, "90 51 FF") << sb_.ReadLog("camctl");
  // The completion came only once the lens stood on the target.
  EXPECT_EQ(ModelValue("zoom"), 0x7AC0) << Model("state") << DebugLog();
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "request 56 target=31424 speed=5", 1000))
      << sb_.ReadLog("isp_sim");
  EXPECT_NE(sb_.ReadLog("isp_sim").find("mode=4"), std::string::npos);
  EXPECT_EQ(Inquire("81 09 04 47 FF"), "90 50 07 0A 0C 00 FF");
  // One past the tele end is refused and asks the image processor nothing.
  const size_t requests = sb_.ReadLog("isp_sim").size();
  Send(kCommand, "81 01 04 47 07 0A 0C 01 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(sb_.ReadLog("isp_sim").find("request 56", requests), std::string::npos);
}

TEST_F(LensSandboxTest, ZoomStopEndsTheMoveInTheNextFrame) {
  Send(kCommand, "81 01 04 07 27 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  ASSERT_TRUE(WaitTxByte(464, 7)) << LastTx();
  Send(kCommand, "81 01 04 07 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  ASSERT_TRUE(WaitTxByte(464, 0xFF));
  const long at = ModelValue("zoom");
  EXPECT_GT(at, 0);
  EXPECT_LT(at, 0x7AC0);
  usleep(200000);
  EXPECT_EQ(ModelValue("zoom"), at);  // at rest
}

TEST_F(LensSandboxTest, ManualFocusMovesAndAutoFocusRefuses) {
  Send(kCommand, "81 01 04 38 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_EQ(ModelValue("focus_mode"), 3);
  EXPECT_NE(Model("serial-log").find("8101043803FF"), std::string::npos);
  EXPECT_EQ(Inquire("81 09 04 38 FF"), "90 50 03 FF");
  // Near: toward the lens maximum at the standard speed.
  Send(kCommand, "81 01 04 08 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_TRUE(WaitTxByte(465, 3));
  EXPECT_EQ(TxByte(469) | TxByte(470) << 8, 0x3000);
  // Far: toward 0.
  Send(kCommand, "81 01 04 08 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_TRUE(WaitTxByte(470, 0));
  EXPECT_EQ(TxByte(465), 3);
  EXPECT_EQ(TxByte(469), 0);
  // The focus inquiry answers the model's position once the lens has come to rest at 0.
  bool at_zero = false;
  for (int i = 0; i < kMoveMs / 50 && !at_zero; ++i) {
    at_zero = ModelValue("focus") == 0;
    usleep(50000);
  }
  EXPECT_TRUE(at_zero) << Model("state");
  EXPECT_EQ(Inquire("81 09 04 48 FF"), "90 50 00 00 00 00 FF");
  // Back in auto focus, a manual focus move is refused.
  Send(kCommand, "81 01 04 38 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  Send(kCommand, "81 01 04 08 03 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
}

}  // namespace
