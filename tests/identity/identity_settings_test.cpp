// Addresses, the serial link's AES start, the camera name, the model name, the serial port type
// and the resolution limit, set over VISCA over IP and by the network services: what the
// serial-port and infrared-remote stand-ins receive, what lands in the EEPROM and on flash, what
// the inquiries answer, and what the next boot makes of it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "identity_camera.h"
#include "peer_sources.h"

namespace identity_test {
namespace {

using peer_test::kIrSocket;
using peer_test::kSerialSocket;
using peer_test::NetCommand;
using peer_test::RecordTexts;
using peer_test::WaitRecord;

constexpr int kReplyMs = 5000;
constexpr int kSaveNowMs = 2000;  // "save now": the save monitor's next 100 ms tick
constexpr int kNoReplyMs = 1000;  // how long a reply that must not come is waited for
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr size_t kLmTallyMode = 295, kLmTallyLamp = 296;
constexpr size_t kLmVisca = 332, kLmIr = 343, kLmSerialType = 315, kLmCameraName = 431;
constexpr size_t kSiResolutionLimit = 24;
constexpr size_t kSerialNumberAt = 288, kCameraNameAt = 298, kModelNameAt = 38,
                 kResolutionLimitAt = 36;
constexpr int kRs232Sel = 44;
constexpr char kLastMem[] = "setting_A/LastMem.bin";
constexpr char kRefused[] = "90 61 41 FF";

Bytes Text(const std::string &s, size_t n) {
  Bytes b(s.begin(), s.end());
  b.resize(n, 0);
  return b;
}

std::string HexBody(const Bytes &b) {
  return Hex(b);
}

class IdentitySettingsTest : public IdentityCameraTest {
 protected:
  // One VISCA command; its acknowledgement, then (when acknowledged) the completion, as VISCA
  // bytes ("90 41 FF | 90 51 FF"), or the refusal alone.
  std::string Command(const std::string &visca) {
    client_->SendTo(server_,
                    netd_test::Datagram(0x0100, ++seq_, netd_test::HexBytes(visca.c_str())));
    const std::string ack = Reply(kReplyMs);
    if (ack != "90 41 FF") return ack;
    return Reply(kReplyMs);
  }
  std::string Reply(int ms) {
    Bytes b;
    if (!client_->Recv(&b, ms) || b.size() < 8) return "no reply";
    return Hex(Bytes(b.begin() + 8, b.end()));
  }
  std::string Inquiry(const char *visca) {
    const std::string whole = Ask(++seq_, visca);
    return whole.size() > 24 ? whole.substr(24) : whole;  // without the 8-byte header
  }
  int Lm(size_t offset) {
    const Bytes b = Shm(kLastMemKey, offset, 1);
    return b.size() == 1 ? b[0] : -1;
  }
  std::string GpioPath(int line) {
    return sb_.HostPath("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
  }
  std::string Gpio(int line) {
    std::ifstream in(GpioPath(line));
    std::string v;
    in >> v;
    return v;
  }
  bool WaitFlashBytes(size_t offset, const Bytes &want) {
    for (int waited = 0; waited <= kSaveNowMs; waited += 20) {
      const Bytes b = peer_test::FlashFile(sb_, kLastMem);
      if (b.size() >= offset + want.size() &&
          std::equal(want.begin(), want.end(), b.begin() + static_cast<long>(offset)))
        return true;
      usleep(20000);
    }
    return false;
  }
  // Every log of the run (the camera's programs, device models, stand-ins and their calls).
  std::string AllLogs() {
    std::string all;
    for (const std::string &dir : {sb_.run_dir() + "/logs", sb_.run_dir() + "/standins"}) {
      DIR *d = opendir(dir.c_str());
      if (d == nullptr) continue;
      while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
      }
      closedir(d);
    }
    return all;
  }

