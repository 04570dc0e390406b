/*
 * Builds a temporary camera root for settings tests, so each test starts from an empty pair of
 * areas, cleared process state and fresh live records. SetUp points the settings code at that
 * root, installs record_step as its step hook and resets its process state. From then on, every
 * file operation lands in a shared event list that tests drain with TakeEvents or TakeCommitOrder.
 * File helpers translate camera paths such as "/setting_A/LastMem.bin" into host paths under the
 * root. TearDown undoes the hooks, the record pointers and PATH in the reverse direction, then
 * deletes the root.
 */
#include "settings_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "settings/last_mem_store.h"

namespace {

// These three globals are shared between the fixture and the step hook, which can fire on whatever
// thread runs a save. Every access therefore takes g_events_mutex.
std::mutex g_events_mutex;
std::vector<StepEvent> g_events;
std::string g_root_for_events;

void record_step(SettingsStep step, const char *host_path) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  std::string p = host_path;
  // Paths are stored relative to the test root, so "/tmp/settings_test_ab12/setting_A/LastMem.bin"
  // is recorded as "/setting_A/LastMem.bin". A path outside the root is kept whole.
  if (p.rfind(g_root_for_events, 0) == 0) p = p.substr(g_root_for_events.size());
  g_events.push_back({step, p});
}

}  // namespace

void SettingsFixture::SetUp() {
  char tmpl[] = "/tmp/settings_test_XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place. On failure ASSERT_NE returns from SetUp, and
  // root_ stays empty.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  mkdir((root_ + "/setting_A").c_str(), 0755);
  mkdir((root_ + "/setting_B").c_str(), 0755);
  // The root and the event prefix are set before the hook is installed, so even the first recorded
  // event is stripped against this test's root.
  Settings_SetRootForTest(root_.c_str());
  {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_root_for_events = root_;
    g_events.clear();
  }
  Settings_SetStepHookForTest(record_step);
  Settings_ResetProcessStateForTest();
  LastMem_SetPeerHooks(nullptr);
  // The segment is used if it is already attached or if attaching succeeds. Otherwise si_ stays
  // nullptr and tests must not use it.
  if (SysInfo() || SysInfo_Attach() == 1) {
    si_ = SysInfo();
    memset(si_, 0, sizeof *si_);
    si_->resolution_limit = 255;
    si_->system_ready = 1;
  }
  // The live records are members of this fixture, so each test gets its own zero-initialised
  // copies. TearDown clears both pointers before the members go away.
  pOrvane_LastMemroy = &live_;
  pOrvane_IQ_LastMemory = &live_iq_;
  const char *path = getenv("PATH");
  // PATH is saved here so InstallFormatStandin can put its bin directory in front of it and
  // TearDown can restore it.
  saved_path_ = path ? path : "";
}

void SettingsFixture::TearDown() {
  // The hook is removed first, so nothing run during the rest of TearDown is recorded.
  Settings_SetStepHookForTest(nullptr);
  Settings_SetRootForTest(nullptr);
  Settings_ResetProcessStateForTest();
  pOrvane_LastMemroy = nullptr;
  pOrvane_IQ_LastMemory = nullptr;
  setenv("PATH", saved_path_.c_str(), 1);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(root_, ec);
}

void SettingsFixture::WriteFile(const std::string &camera_path,
                                const std::vector<uint8_t> &bytes) const {
  // The file is truncated before writing. Open and write failures are not reported, so a missing
  // area directory leaves no file behind.
  std::ofstream out(Host(camera_path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool SettingsFixture::ReadFile(const std::string &camera_path, std::vector<uint8_t> *bytes) const {
  std::ifstream in(Host(camera_path), std::ios::binary);
  if (!in) return false;
  // Reads the whole file into *bytes, replacing its contents. Returns false only when the file
  // cannot be opened.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool SettingsFixture::Exists(const std::string &camera_path) const {
  return access(Host(camera_path).c_str(), F_OK) == 0;
}

void SettingsFixture::RemoveArea(const std::string &area) const {
  // This overload has no error_code, so a failed removal throws into the test.
  std::filesystem::remove_all(Host(area));
}

// The script appends its first argument to format.log. With exit_code 0 it also creates the
// directory of that name under the root, as a successful format would. With any other code it
// leaves the area missing.
void SettingsFixture::InstallFormatStandin(int exit_code) {
  std::string bin = root_ + "/bin";
  mkdir(bin.c_str(), 0755);
  std::string script = bin + "/ubi_format.sh";
  {
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "echo \"$1\" >> '" << root_ << "/format.log'\n";
    if (exit_code == 0) out << "mkdir -p '" << root_ << "'/\"$1\"\n";
    out << "exit " << exit_code << "\n";
  }
  // Without the execute bits the settings code could not run the script through PATH.
  chmod(script.c_str(), 0755);
  // bin goes before the saved PATH, so this ubi_format.sh is found ahead of any other of that
  // name.
  setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
}

std::string SettingsFixture::FormatLog() const {
  // A missing log opens as a failed stream and yields an empty string.
  std::ifstream in(root_ + "/format.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<StepEvent> SettingsFixture::TakeEvents() {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  std::vector<StepEvent> out;
  // Swapping drains the list under the lock, so each event is returned by exactly one call.
  out.swap(g_events);
  return out;
}

std::vector<std::string> SettingsFixture::TakeCommitOrder() {
  std::vector<std::string> order;
  for (const StepEvent &e : TakeEvents()) {
    // Only mirror flushes and renames count; every other step is dropped. A rename of an unlisted
    // path is kept as its relative path.
    if (e.step == STEP_MIRROR_FLUSHED) order.push_back("mirror");
    if (e.step != STEP_RENAMED) continue;
    if (e.path == "/setting_A/LastMem.bin")
      order.push_back("A");
    else if (e.path == "/setting_B/LastMem.bin")
      order.push_back("B");
    else if (e.path == "/setting_A/IQ_LastMem.bin")
      order.push_back("IQ");
    else if (e.path == "/setting_A/LastMem_UserDefine.bin")
      order.push_back("userA");
    else if (e.path == "/setting_A/IQ_LastMem_UserDefine.bin")
      order.push_back("userIQ");
    else
      order.push_back(e.path);
  }
  return order;
}

LastMemRecord MakeRecord(uint8_t seed) {
  // Starts from the factory default so fields not set here keep valid values. wb_rgain wraps: seed
  // 100 gives 300, stored as 44.
  LastMemRecord r = kLastMemFactoryDefault;
  r.ae_mode = seed;
  r.wb_rgain = static_cast<uint8_t>(seed * 3);
  r.zoom_pos = static_cast<uint16_t>(1000 + seed);
  r.pan_pos = 100000 + seed;
  r.iq_hue = static_cast<uint8_t>(seed + 1);
  r.ip_addr[3] = seed;
  r.preset2_zoom_out_first = 2;
  // Stamping comes after every field is set, so the stamp is computed over the final contents.
  LastMem_Stamp(&r);
  return r;
}

IqLastMemRecord MakeIqRecord(uint8_t seed) {
  IqLastMemRecord r = gIQ_LastMemroy_Default;
  r.black_level = seed;
  r.gamma_point[3][1] = static_cast<uint16_t>(300 + seed);
  r.me_iris[2] = static_cast<uint8_t>(seed + 2);
  IQLastMem_Stamp(&r);
  return r;
}

// Copies size raw bytes starting at data, including any padding inside a record.
std::vector<uint8_t> Bytes(const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(p, p + size);
}
