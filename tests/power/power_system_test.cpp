// Standby and power-on over VISCA over IP: what the camera's peers receive (image processor,
// menu, camera-module bridge), the video output chip lines, the power-state file, the
// SystemInfoRecord and the power inquiry; and the privacy parking of the head.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "lens_sandbox.h"

namespace {

using namespace lens_test;

constexpr int kPowerStepMs = 20000;  // standby waits 3 s plus the lens and pan/tilt answers
constexpr uint32_t kLastMemKey = 0x00123456;
// Offsets for SiByte and LmByte; kPtReady and kPtPrivacy are bits of the byte at kSiPtBits.
constexpr size_t kSiPower = 0;
constexpr size_t kSiOperating = 4;
constexpr size_t kSiPtBits = 40;
constexpr size_t kSiStreams = 53;
constexpr size_t kLmPrivacy = 316;
constexpr size_t kLmVideoFormat = 328;
// GPIO line numbers, read by Gpio through their sysfs value files.
constexpr int kGpio2972Reset = 24;
constexpr int kGpio2972RateSel1 = 147;
constexpr uint8_t kPtReady = 0x01;
constexpr uint8_t kPtPrivacy = 0x08;

class PowerSandboxTest : public LensSandboxTest {
 protected:
  // First token of the line's value file; empty when the file cannot be read.
  std::string Gpio(int line) {
    std::ifstream in(sb_.HostPath("/sys/class/gpio/gpio" + std::to_string(line) + "/value"));
    std::string v;
    in >> v;
    return v;
  }
  // The tests expect this file while powered on and its absence in standby.
  bool PowerFile() { return access(sb_.HostPath("/var/www/powerModeInq").c_str(), F_OK) == 0; }
  int LmByte(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(kLastMemKey, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  // Polls every 20 ms for ms/20 tries (10000 ms gives 500); a failed read (-1) never matches.
  bool WaitSi(size_t offset, uint8_t mask, uint8_t value, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      const int v = SiByte(offset);
      if (v >= 0 && (v & mask) == value) return true;
      usleep(20000);
    }
    return false;
  }
};

TEST_F(PowerSandboxTest, StandbyAndPowerOnReachEveryPeer) {
  ASSERT_TRUE(sb_.WaitForLog("camctl", "CM Ready", kBootMs)) << sb_.ReadLog("camctl");
  ASSERT_TRUE(PowerFile());
  // Log sizes before the command, so only text logged after it is searched.
  const size_t isp_before = sb_.ReadLog("isp_sim").size();
  const size_t bridge_before = sb_.ReadLog("cmbridge_sim").size();
  Send(kCommand, "81 01 04 00 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  // The completion may take up to kPowerStepMs; camctl's log is printed on failure.
  EXPECT_EQ(Next(kPowerStepMs), "90 51 FF") << sb_.ReadLog("camctl");
  EXPECT_EQ(SiByte(kSiPower), 0);
  EXPECT_EQ(SiByte(kSiOperating), 0);
  // Both zoom-speed bytes read 255 in standby.
  EXPECT_EQ(SiByte(kSiZoomSpeed), 255);
  EXPECT_EQ(SiByte(kSiZoomSpeed + 1), 255);
  EXPECT_EQ(Gpio(kGpio2972Reset), "0");
  EXPECT_FALSE(PowerFile());
  const std::string isp = sb_.ReadLog("isp_sim").substr(isp_before);
  EXPECT_NE(isp.find("op 9 args 04"), std::string::npos) << isp;
  EXPECT_NE(isp.find("ch1 54=0"), std::string::npos) << isp;
  const std::string bridge = sb_.ReadLog("cmbridge_sim").substr(bridge_before);
  EXPECT_NE(bridge.find("command 4 source"), std::string::npos) << bridge;
  // The power inquiry answers 03 in standby; after power-on it answers 02.
  EXPECT_EQ(Inquire("81 09 04 00 FF"), "90 50 03 FF");
  // Standby again is refused.
  Send(kCommand, "81 01 04 00 03 FF");
  // A repeated standby gets an error reply instead of an acknowledgement.
  EXPECT_EQ(Next(), "90 61 41 FF");

  const size_t isp_on = sb_.ReadLog("isp_sim").size();
  Send(kCommand, "81 01 04 00 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(kPowerStepMs), "90 51 FF") << sb_.ReadLog("camctl");
  EXPECT_TRUE(PowerFile());
  EXPECT_EQ(SiByte(kSiPower), 1);
  EXPECT_EQ(SiByte(kSiOperating), 1);
  EXPECT_EQ(Gpio(kGpio2972Reset), "1");
  const int format = LmByte(kLmVideoFormat);
  // RateSel1 is expected low for formats 10 to 15 and 23, high otherwise: format 12 expects "0",
  // format 20 expects "1".
  const bool mode1 = (format >= 10 && format <= 15) || format == 23;
  EXPECT_EQ(Gpio(kGpio2972RateSel1), mode1 ? "0" : "1") << "format " << format;
  const std::string isp2 = sb_.ReadLog("isp_sim").substr(isp_on);
  EXPECT_NE(isp2.find("op 9 args 03"), std::string::npos) << isp2;
  EXPECT_NE(isp2.find("ch1 54=1"), std::string::npos) << isp2;
  EXPECT_EQ(Inquire("81 09 04 00 FF"), "90 50 02 FF");
  // A repeated power-on is refused the same way.
  Send(kCommand, "81 01 04 00 02 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
}

TEST_F(PowerSandboxTest, PrivacyParksWithoutAViewerAndReturnsForAnIpStream) {
  // Privacy is set only once pan/tilt reports ready.
  ASSERT_TRUE(WaitSi(kSiPtBits, kPtReady, kPtReady, kBootMs));
  sb_.ShmWrite(kLastMemKey, kLmPrivacy, {2});
  // Parking is timed from the privacy write.
  const auto set_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitSi(kSiPtBits, kPtPrivacy, kPtPrivacy, 10000)) << sb_.ReadLog("camctl");
  const auto parked_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - set_at)
                             .count();
  // Parking must come no sooner than 5900 ms after the write.
  EXPECT_GE(parked_ms, 5900);
  EXPECT_NE(sb_.ReadLog("camctl").find("privacy mode: parking the head"), std::string::npos);
  // An IP stream on a link that is up brings the head back.
  SetSi(kSiStreams, 0x01);
  EXPECT_TRUE(WaitSi(kSiPtBits, kPtPrivacy, 0, 20000)) << sb_.ReadLog("camctl");
  EXPECT_NE(sb_.ReadLog("camctl").find("privacy mode: returning the head"), std::string::npos);
}

}  // namespace