  uint32_t seq_ = 0x1000;
};

const std::string kSerial = "K700S0042";

TEST_F(IdentitySettingsTest, AddressesAndTheAesStartReachTheSerialPortAndTheRemote) {
  EepromImage eeprom;
  eeprom.PutItem(kSerialNumberAt, Bytes(kSerial.begin(), kSerial.end()));
  ASSERT_NO_FATAL_FAILURE(Boot(eeprom));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  // Every boot re-sends the VISCA address (kind 1) and the infrared address.
  EXPECT_NE(WaitRecord(sb_, kSerialSocket, "settings kind=1 bytes=00 00", 0, kBootMs), "");
  EXPECT_NE(WaitRecord(sb_, kIrSocket, "address func_id=335 byte14=1", 0, kBootMs), "");

  // Infrared address 4: to the remote's process, and saved at once.
  const size_t ir_from = peer_test::Records(sb_, kIrSocket).size();
  EXPECT_EQ(Command("81 01 06 0A 04 FF"), "90 51 FF");
  EXPECT_NE(WaitRecord(sb_, kIrSocket, "address func_id=335 byte14=4", ir_from, kReplyMs), "");
  EXPECT_TRUE(peer_test::WaitFlashByte(sb_, kLastMem, kLmIr, 4, kSaveNowMs));
  EXPECT_EQ(Command("81 01 06 0A 03 FF"), kRefused);
  EXPECT_EQ(RecordTexts(sb_, kIrSocket, "address", ir_from).size(), 1u);
  EXPECT_EQ(Lm(kLmIr), 4);

  // AES start: acknowledged only; the serial number and seven fresh random bytes go to the
  // serial-port process and nowhere else.
  std::vector<std::string> aes;
  for (int call = 0; call < 2; ++call) {
    const size_t from = peer_test::Records(sb_, kSerialSocket).size();
    client_->SendTo(server_,
                    netd_test::Datagram(0x0100, ++seq_, netd_test::HexBytes("81 01 06 A3 01 FF")));
    EXPECT_EQ(Reply(kReplyMs), "90 41 FF");
    const std::string rec = WaitRecord(sb_, kSerialSocket, "settings kind=3 ", from, kReplyMs);
    ASSERT_NE(rec, "");
    EXPECT_EQ(Reply(kNoReplyMs), "no reply");
    const std::string bytes = rec.substr(rec.find("bytes=") + 6);
    EXPECT_EQ(bytes.substr(0, 9 * 3 - 1), HexBody(Bytes(kSerial.begin(), kSerial.end())));
    aes.push_back(bytes.substr(9 * 3));
  }
  EXPECT_NE(aes[0], aes[1]);
  const std::string logs = AllLogs();
  for (const std::string &r : aes) {
    std::string plain, lower = r;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string compact;
    for (char c : r) {
      if (c != ' ') compact += c;
    }
    for (size_t i = 0; i + 1 < r.size(); i += 3) {
      plain += static_cast<char>(std::stoi(r.substr(i, 2), nullptr, 16));
    }
    EXPECT_EQ(logs.find(r), std::string::npos) << r;
    EXPECT_EQ(logs.find(lower), std::string::npos) << r;
    EXPECT_EQ(logs.find(compact), std::string::npos) << r;
    EXPECT_EQ(logs.find(plain), std::string::npos) << r;
  }

  // VISCA address in the serial form (1, high nibble, low nibble): 5 taken, 9 refused.
  const size_t from = peer_test::Records(sb_, kSerialSocket).size();
  EXPECT_EQ(Command("81 01 06 60 01 00 05 FF"), "90 51 FF");
  EXPECT_NE(WaitRecord(sb_, kSerialSocket, "settings kind=1 bytes=05 00 ", from, kReplyMs), "");
  EXPECT_EQ(Lm(kLmVisca), 5);
  EXPECT_EQ(Command("81 01 06 60 01 00 09 FF"), kRefused);
  EXPECT_EQ(RecordTexts(sb_, kSerialSocket, "settings kind=1 ", from).size(), 1u);
  EXPECT_EQ(Lm(kLmVisca), 5);
}

TEST_F(IdentitySettingsTest, CameraNameSerialPortTypeAndResolutionLimit) {
  // A stored name with a space is shown as the default; the EEPROM keeps it.
  EepromImage eeprom;
  const Bytes spaced = Text("CAM 1", 12);
  eeprom.PutItem(kCameraNameAt, spaced);
  ASSERT_NO_FATAL_FAILURE(Boot(eeprom));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  Bytes answer = {0x90, 0x50};
  const Bytes fallback = Text("ZV-K700", 12);
  answer.insert(answer.end(), fallback.begin(), fallback.end());
  answer.push_back(0xFF);
  EXPECT_EQ(Inquiry("81 09 7E CE FF"), Hex(answer));
  Bytes chip = spaced;
  chip.push_back(ItemChecksum(spaced));
  EXPECT_EQ(EepromOnChip(kCameraNameAt, 13), chip);

  // A new name: on the chip with its checksum, answered, and on flash at the next tick.
  const Bytes name = Text("LOBBY-CAM_01", 12);
  EXPECT_EQ(Command("81 01 CE " + Hex(name) + " FF"), "90 51 FF");
  chip = name;
  chip.push_back(ItemChecksum(name));
  EXPECT_EQ(EepromOnChip(kCameraNameAt, 13), chip);
  answer = {0x90, 0x50};
  answer.insert(answer.end(), name.begin(), name.end());
  answer.push_back(0xFF);
  EXPECT_EQ(Inquiry("81 09 7E CE FF"), Hex(answer));
  EXPECT_TRUE(WaitFlashBytes(kLmCameraName, name));

  // A write the chip refuses changes nothing.
  const size_t mark = sb_.LogSize("camctl");
  EXPECT_EQ(Devsim({"fail", "0", "0xA0", "100000"}).rfind("ok", 0), 0u);
  EXPECT_EQ(Command("81 01 CE " + Hex(Text("OTHER-NAME", 12)) + " FF"), kRefused);
  EXPECT_TRUE(sb_.WaitForLog("camctl", "[VISCA_Camera_ID_Write] Write Fail!!", kReplyMs, mark));
  EXPECT_EQ(Devsim({"fail", "0", "0xA0", "0"}).rfind("ok", 0), 0u);
  EXPECT_EQ(EepromOnChip(kCameraNameAt, 13), chip);
  EXPECT_EQ(Inquiry("81 09 7E CE FF"), Hex(answer));
  EXPECT_EQ(Shm(kLastMemKey, kLmCameraName, 12), name);

  // Serial port type: 2 drives "rs232_sel" low; 3 raises it from 0, and leaves a line it cannot
  // read alone; the setting is stored either way.
  EXPECT_EQ(Command("81 01 04 53 45 52 49 41 4C 02 FF"), "90 51 FF");
  EXPECT_EQ(Gpio(kRs232Sel), "0");
  EXPECT_EQ(Lm(kLmSerialType), 2);
  EXPECT_EQ(Command("81 01 04 53 45 52 49 41 4C 03 FF"), "90 51 FF");
  EXPECT_EQ(Gpio(kRs232Sel), "1");
  EXPECT_EQ(Lm(kLmSerialType), 3);
  EXPECT_EQ(Command("81 01 04 53 45 52 49 41 4C 02 FF"), "90 51 FF");
  const std::string value = GpioPath(kRs232Sel);
  ASSERT_EQ(unlink(value.c_str()), 0);
  ASSERT_EQ(mkdir(value.c_str(), 0755), 0);  // unreadable as a value
  EXPECT_EQ(Command("81 01 04 53 45 52 49 41 4C 03 FF"), "90 51 FF");
  struct stat st {};
  EXPECT_TRUE(stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(Lm(kLmSerialType), 3);
  rmdir(value.c_str());

  // Resolution limit 1, 0 from the network services: 16 on the chip and in the live record.
  const peer_test::NetReplies r = NetCommand(sb_, 272, {1, 0});
  EXPECT_EQ(r.ack, 1);
  EXPECT_EQ(r.completion, 2);
  EXPECT_EQ(EepromOnChip(kResolutionLimitAt, 2), (Bytes{16, ItemChecksum({16})}));
  EXPECT_EQ(Shm(kSystemInfoKey, kSiResolutionLimit, 1), Bytes{16});
}

// The model name is stored and answered exactly as sent, whatever it holds; the host name made
// from it at the next boot is the name itself when it is a plain host name, the default
// otherwise, and no program is ever run with it.
TEST_F(IdentitySettingsTest, ModelNameIsStoredAsSentAndOnlyAPlainOneBecomesTheHostName) {
  ASSERT_NO_FATAL_FAILURE(Boot(EepromImage{}));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  auto set_and_check = [&](const Bytes &model) {
    const peer_test::NetReplies r = NetCommand(sb_, 271, model);
    EXPECT_EQ(r.ack, 1);
    EXPECT_EQ(r.completion, 2);
    Bytes chip = model;
    chip.push_back(ItemChecksum(model));
    EXPECT_EQ(EepromOnChip(kModelNameAt, 13), chip);
    Bytes answer = {0x90, 0x50, 0x00};
    answer.insert(answer.end(), model.begin(), model.end());
    answer.push_back(0xFF);
    EXPECT_EQ(Inquiry("81 09 06 A0 FF"), Hex(answer));
  };
  set_and_check(Text("CAM-01", 12));
  ASSERT_NO_FATAL_FAILURE(PowerCycle());
  camsim::RunResult host = sb_.Run({"hostname"});
  EXPECT_EQ(host.output, "CAM-01\n");
  // The next boot sends the VISCA and infrared addresses again.
  EXPECT_NE(WaitRecord(sb_, kSerialSocket, "settings kind=1 ", 0, kBootMs), "");
  EXPECT_NE(WaitRecord(sb_, kIrSocket, "address func_id=335 ", 0, kBootMs), "");

  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  Bytes after_nuls = Text("AB", 12);
  after_nuls[5] = 'Z';
  for (const Bytes &model : {Text("a;b", 12), Text("x y", 12), after_nuls, Text("$(id)", 12)}) {
    set_and_check(model);
  }
  ASSERT_NO_FATAL_FAILURE(PowerCycle());
  host = sb_.Run({"hostname"});
  EXPECT_EQ(host.output, "ZV-K700\n");
  const std::string logs = AllLogs();
  const size_t calls = logs.find("$(id)");
  EXPECT_EQ(calls, std::string::npos) << logs.substr(calls == std::string::npos ? 0 : calls, 200);
}

// Lens commands the camera-module bridge took after mark: "221 06" (lamp with mode 6), "223 .."
// (brightness), in order.
std::vector<std::string> BridgeLamp(const camsim::Sandbox &sb, size_t mark) {
  std::vector<std::string> out;
  const std::string log = sb.ReadLog("cmbridge_sim");
  size_t at = mark;
  while ((at = log.find("command 22", at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    const std::string code = line.substr(8, 3);
    const size_t params = line.find("params ");
    if ((code == "221" || code == "223") && params != std::string::npos)
      out.push_back(code + " " + line.substr(params + 7, code == "221" ? 2 : 5));
    at = end;
  }
  return out;
}

struct TallyStep {
  const char *what;
  const char *visca;
  const char *reply;
  std::vector<std::string> bridge;  // lamp commands the bridge receives
  int mode, lamp;                   // tally_mode and tally_lamp afterwards
};

// From the start state (command mode 2, lamp off, mode 0) through the command-mode, lamp and
// mode combinations; each step's lamp command reaches the camera-module bridge, or none does.
TEST_F(IdentitySettingsTest, TallyReachesTheCameraModuleBridge) {
  ASSERT_NO_FATAL_FAILURE(Boot(EepromImage{}));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  const std::vector<TallyStep> steps = {
      {"mode 6, lamp off, command mode 2: lamp on",
       "81 01 7E 01 0A 01 06 FF",
       "90 51 FF",
       {"221 06"},
       6,
       2},
      {"mode 0 with the lamp on: off at the module",
       "81 01 7E 01 0A 01 00 FF",
       "90 51 FF",
       {"221 00"},
       0,
       2},
      {"lamp off", "81 01 7E 01 0A 00 03 FF", "90 51 FF", {"221 00"}, 0, 3},
      {"lamp on with mode 0: mode 5", "81 01 7E 01 0A 00 02 FF", "90 51 FF", {"221 05"}, 5, 2},
      {"lamp 4: syntax error", "81 01 7E 01 0A 00 04 FF", "90 60 02 FF", {}, 5, 2},
      {"brightness 100, lamp on",
       "81 01 7E 01 0A 02 0A 06 04 FF",
       "90 51 FF",
       {"223 06 04"},
       10,
       2},
      {"brightness 101 refused", "81 01 7E 01 0A 02 0A 06 05 FF", kRefused, {}, 10, 2},
      {"lamp off", "81 01 7E 01 0A 00 03 FF", "90 51 FF", {"221 00"}, 10, 3},
      {"brightness 100, lamp off: only stored",
       "81 01 7E 01 0A 02 0A 06 04 FF",
       "90 51 FF",
       {},
       10,
       3},
      {"command mode 3", "81 01 7E 01 0A 04 03 FF", "90 51 FF", {}, 10, 3},
      {"mode 6, lamp off, command mode 3: only stored",
       "81 01 7E 01 0A 01 06 FF",
       "90 51 FF",
       {},
       6,
       3},
      {"lamp on, command mode 3: the stored mode",
       "81 01 7E 01 0A 00 02 FF",
       "90 51 FF",
       {"221 06"},
       6,
       2},
  };
  for (const TallyStep &step : steps) {
    const size_t mark = sb_.LogSize("cmbridge_sim");
    EXPECT_EQ(Command(step.visca), step.reply) << step.what;
    EXPECT_EQ(BridgeLamp(sb_, mark), step.bridge) << step.what;
    EXPECT_EQ(Lm(kLmTallyMode), step.mode) << step.what;
    EXPECT_EQ(Lm(kLmTallyLamp), step.lamp) << step.what;
  }
}

}  // namespace
}  // namespace identity_test
