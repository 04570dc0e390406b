// Status inquiries over VISCA over IP against the real camctl and visca_netd in a sandbox: a
// client on the host asks at the camera's address and gets the reply bytes the inquiry and
// reply tables give for the camera's state (shared records written from outside, the settings
// volume's files).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 30000;
constexpr uint16_t kPort = 52381;
constexpr uint16_t kInquiry = 0x0110;
constexpr uint32_t kSystemInfoKey = 0x12141678;
constexpr uint32_t kLastMemKey = 0x00123456;

class InquirySandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.programs = {"camctl"};
    o.with_devsim_and_peers = true;  // the pan/tilt process needs its motion controller
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", kBootMs))
        << sb_.ReadLog("camctl");
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = Addr(sb_.camera_addr().c_str(), kPort);
    // visca_netd is up once it answers a control reset at the camera's address.
    bool up = false;
    for (int i = 0; i < kBootMs / 100 && !up; ++i) {
      client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes b;
      up = client_.Recv(&b, 100);
    }
    ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
  }

  // One inquiry; the whole reply datagram in hex, or "no reply".
  std::string Ask(uint32_t seq, const char *visca) {
    client_.SendTo(server_, Datagram(kInquiry, seq, HexBytes(visca)));
    Bytes b;
    if (!client_.Recv(&b, kWaitMs)) return "no reply";
    return HexString(b);
  }

  void Write(uint32_t key, size_t offset, const Bytes &bytes) {
    std::string err;
    ASSERT_TRUE(sb_.ShmWrite(key, offset, bytes, &err)) << err;
  }

  camsim::Sandbox sb_;
  UdpClient client_;
  sockaddr_in server_{};
};

TEST_F(InquirySandboxTest, PowerAndVersionInquiries) {
  // Power (inquiry 0, layout A): the camera is on after its start-up...
  EXPECT_EQ(Ask(1, "81 09 04 00 FF"), "01 11 00 04 00 00 00 01 90 50 02 FF");
  // ...and standby once the power byte of the SystemInfoRecord says so.
  Write(kSystemInfoKey, 0, {0});
  EXPECT_EQ(Ask(2, "81 09 04 00 FF"), "01 11 00 04 00 00 00 02 90 50 03 FF");
  Write(kSystemInfoKey, 0, {1});
  EXPECT_EQ(Ask(3, "81 09 04 00 FF"), "01 11 00 04 00 00 00 03 90 50 02 FF");
  // Versions (inquiries 123 and 124, layout P7): the product code, and the module version field
  // the start-up wrote: "KTB", then the camera module's own version answer (the model's 1.2.3.4).
  EXPECT_EQ(Ask(4, "81 09 00 02 00 03 FF"),
            "01 11 00 0A 00 00 00 04 90 50 5A 52 51 35 35 32 00 FF");
  EXPECT_EQ(Ask(0x01020304, "81 09 00 02 00 04 FF"),
            "01 11 00 0A 01 02 03 04 90 50 4B 54 42 01 02 03 04 FF");
}

TEST_F(InquirySandboxTest, LastMemoryAnswers) {
  // Zoom position as camctl's complete message (inquiry 8, layout C: its own length).
  Write(kLastMemKey, 58, {0x2B, 0x1A});
  EXPECT_EQ(Ask(0x10, "81 09 04 47 FF"), "01 11 00 07 00 00 00 10 90 50 01 0A 02 0B FF");
  // One byte (inquiry 97, audio on/off) and four bytes as nibbles (inquiry 201, netmask).
  Write(kLastMemKey, 300, {2});
  EXPECT_EQ(Ask(0x11, "81 09 04 68 FF"), "01 11 00 04 00 00 00 11 90 50 02 FF");
  Write(kLastMemKey, 275, {255, 255, 255, 0});
  EXPECT_EQ(Ask(0x12, "81 09 7C 03 FF"),
            "01 11 00 0B 00 00 00 12 90 50 0F 0F 0F 0F 0F 0F 00 00 FF");
  // The camera name (inquiry 189, layout P12) is read again from the identity store first: a
  // copy changed in the last memory alone gives way to the store's name (here, with an erased
  // store, the default "ZV-K700").
  Write(kLastMemKey, 431, {'S', 'T', 'A', 'G', 'E', '-', 'L', 'E', 'F', 'T', 0, 0});
  EXPECT_EQ(Ask(0x13, "81 09 7E CE FF"),
            "01 11 00 0F 00 00 00 13 90 50 5A 56 2D 4B 37 30 30 00 00 00 00 00 FF");
}

TEST_F(InquirySandboxTest, UvcSelectionFileIsCreatedOnFirstInquiry) {
  const std::string path = sb_.FlashPath("setting_A/UVC.CFG");
  std::remove(path.c_str());
  EXPECT_EQ(Ask(0x20, "81 09 7E CC FF"), "01 11 00 04 00 00 00 20 90 50 03 FF");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x03", 1));
}

// The position inquiry is forwarded to ptz_motiond, whose answer comes back with the request's
// sequence number; the next inquiry is answered as usual.
TEST_F(InquirySandboxTest, ForwardedPanTiltInquiryIsAnswered) {
  const std::string answer = Ask(0x30, "81 09 06 12 FF");
  EXPECT_EQ(answer.substr(0, 29), "01 11 00 0B 00 00 00 30 90 50") << sb_.ReadLog("camctl");
  EXPECT_EQ(Ask(0x31, "81 09 04 00 FF"), "01 11 00 04 00 00 00 31 90 50 02 FF");
}

}  // namespace
