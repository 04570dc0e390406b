// The preset profile between two cameras: exported by one over VISCA (an archive Debian's tar
// reads), imported by the other, which reboots with the presets, the settings document and the
// last memory of the first but keeps its own MAC address; a damaged profile changes nothing, and
// a power cut at any commit step of an import leaves every file wholly old or wholly new.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "camera_sandbox.h"

using namespace netd_test;

namespace {

constexpr int kMs = 40000;
constexpr int kSaveMs = 5000;  // a setting saved at the next 100 ms tick of the settings monitor
constexpr size_t kZoomOutFirst = 470;
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr uint32_t kSystemInfoKey = 0x12141678;
constexpr const char *kDone = "90 41 FF | 90 51 FF";

Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}
uint32_t Get32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class PresetProfileTest : public cam_test::ViscaCameraTest {
 protected:
  std::string Command(UdpClient *c, const sockaddr_in &to, const char *payload, int ms = kMs) {
    c->SendTo(to, Datagram(0x0100, ++seq_, HexBytes(payload)));
    std::string all;
    for (int i = 0; i < 2; ++i) {
      Bytes b;
      if (!c->Recv(&b, ms) || b.size() < 8) break;
      const std::string r = HexString(Bytes(b.begin() + 8, b.end()));
      if (!all.empty()) all += " | ";
      all += r;
      if (r.rfind("90 6", 0) == 0) break;
    }
    return all;
  }
  Bytes Shm(const camsim::Sandbox &sb, uint32_t key, size_t offset, size_t n) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(sb.ShmRead(key, offset, n, &b));
    return b;
  }
  uint32_t seq_ = 500;
};

