// Service commands on the simulated camera: what reaches the serial-port and firmware-download
// processes, the platform programs and the GPIO lines, what the camera's shared records show,
// and the replies the requester gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "maint_camera.h"
#include "runtime/system_info.h"
#include "venc_client.h"

namespace maint_test {
namespace {

using identity_test::EepromImage;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr size_t kReady = offsetof(SystemInfoRecord, system_ready);
constexpr size_t kModuleBusy = offsetof(SystemInfoRecord, module_busy);
constexpr size_t kUpgradeState = offsetof(SystemInfoRecord, upgrade_state);
constexpr size_t kUpgradeProgress = offsetof(SystemInfoRecord, upgrade_progress);
constexpr size_t kPower = offsetof(SystemInfoRecord, power);
constexpr size_t kLensPositions = 58;  // last memory: zoom and focus, 16 bits each
constexpr int kM343Boot = 47;
constexpr int kM343Rst = 143;
constexpr int kSaveBudgetMs = 40000;  // the save monitor writes every 15 s
constexpr const char *kAck = "90 41 FF";
constexpr const char *kDone = "90 51 FF";
constexpr const char *kNotExecutable = "90 61 41 FF";

class MaintTest : public MaintCameraTest {
 protected:
  void BootCamera(const EepromImage &eeprom = EepromImage{}) {
    ASSERT_NO_FATAL_FAILURE(Boot(eeprom));
    ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  }
  std::string Fwdl(const std::string &command) {
    char reply[64] = "";
    const std::string sock = sb_.HostPath("/tmp/fwdl_sim.sock");
    if (VencControl(sock.c_str(), command.c_str(), reply, sizeof reply, kReplyMs) != 0) {
      return "no answer";
    }
    return reply;
  }
  // Waits (bounded) until the flash file holds value at offset.
  bool FlashByteBecomes(const std::string &file, size_t offset, uint8_t value, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(sb_.FlashPath(file), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() > offset && static_cast<uint8_t>(bytes[offset]) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // The last memory without the lens positions, which the camera module's reports keep
  // changing while its lens settles after the boot.
  Bytes Settings() {
    Bytes b = Shm(kLastMemKey, 0, 768);
    if (b.size() >= kLensPositions + 4) {
      std::fill(b.begin() + kLensPositions, b.begin() + kLensPositions + 4, 0);
    }
    return b;
  }
  // The payload of the next VISCA reply within ms, or "no reply".
  std::string NextReply(int ms) {
    Bytes b;
    if (!client_->Recv(&b, ms) || b.size() < 9) return "no reply";
    return identity_test::Hex(Bytes(b.begin() + 8, b.end()));
  }
  std::vector<uint8_t> Codes(int n, int ms = kReplyMs) {
    std::vector<uint8_t> codes;
    NetReply r;
    for (int i = 0; i < n && NetReplyWithin(&r, ms); ++i) codes.push_back(r.code);
    return codes;
  }
};

TEST_F(MaintTest, SerialRegisterReachesTheSerialPortAndTheLastMemory) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  // The start-up re-sends the stored register (and the VISCA address) once.
  EXPECT_TRUE(sb_.WaitForLog("serial_sim", "type 14 func_id=0 byte14=0", kReplyMs));
  const int at_boot = LogCount("serial_sim", "type 14");
  EXPECT_THAT(Command(1, "81 01 04 24 00 00 02 FF"), ElementsAre(kAck, kDone));
  EXPECT_TRUE(sb_.WaitForLog("serial_sim", "type 14 func_id=0 byte14=2", kReplyMs));
  EXPECT_EQ(Shm(kLastMemKey, 337, 1), Bytes{2});
  EXPECT_EQ(Inquiry(2, "81 09 04 24 00 FF"), "90 50 00 02 FF");
  // A value above 2 or another register is refused and nothing is sent.
  EXPECT_THAT(Command(3, "81 01 04 24 00 00 03 FF"), ElementsAre(kNotExecutable));
  EXPECT_THAT(Command(4, "81 01 04 24 01 00 01 FF"), ElementsAre(kNotExecutable));
  // Bit 7 of the register number is ignored.
  EXPECT_THAT(Command(5, "81 01 04 24 80 00 01 FF"), ElementsAre(kAck, kDone));
  EXPECT_TRUE(sb_.WaitForLog("serial_sim", "type 14 func_id=0 byte14=1", kReplyMs));
  EXPECT_EQ(LogCount("serial_sim", "type 14"), at_boot + 2);
  EXPECT_EQ(Shm(kLastMemKey, 337, 1), Bytes{1});
}

TEST_F(MaintTest, TelnetRestartAndConsoleSwitch) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  for (uint32_t seq : {1u, 2u}) {
    EXPECT_THAT(Command(seq, "81 01 04 75 DD 0F 01 FF"), ElementsAre(kAck, kDone));
  }
  camsim::RunResult r = sb_.Run({"pgrep", "-x", "telnetd"});
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_THAT(Command(3, "81 01 04 75 DD 0F 02 FF"), ElementsAre(kAck, kDone));
  EXPECT_THAT(Command(4, "81 01 04 75 DD 0F 03 FF"), ElementsAre(kAck, kDone));
  EXPECT_THAT(Command(5, "81 01 04 75 DD 0F 04 FF"), ElementsAre(kAck, kDone));
  EXPECT_THAT(sb_.StandinCalls("console_output.sh"), ElementsAre("1", "0"));
}

TEST_F(MaintTest, PassThroughRequestsAndModuleBootLoader) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  // Debug command 0, 1: pass-through code 120, then the completion code 8 with byte 1 = 255.
  NetCommand(233, {0, 1});
  NetReply r;
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < 3 && NetReplyWithin(&r); ++i) got.emplace_back(r.kind, r.code);
  EXPECT_THAT(got,
              ElementsAre(std::make_pair(1, 1), std::make_pair(1, 120), std::make_pair(255, 8)));
  NetCommand(233, {0, 2});
  EXPECT_THAT(Codes(3), ElementsAre(1, 119, 2));
  // Camera module into its boot loader: boot line low, reset released, module unavailable.
  NetCommand(234, {});
  EXPECT_THAT(Codes(3), ElementsAre(1, 119, 2));
  EXPECT_EQ(Gpio(kM343Boot), "0");
  EXPECT_EQ(Gpio(kM343Rst), "1");
  EXPECT_EQ(SysByte(kModuleBusy), 1);
}

