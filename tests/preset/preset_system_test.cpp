// Presets over VISCA over IP against the whole simulated camera: store writes the preset files
// and shows its prompt, recall brings back the settings and moves the head (tmc5041 model) and
// the lens (camera-module model) to the stored positions, delete removes the files; recalls from
// two controllers interrupt each other, a cancel stops the head short of the preset.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera_sandbox.h"

using namespace netd_test;

namespace {

constexpr int kMoveMs = 40000;
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr uint32_t kSystemInfoKey = 0x12141678;
constexpr size_t kSiPresetRecall = 32;

struct Axis {
  int pos = 0;
  unsigned vmax = 0;
  bool moving = true;
};

class PresetSandboxTest : public cam_test::ViscaCameraTest {
 protected:
  void SetUp() override {
    cam_test::ViscaCameraTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitAt(0, 0)) << sb_.ReadLog("ptz_motiond");
    ASSERT_TRUE(sb_.WaitForLog("camctl", "CM Ready", kMoveMs)) << sb_.ReadLog("camctl");
  }

  Axis Read(const char *axis) {
    camsim::RunResult r = sb_.Run({DEVSIMCTL, "spi", "2", "axis", axis});
    Axis a;
    int phys = 0, xt = 0, moving = 1, flag = 0;
    if (sscanf(r.output.c_str(), "ok pos=%d phys=%d xtarget=%d vmax=%u moving=%d flag=%d", &a.pos,
               &phys, &xt, &a.vmax, &moving, &flag) != 6) {
      ADD_FAILURE() << r.output;
    }
    a.moving = moving != 0;
    return a;
  }
  bool WaitAt(int pan, int tilt) {
    for (int waited = 0; waited < kMoveMs; waited += 50) {
      const Axis p = Read("pan"), t = Read("tilt");
      if (!p.moving && !t.moving && p.pos == pan && t.pos == tilt) return true;
      usleep(50000);
    }
    return false;
  }
  bool WaitPanMoving() {
    for (int waited = 0; waited < kMoveMs; waited += 20) {
      if (Read("pan").moving) return true;
      usleep(20000);
    }
    return false;
  }
  bool WaitRest() {
    for (int waited = 0; waited < kMoveMs; waited += 50) {
      if (!Read("pan").moving && !Read("tilt").moving) return true;
      usleep(50000);
    }
    return false;
  }
  // The acknowledgement and the completion (or the error) of one command.
  std::string Command(const char *payload, int ms = kMoveMs) {
    return Exchange(&client_, payload, ms);
  }
  std::string Exchange(UdpClient *c, const char *payload, int ms = kMoveMs) {
    c->SendTo(server_, Datagram(0x0100, ++seq_, HexBytes(payload)));
    std::string all;
    for (int i = 0; i < 2; ++i) {
      const std::string r = Reply(c, ms);
      if (r == "no reply") break;
      if (!all.empty()) all += " | ";
      all += r;
      if (r.rfind("90 6", 0) == 0) break;  // an error ends the command
    }
    return all;
  }
  static std::string Reply(UdpClient *c, int ms) {
    Bytes b;
    if (!c->Recv(&b, ms) || b.size() < 8) return "no reply";
    return HexString(Bytes(b.begin() + 8, b.end()));
  }
  std::string Inquire(const char *payload) {
    const std::string r = Ask(0x0110, ++seq_, payload);
    return r.size() > 24 ? r.substr(24) : r;  // the VISCA bytes after the 8-byte header
  }
  Bytes Lm(size_t offset, size_t n) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(sb_.ShmRead(kLastMemKey, offset, n, &b));
    return b;
  }
  int Si(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(kSystemInfoKey, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  Bytes Flash(const std::string &relative) {
    std::ifstream f(sb_.FlashPath(relative), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bool FlashHas(const std::string &relative) {
    return std::filesystem::exists(sb_.FlashPath(relative));
  }
  static uint8_t Sum(const uint8_t *d, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += d[i];
    return static_cast<uint8_t>(~s);
  }

  uint32_t seq_ = 100;
};

constexpr const char *kDone = "90 41 FF | 90 51 FF";
constexpr const char *kRefused = "90 61 41 FF";

TEST_F(PresetSandboxTest, StoreRecallAndDeleteInBothBanks) {
  // Prompts shown; manual focus keeps the lens still; the head at pan 0x100, tilt 0x80; zoom
  // 0x1000; AE manual.
  ASSERT_EQ(Command("81 01 04 07 00 02 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 38 03 FF"), kDone);
  ASSERT_EQ(Command("81 01 06 02 18 14 00 01 00 00 00 00 08 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 47 01 00 00 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 39 03 FF"), kDone);
  const uint8_t stored_ae = Lm(0, 1).at(0);

  size_t mark = sb_.LogSize("isp_sim");
  ASSERT_EQ(Command("81 01 04 3F 01 03 FF"), kDone);
  // Preset_3.bin: the camera block as it is, with its stamp.
  Bytes want = Lm(0, 256);
  std::fill(want.begin() + 83, want.begin() + 253, 0);
  want[253] = 'V';
  want[254] = 0;
  want[255] = Sum(want.data(), 255);
  EXPECT_EQ(Flash("setting_A/Preset/Preset_3.bin"), want);
  const Bytes sys = Lm(256, 6);
  const Bytes lm = Lm(0, 30);
  Bytes image = {sys[0], sys[1], lm[4],  lm[5],  lm[17], lm[27],
                 lm[28], lm[29], sys[2], sys[3], sys[4], sys[5]};
  image.resize(24, 0);
  image[21] = 0x0F;
  image[23] = Sum(image.data(), 23);
  EXPECT_EQ(Flash("setting_A/Preset/ImageMode_3.bin"), image);
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 23 args 09 00 03 00", 3000, mark))
      << sb_.ReadLog("isp_sim").substr(mark);

  // Bank 2: parameter 5 is preset 133; 80 is a preset there, reserved in bank 1 only.
  ASSERT_EQ(Command("81 01 04 3F 11 05 FF"), kDone);
  EXPECT_EQ(Flash("setting_A/Preset/Preset_133.bin").size(), 256u);
  struct Refusal {
    const char *name;
    const char *command;
  } refusals[] = {
      {"bank 1 store 80", "81 01 04 3F 01 50 FF"},
      {"bank 1 store 81", "81 01 04 3F 01 51 FF"},
      {"bank 1 delete 80", "81 01 04 3F 00 50 FF"},
      {"web store 81", "81 01 04 3F 21 51 FF"},
  };
  for (const Refusal &r : refusals) EXPECT_EQ(Command(r.command), kRefused) << r.name;
  EXPECT_FALSE(FlashHas("setting_A/Preset/Preset_80.bin"));
  ASSERT_EQ(Command("81 01 04 3F 11 50 FF"), kDone);
  EXPECT_TRUE(FlashHas("setting_A/Preset/Preset_208.bin"));
  ASSERT_EQ(Command("81 01 04 3F 10 50 FF"), kDone);
  EXPECT_FALSE(FlashHas("setting_A/Preset/Preset_208.bin"));

  // Change everything, then recall.
  ASSERT_EQ(Command("81 01 04 39 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 47 00 00 00 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 06 02 18 14 0F F0 00 00 00 00 00 00 FF"), kDone);
  ASSERT_NE(Lm(0, 1).at(0), stored_ae);
  mark = sb_.LogSize("isp_sim");
  ASSERT_EQ(Command("81 01 04 3F 02 03 FF"), kDone) << sb_.ReadLog("camctl");
  // Completed only with the head and the lens at rest on the stored positions.
  const Axis pan = Read("pan"), tilt = Read("tilt");
  EXPECT_FALSE(pan.moving);
  EXPECT_FALSE(tilt.moving);
  EXPECT_EQ(pan.pos, -2560);
  EXPECT_EQ(tilt.pos, 640);
  EXPECT_EQ(Inquire("81 09 06 12 FF"), "90 50 00 01 00 00 00 00 08 00 FF");
  EXPECT_EQ(Inquire("81 09 04 47 FF"), "90 50 01 00 00 00 FF");
  EXPECT_EQ(Lm(0, 1).at(0), stored_ae);
  EXPECT_EQ(Si(kSiPresetRecall), 0);
  const std::string isp = sb_.ReadLog("isp_sim").substr(mark);
  EXPECT_NE(isp.find("menu class 1 op 23 args 07 00 03 00"), std::string::npos) << isp;
  EXPECT_NE(isp.find("isp_sim: ch1 3="), std::string::npos) << isp;
  EXPECT_NE(isp.find("request 56 target=4096 speed=133"), std::string::npos) << isp;
  EXPECT_NE(isp.find("mode=7"), std::string::npos) << isp;
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 23 args 08 00 03 00", 3000, mark));
  // The recalled settings reach flash at the monitor's next tick.
  bool saved = false;
  for (int i = 0; i < 60 && !saved; ++i) {
    saved = Flash("setting_A/LastMem.bin").size() == 768 &&
            Flash("setting_A/LastMem.bin")[0] == stored_ae;
    if (!saved) usleep(50000);
  }
  EXPECT_TRUE(saved);

  mark = sb_.LogSize("isp_sim");
  ASSERT_EQ(Command("81 01 04 3F 00 03 FF"), kDone);
  EXPECT_FALSE(FlashHas("setting_A/Preset/Preset_3.bin"));
  EXPECT_FALSE(FlashHas("setting_A/Preset/ImageMode_3.bin"));
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 23 args 0A 00 03 00", 3000, mark));

  // A store that cannot be written fails its completion and shows no prompt.
  ASSERT_EQ(sb_.RunShell("rm -r /setting_A/Preset && touch /setting_A/Preset").status, 0);
  mark = sb_.LogSize("isp_sim");
  const std::string failed = Command("81 01 04 3F 01 04 FF");
  ASSERT_EQ(failed.size(), 22u) << failed;  // "90 4y FF | 90 6y 41 FF"
  EXPECT_EQ(failed.substr(11, 4), "90 6");
  EXPECT_EQ(failed.substr(16), " 41 FF");
  // A later prompt (the zoom position) marks the point by which a stored prompt would show.
  ASSERT_EQ(Command("81 01 04 47 00 00 01 00 FF"), kDone);
  ASSERT_TRUE(sb_.WaitForLog("isp_sim", "op 23 args 0F", 3000, mark));
  EXPECT_EQ(sb_.ReadLog("isp_sim").find("op 23 args 09", mark), std::string::npos);
}

TEST_F(PresetSandboxTest, RecallsInterruptEachOtherAndACancelStopsTheHead) {
  // Slow recalls (5 degrees per second) between pan 0x1000 (preset 2), 0 (preset 1) and -0x1000
  // (bank 2, preset 130).
  ASSERT_EQ(Command("81 01 06 20 00 FF"), kDone);
  const int at_1 = Read("pan").pos;
  ASSERT_EQ(Command("81 01 04 3F 01 01 FF"), kDone);
  ASSERT_EQ(Command("81 01 06 02 18 14 01 00 00 00 00 00 00 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 3F 01 02 FF"), kDone);
  const int at_2 = Read("pan").pos;
  ASSERT_EQ(Command("81 01 06 02 18 14 0F 00 00 00 00 00 00 00 FF"), kDone);
  ASSERT_EQ(Command("81 01 04 3F 11 02 FF"), kDone);
  const int at_130 = Read("pan").pos;
  ASSERT_EQ(Command("81 01 06 02 18 14 01 00 00 00 00 00 00 00 FF"), kDone);
  ASSERT_TRUE(WaitAt(at_2, 0));

  // A recall from this controller, then another from a second controller while the head moves:
  // the first ends early (completed), the second brings the head to its preset. Across banks
  // (1, then 130 from the head at preset 2) and in one bank (2, then 1 from preset 130).
  UdpClient other;
  ASSERT_EQ(other.Bind(sb_.host_addr().c_str(), 0), 0);
  const struct {
    const char *name;
    const char *first;
    const char *second;
    int ends_at;
  } pairs[] = {
      {"across banks", "81 01 04 3F 02 01 FF", "81 01 04 3F 12 02 FF", at_130},
      {"same bank", "81 01 04 3F 02 02 FF", "81 01 04 3F 02 01 FF", at_1},
  };
  for (const auto &c : pairs) {
    SCOPED_TRACE(c.name);
    client_.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes(c.first)));
    const std::string ack1 = Reply(&client_, 3000);
    ASSERT_EQ(ack1.substr(0, 4), "90 4") << ack1;
    ASSERT_TRUE(WaitPanMoving());
    other.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes(c.second)));
    const std::string ack2 = Reply(&other, 3000);
    ASSERT_EQ(ack2.substr(0, 4), "90 4") << ack2;
    const std::string done1 = Reply(&client_, kMoveMs);
    EXPECT_EQ(done1.substr(0, 4), "90 5") << done1;
    const std::string done2 = Reply(&other, kMoveMs);
    EXPECT_EQ(done2.substr(0, 4), "90 5") << done2 << sb_.ReadLog("camctl");
    EXPECT_EQ(Read("pan").pos, c.ends_at);
    EXPECT_FALSE(Read("pan").moving);
  }

  // A cancel mid-move: the head stops short of preset 2, the recall flag is down.
  client_.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes("81 01 04 3F 02 02 FF")));
  const std::string ack3 = Reply(&client_, 3000);
  ASSERT_EQ(ack3.substr(0, 4), "90 4") << ack3;
  ASSERT_TRUE(WaitPanMoving());
  const char socket = ack3[4];
  const std::string cancel = std::string("81 2") + socket + " FF";
  client_.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes(cancel.c_str())));
  const std::string cancelled = Reply(&client_, kMoveMs);
  EXPECT_EQ(cancelled, std::string("90 6") + socket + " 04 FF");
  ASSERT_TRUE(WaitRest());
  const int stopped = Read("pan").pos;
  EXPECT_NE(stopped, at_2);
  EXPECT_NE(stopped, at_130);
  EXPECT_EQ(Si(kSiPresetRecall), 0);

  // Without motion sync a recall moves at the preset speed's table entry: speed 7 is 300 degrees
  // per second, the motion controller's full pan velocity.
  ASSERT_EQ(Command("81 01 04 38 05 03 FF"), kDone);
  ASSERT_EQ(Command("81 01 06 20 07 FF"), kDone);
  client_.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes("81 01 04 3F 02 02 FF")));
  ASSERT_EQ(Reply(&client_, 3000).substr(0, 4), "90 4");
  ASSERT_TRUE(WaitPanMoving());
  EXPECT_EQ(Read("pan").vmax, 416094u);
  EXPECT_EQ(Reply(&client_, kMoveMs).substr(0, 4), "90 5");
  EXPECT_EQ(Read("pan").pos, at_2);
}

}  // namespace
