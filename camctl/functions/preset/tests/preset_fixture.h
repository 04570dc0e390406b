// The preset library against its own segments, a temporary settings root and a recording
// port: every handler the recall runs, image-processor command, pan/tilt code and zoom-control
// request is noted in order.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "handlers.h"
#include "image/image.h"
#include "preset/preset.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "settings/settings_test_hooks.h"
#include "slot_access.h"
#include "sysinfo_access.h"

using Bytes = std::vector<uint8_t>;

// One thing the recall did: "call", "isp", "pt", "zoom", "wait".
struct Step {
  // Fields that a kind of step does not use stay zero or empty.
  std::string what;
  uintptr_t handler;  // call: the handler
  uint32_t code;      // isp/pt: the code; zoom: the mode
  Bytes params;       // call/pt: parameter bytes 0..8; zoom: target, speed, focus as 3 words
};

// The port callbacks are plain function pointers with no context argument, so they reach the log
// and the test controls through static members.
class PresetFixture : public testing::Test {
 public:
  // Guards steps_, because callbacks append to it from task threads.
  static std::mutex mutex_;
  static std::vector<Step> steps_;
  static CmdSlot *cancel_on_wait_;  // the wait cancels this slot (a cancel mid-move)
  // Advanced by 50 on each Now call; it is reset to 0 for each test.
  static uint64_t clock_ms_;

 protected:
  void SetUp() override {
    // LiveCamera hands back the live records, and both the live record and the default are reset
    // to the factory block so that each test starts alike.
    ASSERT_TRUE(LiveCamera(&si_, &lm_));
    *lm_ = kLastMemFactoryDefault;
    LastMemroy_Default = kLastMemFactoryDefault;
    char tmpl[] = "/tmp/preset_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, giving each test its own root.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char *d : {"/setting_A", "/setting_A/Preset", "/setting_B", "/setting_B/Preset"}) {
      mkdir((root_ + d).c_str(), 0755);
    }
    Settings_SetRootForTest(root_.c_str());
    Settings_ResetProcessStateForTest();
    // The port is static, so the pointer handed over stays valid after SetUp returns.
    static const PresetPort port = {RecIsp, RecPt, RecZoom, RecWait, RecCall, Now, Sleep};
    Preset_SetPort(&port);
    gFreeze_onoff = 3;
    SetRecallInterrupt(0);
    cancel_on_wait_ = nullptr;
    clock_ms_ = 0;
    steps_.clear();
  }
  void TearDown() override {
    // The port and the root override are removed before the directory is deleted; the error_code
    // overload keeps a failed removal from throwing.
    Preset_SetPort(nullptr);
    Settings_SetRootForTest(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static CmdSlot Slot(const Bytes &params, uint8_t source = SRC_VISCA_IP) {
    CmdSlot slot;
    // Zeroing the slot first means that parameter bytes not given by the caller read as 0.
    memset(&slot, 0, sizeof slot);
    slot.cmd.source = source;
    slot.cmd.kind = KIND_COMMAND;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    memcpy(slot.cmd.param, params.data(), params.size());
    return slot;
  }
  // Acceptance on the main thread: the acknowledgement state.
  static uint8_t Accept(void (*h)(CmdSlot *), const Bytes &params, uint8_t source = SRC_VISCA_IP,
                        uint8_t ir_socket = 0) {
    CmdSlot slot = Slot(params, source);
    slot.cmd.ir_socket = ir_socket;
    h(&slot);
    return slot.cmd.ack_state;
  }
  // Acceptance, then the execution on another thread (a socket task). The state.
  static uint8_t Run(void (*h)(CmdSlot *), const Bytes &params) {
    CmdSlot slot = Slot(params);
    h(&slot);
    // A refused command is not executed; otherwise the same handler is called again on a new
    // thread, and the state it leaves is returned.
    if (slot.cmd.ack_state != ACK_STATE_ACCEPT) return slot.cmd.ack_state;
    std::thread task([&] { h(&slot); });
    task.join();
    return slot.cmd.ack_state;
  }
  // PresetRecall on a socket-task thread.
  static int Recall(CmdSlot *slot, int n) {
    // -1 stands only until the task assigns the result; join makes that write visible here.
    int result = -1;
    std::thread task([&] { result = PresetRecall(slot, n); });
    task.join();
    return result;
  }

  std::string Host(const std::string &camera_path) const { return root_ + camera_path; }
  Bytes ReadHost(const std::string &camera_path) const {
    std::ifstream f(Host(camera_path), std::ios::binary);
    // A missing file opens in a failed state and yields an empty Bytes, which the tests use to
    // mean no file.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void WriteHost(const std::string &camera_path, const Bytes &b) const {
    // trunc replaces any earlier content entirely.
    std::ofstream f(Host(camera_path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static std::vector<Step> Steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is returned under the lock, so callers never read the log while a callback appends to
    // it.
    return steps_;
  }

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  std::string root_;

 private:
  static void Note(Step s) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(s));
  }
  static int RecIsp(void *, uint16_t code) {
    Note({"isp", 0, code, {}});
    return 1;
  }
  static int RecPt(CmdSlot *slot, uint16_t code) {
    // The first 9 parameter bytes of the slot are copied, as for call steps.
    Note({"pt", 0, code, Bytes(slot->cmd.param, slot->cmd.param + 9)});
    return 1;
  }
  static int RecZoom(CmdSlot *, uint32_t target, uint32_t speed, uint32_t focus, uint32_t mode) {
    // Five bytes are recorded: target high and low, the low byte of speed, then focus high and
    // low. For example, target 0x1234, speed 7 and focus 0x0500 give {0x12, 0x34, 7, 0x05, 0x00};
    // higher bits are dropped.
    Note({"zoom",
          0,
          mode,
          {static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target),
           static_cast<uint8_t>(speed), static_cast<uint8_t>(focus >> 8),
           static_cast<uint8_t>(focus)}});
    return 1;
  }
  static int RecWait(CmdSlot *, uint32_t) {
    Note({"wait", 0, 0, {}});
    // When a test sets cancel_on_wait_, every wait raises SLOT_CANCEL on that slot, as if a cancel
    // arrived mid-move.
    if (cancel_on_wait_ != nullptr) SlotSet(cancel_on_wait_, SLOT_CANCEL, 1);
    return 1;
  }
  static void RecCall(void (*h)(CmdSlot *), CmdSlot *slot) {
    Note({"call", reinterpret_cast<uintptr_t>(h), 0, Bytes(slot->cmd.param, slot->cmd.param + 9)});
  }
  // Time moves only when the code reads it, in steps of 50: the third call returns 150.
  static uint64_t Now() { return clock_ms_ += 50; }
  // Sleep returns at once, so timed waits cost no real time.
  static void Sleep(uint32_t) {}
};

// Converts a handler to the integer form stored in Step.handler, so the two can be compared.
inline uintptr_t H(void (*h)(CmdSlot *)) {
  return reinterpret_cast<uintptr_t>(h);
}

// The complement of the byte sum, kept to 8 bits: {1, 2} sums to 3, and ~3 gives 0xFC.
inline uint8_t Sum(const uint8_t *d, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += d[i];
  return static_cast<uint8_t>(~s);
}