TEST_F(PresetProfileTest, ExportedByOneCameraImportedByAnother) {
  // Camera A: prompts on, preset 7 stored, then the profile exported.
  ASSERT_EQ(Command(&client_, server_, "81 01 04 07 00 02 FF"), kDone);
  ASSERT_EQ(Command(&client_, server_, "81 01 04 3F 01 07 FF"), kDone);
  ASSERT_EQ(Command(&client_, server_, "81 01 DF 02 FF"), kDone) << sb_.ReadLog("camctl");
  const Bytes profile = ReadFile(sb_.HostPath("/tmp/save_profile.bin"));
  ASSERT_GT(profile.size(), 76u + 768 + 128 + 768);
  // Section 2 is a gzip'd tar archive that Debian's tar lists.
  const size_t at = 76 + Get32(profile, 24);
  const Bytes tgz(profile.begin() + static_cast<long>(at),
                  profile.begin() + static_cast<long>(at + Get32(profile, 28)));
  const std::string tgz_path = sb_.run_dir() + "/presets.tgz";
  WriteFile(tgz_path, tgz);
  FILE *p = popen(("tar tzf " + tgz_path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char line[256];
  while (fgets(line, sizeof line, p) != nullptr) listing += line;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(listing.find("setting_A/Preset/Preset_7.bin"), std::string::npos) << listing;
  const Bytes preset7 = ReadFile(sb_.FlashPath("setting_A/Preset/Preset_7.bin"));
  const Bytes json = ReadFile(sb_.HostPath("/var/www/ini.json"));

  // A damaged copy on A: refused, nothing changes, the monitor is not left paused.
  Bytes damaged = profile;
  damaged.back() ^= 0x55;
  WriteFile(sb_.HostPath("/tmp/load_profile.bin"), damaged);
  const std::string refused = Command(&client_, server_, "81 01 DF 03 FF");
  ASSERT_EQ(refused.size(), 22u) << refused;  // "90 4y FF | 90 6y 41 FF"
  EXPECT_EQ(refused.substr(0, 4), "90 4");
  EXPECT_EQ(refused.substr(11, 4), "90 6");
  EXPECT_EQ(refused.substr(16), " 41 FF");
  EXPECT_FALSE(std::filesystem::exists(sb_.HostPath("/tmp/load_profile.bin")));
  EXPECT_EQ(ReadFile(sb_.FlashPath("setting_A/Preset/Preset_7.bin")), preset7);
  EXPECT_EQ(Shm(sb_, kSystemInfoKey, 5, 1).at(0), 0);
  // The settings monitor saves again: zoom out first, a setting saved at the monitor's next tick,
  // reaches LastMem.bin.
  ASSERT_EQ(Shm(sb_, kLastMemKey, kZoomOutFirst, 1).at(0), 3);
  ASSERT_EQ(Command(&client_, server_, "81 01 7E 11 00 02 FF"), kDone);
  bool saved = false;
  for (int waited = 0; waited < kSaveMs && !saved; waited += 50) {
    const Bytes lm = ReadFile(sb_.FlashPath("setting_A/LastMem.bin"));
    saved = lm.size() == 768 && lm[kZoomOutFirst] == 2;
    if (!saved) usleep(50000);
  }
  EXPECT_TRUE(saved) << "not saved after a refused import";

  // Camera B imports the profile and reboots with it.
  camsim::Sandbox b;
  ASSERT_TRUE(cam_test::StartCamera(&b, "camctl", "Function_table system"));
  UdpClient bc;
  ASSERT_EQ(bc.Bind(b.host_addr().c_str(), 0), 0);
  const sockaddr_in bs = Addr(b.camera_addr().c_str(), cam_test::kViscaPort);
  bool up = false;
  for (int i = 0; i < cam_test::kBootMs / 100 && !up; ++i) {
    bc.SendTo(bs, HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes r;
    up = bc.Recv(&r, 100);
  }
  ASSERT_TRUE(up);
  const Bytes own_mac = Shm(b, kLastMemKey, 416, 15);
  EXPECT_FALSE(std::filesystem::exists(b.FlashPath("setting_A/Preset/Preset_7.bin")));
  WriteFile(b.HostPath("/tmp/load_profile.bin"), profile);
  const int boot = b.boot();
  bc.SendTo(bs, Datagram(0x0100, ++seq_, HexBytes("81 01 DF 03 FF")));
  ASSERT_TRUE(b.WaitForLog("camctl", "LoadPresetProfile setp 9", kMs)) << b.ReadLog("camctl");
  ASSERT_TRUE(b.WaitBoot(boot + 1, kMs)) << b.ReadLog("sandbox");
  ASSERT_TRUE(b.WaitForStandinCall("services", "request 1", kMs));
  EXPECT_EQ(ReadFile(b.FlashPath("setting_A/Preset/Preset_7.bin")), preset7);
  EXPECT_EQ(ReadFile(b.FlashPath("setting_A/INI.JSN")), json);
  EXPECT_EQ(ReadFile(b.FlashPath("setting_B/INI.JSN")), json);
  const Bytes lm = ReadFile(b.FlashPath("setting_A/LastMem.bin"));
  ASSERT_EQ(lm.size(), 768u);
  EXPECT_EQ(lm[292], 2) << "osd_prompt of camera A";
  EXPECT_EQ(Bytes(lm.begin() + 416, lm.begin() + 431), own_mac);
  const Bytes iq_a = ReadFile(sb_.FlashPath("setting_A/IQ_LastMem.bin"));
  const Bytes iq_b = ReadFile(b.FlashPath("setting_A/IQ_LastMem.bin"));
  EXPECT_EQ(iq_b.size(), 128u);
  if (iq_a.size() == 128) {
    EXPECT_EQ(iq_b, Bytes(profile.begin() + static_cast<long>(profile.size() - 768 - 128),
                          profile.begin() + static_cast<long>(profile.size() - 768)));
  }
  EXPECT_FALSE(std::filesystem::exists(b.FlashPath("setting_A/.Preset.new")));
  b.Stop();
}

// A power cut at each commit step of an import: a FIFO in place of the temporary file of the
// next save holds the import exactly there (its open waits for a reader), then the power goes.
// Each of the settings files and directories is then wholly old or wholly new, in the order of
// the commit; the next boot rebuilds ini.json from the settings document, and a directory an
// earlier cut left half built beside the old one is removed at that boot, never mirrored.
using Dir = std::map<std::string, Bytes>;

Dir ReadDir(const std::string &path) {
  Dir d;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(path, ec)) {
    d[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return d;
}
// The last memory's fields an import sets (the save stamps the rest; MAC and serial stay).
Bytes LmFields(const Bytes &lm) {
  if (lm.size() != 768) return lm;
  Bytes f(lm.begin(), lm.begin() + 83);
  f.insert(f.end(), lm.begin() + 256, lm.begin() + 416);
  f.insert(f.end(), lm.begin() + 431, lm.begin() + 473);
  return f;
}

class PresetProfilePowerCutTest : public PresetProfileTest {
 protected:
  bool ViscaUp() {
    for (int i = 0; i < cam_test::kBootMs / 100; ++i) {
      client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes r;
      if (client_.Recv(&r, 100)) return true;
    }
    return false;
  }
  bool Saved(size_t at, uint8_t v) {
    for (int waited = 0; waited < kSaveMs; waited += 50) {
      const Bytes lm = ReadFile(sb_.FlashPath("setting_A/LastMem.bin"));
      if (lm.size() == 768 && lm[at] == v) return true;
      usleep(50000);
    }
    return false;
  }
  static bool WaitGone(const std::string &path) {
    for (int waited = 0; waited < kMs && std::filesystem::exists(path); waited += 50) {
      usleep(50000);
    }
    return !std::filesystem::exists(path);
  }
  static bool WaitContent(const std::string &path, const Bytes &want) {
    for (int waited = 0; waited < kMs; waited += 50) {
      if (ReadFile(path) == want) return true;
      usleep(50000);
    }
    return false;
  }
  std::string Reply(UdpClient *c, int ms) {
    Bytes b;
    if (!c->Recv(&b, ms) || b.size() < 8) return "no reply";
    return HexString(Bytes(b.begin() + 8, b.end()));
  }
  // The import acknowledged; refused at once (no acknowledgement) while the camera still starts,
  // it is sent again.
  bool ImportAccepted() {
    for (int waited = 0; waited < kMs; waited += 200) {
      client_.SendTo(server_, Datagram(0x0100, ++seq_, HexBytes("81 01 DF 03 FF")));
      const std::string r = Reply(&client_, 3000);
      if (r.rfind("90 4", 0) == 0) return true;
      printf("import not acknowledged (%s); sent again\n", r.c_str());
      usleep(200000);
    }
    return false;
  }
  // A camctl thread waits for a reader of one of the FIFOs.
  bool HeldAtFifo() {
    for (int waited = 0; waited < kMs; waited += 50) {
      if (sb_.RunShell("grep -qs wait_for_partner /proc/[0-9]*/task/*/wchan").status == 0) {
        return true;
      }
      usleep(50000);
    }
    return false;
  }
};

TEST_F(PresetProfilePowerCutTest, EachFileIsWhollyOldOrNewAfterACutAtEachCommitStep) {
  // The profile: preset 7 stored, zoom out first on.
  ASSERT_EQ(Command(&client_, server_, "81 01 04 3F 01 07 FF"), kDone);
  ASSERT_EQ(Command(&client_, server_, "81 01 7E 11 00 02 FF"), kDone);
  ASSERT_TRUE(Saved(kZoomOutFirst, 2));
  ASSERT_EQ(Command(&client_, server_, "81 01 DF 02 FF"), kDone) << sb_.ReadLog("camctl");
  const Bytes profile = ReadFile(sb_.HostPath("/tmp/save_profile.bin"));
  ASSERT_GT(profile.size(), 76u + 768 + 128 + 768);
  Bytes json(profile.begin() + 76, profile.begin() + 76 + Get32(profile, 24));
  json.erase(std::find(json.begin(), json.end(), 0), json.end());
  const Bytes new_lm(profile.end() - 768 - 128 - 768, profile.end() - 768 - 128);
  const Bytes new_iq(profile.end() - 768 - 128, profile.end() - 768);
  const Bytes new_ai(profile.end() - 768, profile.end());
  const Dir new_presets = ReadDir(sb_.FlashPath("setting_A/Preset"));
  const Dir new_images = ReadDir(sb_.FlashPath("setting_A/ImageMode"));

  // Commit order: INI.JSN of A, of B, the two directories, the last memory, IQ, AI.
  struct Cut {
    const char *name;
    std::vector<std::string> fifos;  // the temporary files of the save the import stops at
    int committed;                   // parts committed before it
  } cuts[] = {
      {"after ini.json", {"setting_A/.INI.JSN.tmp"}, 0},
      {"after INI.JSN of A", {"setting_B/.INI.JSN.tmp"}, 1},
      {"after the directories", {"setting_A/.LastMem.bin.tmp", "setting_B/.LastMem.bin.tmp"}, 3},
      {"after the last memory",
       {"setting_A/.IQ_LastMem.bin.tmp", "setting_B/.IQ_LastMem.bin.tmp"},
       4},
      {"after IQ", {"setting_A/.AI_LastMem.bin.tmp", "setting_B/.AI_LastMem.bin.tmp"}, 5},
      // After the last part: in the pause before the reboot.
      {"after AI", {}, 6},
  };
  // The old state: preset 9 instead of 7, zoom out first off, the same settings document in
  // another spelling (a line feed at its end). Both areas are kept, and put back while the
  // camera is off after each cut, so every import starts from it.
  ASSERT_EQ(Command(&client_, server_, "81 01 04 3F 00 07 FF"), kDone);
  ASSERT_EQ(Command(&client_, server_, "81 01 04 3F 01 09 FF"), kDone);
  ASSERT_EQ(Command(&client_, server_, "81 01 7E 11 00 03 FF"), kDone);
  ASSERT_TRUE(Saved(kZoomOutFirst, 3));
  Bytes other_json = json;
  other_json.push_back('\n');
  for (const char *ini : {"setting_A/INI.JSN", "setting_B/INI.JSN"}) {
    WriteFile(sb_.FlashPath(ini), other_json);
  }
  const std::string kept = sb_.run_dir() + "/old_areas";
  std::filesystem::create_directories(kept);
  for (const char *area : {"setting_A", "setting_B"}) {
    std::filesystem::copy(sb_.FlashPath(area), kept + "/" + area,
                          std::filesystem::copy_options::recursive);
  }
  const Bytes old_ini_a = ReadFile(sb_.FlashPath("setting_A/INI.JSN"));
  const Bytes old_ini_b = ReadFile(sb_.FlashPath("setting_B/INI.JSN"));
  const Dir old_presets = ReadDir(sb_.FlashPath("setting_A/Preset"));
  const Dir old_images = ReadDir(sb_.FlashPath("setting_A/ImageMode"));
  const Bytes kept_lm = ReadFile(sb_.FlashPath("setting_A/LastMem.bin"));
  ASSERT_NE(old_ini_a, json);
  ASSERT_NE(old_presets, new_presets);
  ASSERT_NE(LmFields(kept_lm), LmFields(new_lm));

  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.name);
    for (const std::string &f : cut.fifos) {
      ASSERT_EQ(sb_.RunShell("mkfifo /" + f).status, 0) << f;
    }
    WriteFile(sb_.HostPath("/tmp/load_profile.bin"), profile);
    // The records as the import finds them (the monitor may have saved since the boot).
    const Bytes old_lm = ReadFile(sb_.FlashPath("setting_A/LastMem.bin"));
    const Bytes old_iq = ReadFile(sb_.FlashPath("setting_A/IQ_LastMem.bin"));
    const Bytes old_ai = ReadFile(sb_.FlashPath("setting_A/AI_LastMem.bin"));
    const size_t before = sb_.LogSize("camctl");
    ASSERT_TRUE(ImportAccepted()) << sb_.ReadLog("camctl").substr(before);
    if (cut.fifos.empty()) {
      ASSERT_TRUE(sb_.WaitForLog("camctl", "LoadPresetProfile setp 9", kMs, before))
          << sb_.ReadLog("camctl").substr(before) << Reply(&client_, 100) << Reply(&client_, 100);
    } else {
      ASSERT_TRUE(HeldAtFifo()) << sb_.ReadLog("camctl");
    }
    ASSERT_TRUE(sb_.PowerCut());

    const auto is = [&](int part) { return part < cut.committed; };
    EXPECT_EQ(ReadFile(sb_.FlashPath("setting_A/INI.JSN")), is(0) ? json : old_ini_a);
    EXPECT_EQ(ReadFile(sb_.FlashPath("setting_B/INI.JSN")), is(1) ? json : old_ini_b);
    EXPECT_EQ(ReadDir(sb_.FlashPath("setting_A/Preset")), is(2) ? new_presets : old_presets);
    EXPECT_EQ(ReadDir(sb_.FlashPath("setting_A/ImageMode")), is(2) ? new_images : old_images);
    const Bytes lm = ReadFile(sb_.FlashPath("setting_A/LastMem.bin"));
    EXPECT_EQ(LmFields(lm), LmFields(is(3) ? new_lm : old_lm));
    EXPECT_EQ(Bytes(lm.begin() + 416, lm.begin() + 431),
              Bytes(old_lm.begin() + 416, old_lm.begin() + 431));
    EXPECT_EQ(ReadFile(sb_.FlashPath("setting_A/IQ_LastMem.bin")), is(4) ? new_iq : old_iq);
    EXPECT_EQ(ReadFile(sb_.FlashPath("setting_A/AI_LastMem.bin")), is(5) ? new_ai : old_ai);

    // A directory half built beside the old one when the power went.
    // The next import starts from the old state again (the FIFOs go with it).
    for (const char *area : {"setting_A", "setting_B"}) {
      for (const auto &e : std::filesystem::directory_iterator(sb_.FlashPath(area))) {
        std::filesystem::remove_all(e.path());
      }
      std::filesystem::copy(kept + "/" + area, sb_.FlashPath(area),
                            std::filesystem::copy_options::recursive);
    }
    std::filesystem::create_directory(sb_.FlashPath("setting_A/.Preset.new"));
    WriteFile(sb_.FlashPath("setting_A/.Preset.new/Preset_7.bin"), Bytes(100, 1));
    const size_t mark = sb_.LogSize("camctl");
    ASSERT_TRUE(sb_.PowerOn());
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", cam_test::kBootMs, mark));
    ASSERT_TRUE(ViscaUp());
    EXPECT_TRUE(WaitGone(sb_.FlashPath("setting_A/.Preset.new"))) << sb_.ReadLog("camctl");
    EXPECT_FALSE(std::filesystem::exists(sb_.FlashPath("setting_B/.Preset.new")));
    // The web service's document comes back from the settings document of area A.
    EXPECT_TRUE(WaitContent(sb_.HostPath("/var/www/ini.json"), old_ini_a));
    EXPECT_FALSE(std::filesystem::exists(sb_.HostPath("/tmp/load_profile.bin")));
  }
}

}  // namespace