TEST_F(MaintTest, UpgradeEntryStates) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  NetCommand(225, {212});
  EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  EXPECT_EQ(SysByte(kUpgradeState), 1);
  EXPECT_EQ(Inquiry(1, "81 09 04 00 01 FF"), "90 50 01 FF");
  NetCommand(225, {170});
  EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  EXPECT_EQ(SysByte(kUpgradeProgress), 0);
  EXPECT_EQ(SysByte(kReady), 1);
  NetCommand(225, {171});
  EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  EXPECT_EQ(SysByte(kUpgradeProgress), 171);
}

// Two rounds: the download process asks for another one (1), then ends it (0). During the
// second round commands are dropped; afterwards the system is ready, the module still marked
// unavailable.
TEST_F(MaintTest, ModuleFirmwareDownloadRounds) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  ASSERT_EQ(Fwdl("delay 3000"), "ok");  // room to send a command in round two
  ASSERT_EQ(Fwdl("script 1,0"), "ok");
  const size_t mark = sb_.LogSize("camctl");
  NetCommand(225, {211});
  EXPECT_THAT(Codes(1), ElementsAre(1));
  ASSERT_TRUE(sb_.WaitForLog("fwdl_sim", "request 2", kReplyMs)) << sb_.ReadLog("fwdl_sim");
  EXPECT_EQ(SysByte(kReady), 0);
  NetCommand(429, {});  // dropped while not ready
  ASSERT_TRUE(sb_.WaitForLog("camctl", "FW upgrade Done.", kReplyMs, mark));
  EXPECT_THAT(Codes(2, 3000), ElementsAre(2)) << "only the download's completion";
  EXPECT_EQ(Fwdl("requests"), "ok 2");
  struct stat st;
  EXPECT_EQ(stat(sb_.HostPath("/tmp/ORVANE_FW_DL_UART_TO_FUN2").c_str(), &st), 0);
  EXPECT_EQ(SysByte(kReady), 1);
  EXPECT_EQ(SysByte(kModuleBusy), 1);
  EXPECT_EQ(Gpio(kM343Boot), "1");  // normal operation
  // Commands are taken again.
  NetCommand(429, {});
  EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  // After the next start settings are saved again.
  ASSERT_NO_FATAL_FAILURE(PowerCycle());
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  EXPECT_THAT(Command(10, "81 01 04 24 00 00 01 FF"), ElementsAre(kAck, kDone));
  EXPECT_TRUE(FlashByteBecomes("setting_A/LastMem.bin", 337, 1, kSaveBudgetMs));
}

