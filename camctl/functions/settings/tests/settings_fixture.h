// A settings area in a temporary directory: both volumes, the live records, the SystemInfo
// segment, a recorder of the file operations and a stand-in for the volume format script.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/last_mem.h"
#include "runtime/system_info.h"
#include "settings/settings_test_hooks.h"

struct StepEvent {
  SettingsStep step;
  std::string path;  // relative to the test root ("/setting_A/LastMem.bin")
};

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Host(const std::string &camera_path) const { return root_ + camera_path; }
  void WriteFile(const std::string &camera_path, const std::vector<uint8_t> &bytes) const;
  bool ReadFile(const std::string &camera_path, std::vector<uint8_t> *bytes) const;
  bool Exists(const std::string &camera_path) const;
  void RemoveArea(const std::string &area) const;  // "/setting_A"

  // Writes an executable "ubi_format.sh" first on PATH: it creates the area's directory under
  // the test root, notes its argument in /format.log and exits with exit_code.
  void InstallFormatStandin(int exit_code);
  std::string FormatLog() const;

  // The file operations of saves since the last call ("/setting_B/LastMem.bin" renamed ...).
  static std::vector<StepEvent> TakeEvents();
  // The targets committed (renamed into place) and mirrors run, in order: "B", "A", "mirror",
  // "IQ", "userA"...
  static std::vector<std::string> TakeCommitOrder();

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord live_{};
  IqLastMemRecord live_iq_{};
  std::string root_;
  std::string saved_path_;
};

// A stamped record whose fields differ with seed.
LastMemRecord MakeRecord(uint8_t seed);
IqLastMemRecord MakeIqRecord(uint8_t seed);
std::vector<uint8_t> Bytes(const void *data, size_t size);
template <typename T>
std::vector<uint8_t> Bytes(const T &rec) {
  return Bytes(&rec, sizeof rec);
}
