// Board I/O, EEPROM identity store and error-code log inside a camera sandbox, against devsim,
// with the camera's fixed paths. Power cuts and reboots keep only the flash (and the EEPROM file
// in it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox_client.h"

namespace {

constexpr int kBootMs = 20000;
constexpr int kRunMs = 20000;
const std::string kProbe = BOARD_PROBE;
const std::string kDevsim = DEVSIM_BIN;
const std::string kDevsimctl = DEVSIMCTL_BIN;

class BoardSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.devsim = {kDevsim + " --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom"};
    o.wait_files = {"/tmp/devsim.sock"};
    o.programs = {"sh:exec sleep 1000000"};
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    Boot();
  }

  // The board part of the camera's start-up.
  void Boot() {
    camsim::RunResult r = sb_.Run({kProbe, "boot"}, kRunMs);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_NE(r.output.find("boot mirror=1"), std::string::npos) << r.output;
  }

  void Probe(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    camsim::RunResult r = sb_.Run(argv, kRunMs);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Count of one code in an array, read from the error file inside the sandbox.
  int Count(int array, int code) {
    camsim::RunResult r = sb_.Run({kProbe, "get", std::to_string(array)}, kRunMs);
    EXPECT_EQ(r.status, 0) << r.output;
    size_t at = r.output.rfind('\n', r.output.size() - 2);
    std::string hex = r.output.substr(at == std::string::npos ? 0 : at + 1, 120);
    if (hex.size() < 120) return -1;
    return std::stoi(hex.substr(static_cast<size_t>(code) * 2, 2), nullptr, 16);
  }

  std::string Devsim(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {kDevsimctl};
    argv.insert(argv.end(), args.begin(), args.end());
    camsim::RunResult r = sb_.Run(argv, kRunMs);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  void PowerCycle() {
    ASSERT_TRUE(sb_.PowerCut());
    ASSERT_TRUE(sb_.PowerOn(kBootMs));
    Boot();
  }

  camsim::Sandbox sb_;
};

TEST_F(BoardSandboxTest, ErrorCountsSurvivePowerCutAndReboot) {
  Probe({"add", "3", "3"});
  Probe({"add", "24", "1"});
  Probe({"save"});
  // Item 24 on the chip: counts at 192 + code, checksum after the 60 bytes.
  EXPECT_EQ(Devsim({"eeprom-read", "195", "1"}), "ok 03\n");
  EXPECT_EQ(Devsim({"eeprom-read", "216", "1"}), "ok 01\n");
  EXPECT_EQ(Devsim({"eeprom-read", "252", "1"}), "ok FC\n");

  PowerCycle();
  EXPECT_EQ(Count(0, 3), 3);
  EXPECT_EQ(Count(0, 24), 1);
  EXPECT_EQ(Count(1, 3), 0);  // nothing since this power-up

  Probe({"add", "3", "1"});
  Probe({"save"});
  int boot = sb_.boot();
  sb_.RunShell("reboot");  // ends every process of this boot, the shell too
  ASSERT_TRUE(sb_.WaitBoot(boot + 1, kBootMs));
  Boot();
  EXPECT_EQ(Count(0, 3), 4);

  Probe({"clear"});
  PowerCycle();
  EXPECT_EQ(Count(0, 3), 0);
  EXPECT_EQ(Count(0, 24), 0);
}

TEST_F(BoardSandboxTest, CountsSaturateAndConcurrentAddersLoseNothing) {
  std::string p = kProbe;
  camsim::RunResult r =
      sb_.RunShell(p + " add 26 100 & " + p + " add 26 100 & " + p + " add 9 300; wait", 60000);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Count(0, 26), 200);
  EXPECT_EQ(Count(1, 26), 200);
  EXPECT_EQ(Count(0, 9), 254);
  EXPECT_EQ(Count(1, 9), 254);
  Probe({"save"});
  PowerCycle();
  Probe({"add", "9", "5"});
  EXPECT_EQ(Count(0, 9), 254);
  EXPECT_EQ(Count(1, 9), 5);
}

TEST_F(BoardSandboxTest, CameraSideReachesI2cSpiAndGpio) {
  camsim::RunResult r = sb_.Run({kProbe, "io"}, kRunMs);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("i2c write=1 read=1 data=3D5A"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("spi len=5 mode=0 rx=0000000000"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("gpio power_led_g=0 power_led_r=1 eeprom_wp=1"), std::string::npos)
      << r.output;
  // 0x3D in the transmitter's bank register selects bank 1, where 0x5A went.
  EXPECT_EQ(Devsim({"reg-read", "3", "0x98", "0x10F", "2"}), "ok 3D5A\n");
  std::string log = Devsim({"log"});
  EXPECT_NE(log.find("spi bus=2 len=5 mode=0 bits=8 speed=4000000"), std::string::npos) << log;
}

}  // namespace