TEST_F(MaintTest, UsbDownloadModeSetsTheBootVariableAndRestarts) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  for (const char *value : {"1", "0"}) {
    SCOPED_TRACE(value);
    const int boot = sb_.boot();
    const size_t mark = sb_.LogSize("camctl");
    const std::string cmd = std::string("81 01 7A 03 0") + (value[0] == '1' ? "1" : "2") + " FF";
    client_->SendTo(server_, netd_test::Datagram(0x0100, 1, netd_test::HexBytes(cmd.c_str())));
    ASSERT_TRUE(sb_.WaitForLog("camctl", identity_test::kReadyLine, identity_test::kBootMs, mark))
        << sb_.ReadLog("camctl");
    EXPECT_EQ(sb_.boot(), boot + 1);
    std::ifstream env(sb_.FlashPath("eeprom/fw_env"));
    std::stringstream text;
    text << env.rdbuf();
    // The store also holds what the camera itself keeps there (its MAC address).
    std::string status;
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("ota_upgrade_status=", 0) == 0) status = line;
    }
    EXPECT_EQ(status, std::string("ota_upgrade_status=") + value);
    EXPECT_FALSE(sb_.StandinCalls("sync").empty());
    ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  }
  EXPECT_EQ(sb_.StandinCalls("reboot").size(), 2u);
}

