// Recording fakes of everything the power and privacy code does outside, and a fixture with the
// SystemInfoRecord and the last memory attached.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "power/power.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace power_test {

// Guards g_events and g_lens, because the privacy sequences call these fakes off the test's own
// thread.
inline std::mutex g_mutex;
inline std::vector<std::string> g_events;
// Each entry copies the slot handed to lens_cmd, with link_cmd overwritten by the command code, so
// tests can check the parameters that were sent.
inline std::vector<CmdSlot> g_lens;  // lens commands with their slots
// Returned by the tracking_on and ip_stream_running fakes; SetUp puts them back to 3 and 0 for
// every test.
inline uint8_t g_tracking_on = 3;
inline int g_ip_stream = 0;
// Copied by the load_preset0 fake into the live last memory's zoom_pos and focus_pos. SetUp does
// not reset these two.
inline uint16_t g_preset_zoom = 0;
inline uint16_t g_preset_focus = 0;

inline void Rec(const std::string &e) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(e);
}

// Each fake appends one line of text to g_events, so a test can compare the whole call order
// against an expected list. Every fake that returns an int returns 1. mode_file is passed through
// as the path the power code uses.
inline PowerOps RecordingOps(const char *mode_file) {
  PowerOps o{};
  o.ai_camera_state = [](uint8_t s) { Rec("ai " + std::to_string(s)); };
  o.menu_off = [](CmdSlot *) { Rec("menu off"); };
  o.not_record = [](uint8_t a) { Rec("not record " + std::to_string(a)); };
  o.sleep_ms = [](uint32_t ms) { Rec("sleep " + std::to_string(ms)); };
  o.chip_reset = [](int on) { Rec("chip reset " + std::to_string(on)); };
  o.chip_mode = [](int m) { Rec("chip mode " + std::to_string(m)); };
  o.osd_cmd = [](CmdSlot *, uint8_t a) {
    Rec("osd 9/" + std::to_string(a));
    return 1;
  };
  o.pt_cmd = [](CmdSlot *s, uint16_t code) {
    Rec("pt " + std::to_string(code) + "/" + std::to_string(s->cmd.param[0]));
    return 1;
  };
  o.lens_cmd = [](CmdSlot *s, uint16_t code) {
    // Rec takes g_mutex itself, so the event is recorded before locking here; locking first would
    // deadlock on the non-recursive mutex.
    Rec("lens " + std::to_string(code));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lens.push_back(*s);
    g_lens.back().cmd.link_cmd = code;
    return 1;
  };
  o.streams = [](uint8_t w) { Rec("streams " + std::to_string(w)); };
  o.isp_no_ack = [](void *req, uint16_t code) {
    Rec("isp " + std::to_string(code) + " byte3 " + std::to_string(static_cast<uint8_t *>(req)[3]));
    return 1;
  };
  o.isp_with_ack = [](void *, void *req, uint16_t code) {
    const uint8_t *r = static_cast<uint8_t *>(req);
    uint32_t v;
    // memcpy reads the 32-bit value at offset 8 without assuming the request is aligned.
    memcpy(&v, r + 8, 4);
    Rec("isp+ack " + std::to_string(code) + " value " + std::to_string(v) + " b3 " +
        std::to_string(r[3]) + " b4 " + std::to_string(r[4]));
    return 1;
  };
  o.load_preset0 = [] {
    Rec("preset 0");
    pOrvane_LastMemroy->zoom_pos = g_preset_zoom;
    pOrvane_LastMemroy->focus_pos = g_preset_focus;
    return 1;
  };
  o.tracking = [](uint8_t v) { Rec("tracking " + std::to_string(v)); };
  o.tracking_on = [] { return g_tracking_on; };
  o.ip_stream_running = [] { return g_ip_stream; };
  o.mode_file = mode_file;
  return o;
}

class PowerFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Order matters: the records are zeroed and attached first. The per-process name (pid 4321
    // gives "/tmp/power_test_4321") keeps parallel test processes apart. The unlink makes each
    // test start without the file, and the ops are installed before the recorders are cleared.
    ASSERT_TRUE(ZeroedRecords(&si_, &lm_));
    snprintf(file_, sizeof file_, "/tmp/power_test_%d", static_cast<int>(getpid()));
    unlink(file_);
    const PowerOps ops = RecordingOps(file_);
    Power_SetOps(&ops);
    g_events.clear();
    g_lens.clear();
    g_tracking_on = 3;
    g_ip_stream = 0;
  }
  void TearDown() override {
    Power_SetOps(nullptr);
    unlink(file_);
  }
  bool FileThere() const { return access(file_, F_OK) == 0; }
  // Returns a copy taken under the lock, so the caller compares a snapshot even while a sequence
  // may still be appending.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
  }

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  char file_[64] = {};
};

}  // namespace power_test
