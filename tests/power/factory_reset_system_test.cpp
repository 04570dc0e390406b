// Factory reset over VISCA over IP and by the reset button: the image modes discarded without
// following links, which last-memory bytes survive each kind of reset, the save that follows, and
// the full reset's restart with its completion delivered by the next boot.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lens_sandbox.h"
#include "peer_sources.h"

namespace {

using namespace lens_test;

constexpr uint32_t kLastMemKey = 0x00123456;
constexpr size_t kSiResetRunning = 8;
constexpr int kResetMs = 20000;     // a reset without restart re-applies every setting
constexpr int kRestartMs = 90000;   // save, restart, a whole boot and the completion
constexpr int kSaveNowMs = 2000;    // the save monitor's next tick
constexpr int kGpioPushReset = 45;  // low while the reset button is held
constexpr char kLastMem[] = "setting_A/LastMem.bin";

// Bytes the test changes before a reset: the full reset keeps the first three (tally command
// mode, serial port type, VISCA address), every reset sets the last two (prompts, initial position)
// back to their defaults.
struct Changed {
  size_t offset;
  uint8_t value;
  bool kept_by_full_reset;
};
const std::vector<Changed> kChanged = {
    {297, 3, true}, {315, 2, true}, {332, 3, true}, {292, 2, false}, {312, 1, false}};

class FactoryResetSandboxTest : public LensSandboxTest {
 protected:
  std::string Command(const char *visca, int ms = kWaitMs) {
    Send(kCommand, visca);
    const std::string ack = Next();
    if (ack != "90 41 FF") return ack;
    return Next(ms);
  }
  int Lm(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(kLastMemKey, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  // The defaults of the changed bytes (a fresh camera holds them), then the changes.
  std::vector<int> ChangeSettings() {
    std::vector<int> defaults;
    for (const Changed &c : kChanged) {
      defaults.push_back(Lm(c.offset));
      sb_.ShmWrite(kLastMemKey, c.offset, {c.value});
    }
    return defaults;
  }
  // Image modes, a link to a file and a link to a folder outside the settings volumes (the
  // camera mirrors them as a whole), all in the image-mode folder.
  void PlantImageModes() {
    namespace fs = std::filesystem;
    const fs::path modes = sb_.FlashPath("setting_A/ImageMode");
    fs::create_directories(modes / "sub");
    std::ofstream(modes / "ImageMode_1.bin") << "mode";
    std::ofstream(modes / "sub" / "x.bin") << "x";
    fs::create_directories(sb_.HostPath("/customer/keepdir"));
    std::ofstream(sb_.HostPath("/customer/keep.bin")) << "keep";
    std::ofstream(sb_.HostPath("/customer/keepdir/inner.bin")) << "inner";
    fs::create_symlink("/customer/keep.bin", modes / "file_link");
    fs::create_directory_symlink("/customer/keepdir", modes / "dir_link");
  }
  void ExpectImageModesDiscarded() {
    namespace fs = std::filesystem;
    const fs::path modes = sb_.FlashPath("setting_A/ImageMode");
    EXPECT_TRUE(fs::is_directory(modes));
    EXPECT_TRUE(fs::is_empty(modes));
    std::string keep, inner;
    std::ifstream(sb_.HostPath("/customer/keep.bin")) >> keep;
    std::ifstream(sb_.HostPath("/customer/keepdir/inner.bin")) >> inner;
    EXPECT_EQ(keep, "keep");
    EXPECT_EQ(inner, "inner");
  }
  // The next reply datagram whole: its sequence number and VISCA bytes.
  bool NextWithSeq(int ms, uint32_t *seq, std::string *visca) {
    Bytes b;
    if (!client_.Recv(&b, ms) || b.size() < 8) return false;
    *seq = uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
    *visca = HexString(Bytes(b.begin() + 8, b.end()));
    return true;
  }
  // After a full reset and its restart: the kept bytes hold the changes, the others the
  // defaults, on flash and in the running camera.
  void ExpectOnlyKeptBytes(const std::vector<int> &defaults) {
    const std::vector<uint8_t> flash = peer_test::FlashFile(sb_, kLastMem);
    ASSERT_GT(flash.size(), 446u);
    for (size_t i = 0; i < kChanged.size(); ++i) {
      const int want = kChanged[i].kept_by_full_reset ? kChanged[i].value : defaults[i];
      EXPECT_EQ(flash[kChanged[i].offset], want) << "flash byte " << kChanged[i].offset;
      EXPECT_EQ(Lm(kChanged[i].offset), want) << "last-memory byte " << kChanged[i].offset;
    }
  }
  bool WaitReadyAfter(size_t mark) {
    return sb_.WaitForLog("camctl", "Function_table system 1", kRestartMs, mark);
  }
};

TEST_F(FactoryResetSandboxTest, ResetWithoutRestartThenFullResetByCommand) {
  ASSERT_TRUE(sb_.WaitForLog("camctl", "CM Ready", kBootMs)) << sb_.ReadLog("camctl");
  EXPECT_EQ(Command("81 01 04 3F 03 04 FF"), "90 61 41 FF");

  // 253: the image modes go, the network-keeping defaults come back and are saved at once.
  PlantImageModes();
  std::vector<int> defaults = ChangeSettings();
  EXPECT_EQ(Command("81 01 04 3F 03 FD FF", kResetMs), "90 51 FF") << sb_.ReadLog("camctl");
  ExpectImageModesDiscarded();
  EXPECT_EQ(SiByte(kSiResetRunning), 0);
  EXPECT_EQ(Lm(292), defaults[3]);
  EXPECT_EQ(Lm(312), defaults[4]);
  EXPECT_EQ(Lm(332), 3);  // the VISCA address is kept by every reset
  // Saved at the next tick, while the settings are still being re-applied: the whole default
  // record with the kept bytes (the file before held either none of the changes or all of them).
  std::vector<uint8_t> saved;
  for (int waited = 0; waited <= kSaveNowMs; waited += 20) {
    saved = peer_test::FlashFile(sb_, kLastMem);
    if (saved.size() > 446 && saved[332] == 3 && saved[292] == defaults[3]) break;
    usleep(20000);
  }
  ASSERT_GT(saved.size(), 446u);
  for (size_t i = 0; i < kChanged.size(); ++i) {
    const int want = kChanged[i].kept_by_full_reset ? kChanged[i].value : defaults[i];
    EXPECT_EQ(saved[kChanged[i].offset], want) << "flash byte " << kChanged[i].offset;
  }

  // 2: defaults that keep only identity and protocol settings, saved, then a restart; the next
  // boot completes the command with its sequence number.
  PlantImageModes();
  defaults = ChangeSettings();
  const size_t mark = sb_.LogSize("camctl");
  Send(kCommand, "81 01 04 3F 03 02 FF");
  const uint32_t reset_seq = seq_;
  EXPECT_EQ(Next(), "90 41 FF");
  ASSERT_TRUE(sb_.WaitBoot(2, kRestartMs)) << sb_.ReadLog("camctl");
  uint32_t seq = 0;
  std::string visca;
  ASSERT_TRUE(NextWithSeq(kRestartMs, &seq, &visca)) << sb_.ReadLog("camctl");
  EXPECT_EQ(visca, "90 51 FF");
  EXPECT_EQ(seq, reset_seq);
  ASSERT_TRUE(WaitReadyAfter(mark));
  ExpectImageModesDiscarded();
  ExpectOnlyKeptBytes(defaults);
}

TEST_F(FactoryResetSandboxTest, ResetButtonHeldThreeSecondsResetsAndRestarts) {
  ASSERT_TRUE(sb_.WaitForLog("camctl", "CM Ready", kBootMs)) << sb_.ReadLog("camctl");
  PlantImageModes();
  const std::vector<int> defaults = ChangeSettings();
  const std::string button =
      sb_.HostPath("/sys/class/gpio/gpio" + std::to_string(kGpioPushReset) + "/value");
  const size_t mark = sb_.LogSize("camctl");
  std::ofstream(button) << "0\n";
  ASSERT_TRUE(sb_.WaitForLog("camctl", "Button FactoryReset", kResetMs, mark));
  std::ofstream(button) << "1\n";  // released before the restart
  ASSERT_TRUE(sb_.WaitBoot(2, kRestartMs)) << sb_.ReadLog("camctl");
  ASSERT_TRUE(WaitReadyAfter(mark));
  ExpectImageModesDiscarded();
  ExpectOnlyKeptBytes(defaults);
}

}  // namespace