// Commands accepted and completed without doing anything; the debug bus command also in
// standby.
// The module debug command reaches the camera module through its bridge with all twelve
// parameter bytes; the requester's completion waits for the module's.
TEST_F(MaintTest, ModuleDebugCommandCompletesAfterTheModule) {
  EepromImage eeprom;
  eeprom.PutLensCalibration();
  ASSERT_NO_FATAL_FAILURE(BootCamera(eeprom));
  ASSERT_THAT(Devsim({"spi", "0", "hold", "1"}), HasSubstr("ok"));
  client_->SendTo(
      server_,
      netd_test::Datagram(0x0100, 1,
                          netd_test::HexBytes("81 01 1B 01 02 03 04 05 06 07 08 09 0A 0B 0C FF")));
  EXPECT_EQ(NextReply(kReplyMs), kAck);
  EXPECT_TRUE(sb_.WaitForLog("cmbridge_sim", "command 32 source", kReplyMs));
  const auto on_module = [&] {
    return Devsim({"spi", "0", "serial-log"}).find("81011B0102030405060708090A0B0CFF") !=
           std::string::npos;
  };
  bool seen = false;
  for (int i = 0; i < kReplyMs / 100 && !(seen = on_module()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(seen) << Devsim({"spi", "0", "serial-log"});
  EXPECT_EQ(NextReply(1000), "no reply") << "completed before the module did";
  ASSERT_THAT(Devsim({"spi", "0", "hold", "0"}), HasSubstr("ok"));
  EXPECT_EQ(NextReply(kReplyMs), kDone);
}

// Motor currents: a changed value reaches the tilt driver through ptz_motiond; storing them puts
// the values the motors run with (loaded from item 37) into item 37 and touches no driver.
TEST_F(MaintTest, MotorCurrentReachesTheDriverAndIsStored) {
  constexpr size_t kItem37 = 527;
  const Bytes loaded = {10, 20, 12, 25};  // pan hold, pan run, tilt hold, tilt run
  EepromImage eeprom;
  eeprom.PutItem(kItem37, loaded);
  ASSERT_NO_FATAL_FAILURE(BootCamera(eeprom));
  // IHOLD bits 0..4, IRUN bits 8..12 of the tilt driver.
  const auto tilt_current = [&](int *hold, int *run) {
    const std::string r = Devsim({"spi", "2", "reg", "tilt", "IHOLD_IRUN"});
    unsigned v = 0;
    if (sscanf(r.c_str(), "ok %u", &v) != 1) return false;
    *hold = static_cast<int>(v & 0x1F);
    *run = static_cast<int>((v >> 8) & 0x1F);
    return true;
  };
  int hold = 0;
  int run = 0;
  ASSERT_TRUE(tilt_current(&hold, &run));
  EXPECT_EQ(hold, loaded[2]);
  EXPECT_EQ(run, loaded[3]);

  // Index 2 (tilt hold) = 0x28: 40, capped at 31.
  EXPECT_THAT(Command(1, "81 01 1C 00 00 00 02 02 08 00 00 00 00 00 00 FF"),
              ElementsAre(kAck, kDone));
  bool changed = false;
  for (int i = 0; i < kReplyMs / 100 && !changed; ++i) {
    changed = tilt_current(&hold, &run) && hold == 31;
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(changed) << Devsim({"spi", "2", "reg", "tilt", "IHOLD_IRUN"});
  EXPECT_EQ(run, loaded[3]);
  EXPECT_EQ(EepromOnChip(kItem37, 5), (Bytes{10, 20, 12, 25, identity_test::ItemChecksum(loaded)}))
      << "stored before it was asked for";

  EXPECT_THAT(Command(2, "81 01 1C 00 00 00 04 00 00 00 00 00 00 00 00 FF"),
              ElementsAre(kAck, kDone));
  const Bytes stored = {10, 20, 31, 25};
  EXPECT_EQ(EepromOnChip(kItem37, 5), (Bytes{10, 20, 31, 25, identity_test::ItemChecksum(stored)}));
  ASSERT_TRUE(tilt_current(&hold, &run));
  EXPECT_EQ(hold, 31);
  EXPECT_EQ(run, loaded[3]);
}

TEST_F(MaintTest, AcceptOnlyCommandsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  // After the boot the head homes and the lens settles, and both write their positions into the
  // last memory: compare from the moment it stopped changing.
  Bytes before = Settings();
  bool settled = false;
  for (int i = 0; i < 40 && !settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Bytes now = Settings();
    settled = now == before;
    before = now;
  }
  ASSERT_TRUE(settled) << "the last memory kept changing after the boot";
  for (uint16_t id : {256, 420, 426, 429, 424, 257, 434, 435, 437, 433}) {
    SCOPED_TRACE(id);
    NetCommand(id, {1, 2, 3, 4});
    EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  }
  EXPECT_EQ(Settings(), before);
  std::string err;
  ASSERT_TRUE(sb_.ShmWrite(identity_test::kSystemInfoKey, kPower, {0}, &err)) << err;
  NetCommand(426, {});
  EXPECT_THAT(Codes(2), ElementsAre(1, 2));
  EXPECT_EQ(SysByte(kPower), 0);
}

// Inquiry 157: "81 09 18 00 0s 00 0i FF".
TEST_F(MaintTest, WhiteBalanceCalibrationService) {
  EepromImage eeprom;
  eeprom.PutItem(383, {0x5A});                    // item 31
  eeprom.PutItem(385, {0xC3}, /*damaged=*/true);  // item 32
  ASSERT_NO_FATAL_FAILURE(Boot(eeprom));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  EXPECT_EQ(Inquiry(1, "81 09 18 00 06 00 00 FF"), "90 50 00 06 00 00 05 0A 00 00 00 00 FF");
  EXPECT_EQ(Inquiry(2, "81 09 18 00 06 00 01 FF"), "90 50 00 06 00 01 00 00 00 00 00 00 FF");
  EXPECT_EQ(Inquiry(3, "81 09 18 00 08 00 00 FF"), "90 50 00 08 00 00 00 00 00 00 00 00 FF");
  // Gains from the calibration file in /customer.
  {
    std::ofstream f(sb_.FlashPath("customer/awb_cali.data"), std::ios::binary);
    std::string bytes(64, '\0');
    bytes[0x38] = 0x34;
    bytes[0x39] = 0x12;
    f << bytes;
  }
  EXPECT_EQ(Inquiry(4, "81 09 18 00 09 00 00 FF"), "90 50 00 09 01 02 03 04 00 00 00 00 FF");
  EXPECT_NE(sb_.ReadLog("camctl").find("RGain_H=4660"), std::string::npos);
  // Upload to the (unset) server, in /customer.
  EXPECT_EQ(Inquiry(5, "81 09 18 00 07 00 01 FF"), "90 50 00 07 00 01 00 00 00 00 00 00 FF");
  EXPECT_THAT(sb_.StandinCalls("tftp"), ElementsAre("-p -r awb_cali.data2 0.0.0.0"));
  EXPECT_THAT(sb_.StandinCalls("tftp.cwd"), ElementsAre("/customer"));
}

// A tftp that never ends is stopped at its bound; the answer comes and the next command is
// taken at once.
TEST_F(MaintTest, HangingUploadIsBounded) {
  ASSERT_NO_FATAL_FAILURE(BootCamera());
  mkdir((sb_.run_dir() + "/standins").c_str(), 0755);
  std::ofstream(sb_.run_dir() + "/standins/tftp.hang") << "";
  const auto start = std::chrono::steady_clock::now();
  client_->SendTo(server_,
                  netd_test::Datagram(0x0110, 1, netd_test::HexBytes("81 09 18 00 07 00 00 FF")));
  Bytes b;
  ASSERT_TRUE(client_->Recv(&b, 30000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_GE(took, std::chrono::seconds(9));
  const auto next = std::chrono::steady_clock::now();
  EXPECT_THAT(Command(2, "81 01 04 24 00 00 01 FF"), ElementsAre(kAck, kDone));
  EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::seconds(5));
}

}  // namespace
}  // namespace maint_test
