// A ptz_motiond process with the tmc5041 model behind it and the test playing camctl: private
// /tmp, GPIO tree and flash; the shared records and the pan/tilt queue in the test's own IPC
// namespace.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/system_info.h"

namespace ptz_test {

constexpr uint32_t kReadyBoundMs = 45000;  // a homing run gives up after 30 s
constexpr uint32_t kMoveBoundMs = 20000;
constexpr uint32_t kExitBoundMs = 10000;
constexpr double kSpeedup = 20.0;

struct AxisState {
  int32_t pos;   // counter, logical
  int32_t phys;  // shaft
  int32_t xtarget;
  uint32_t vmax;
  bool moving;
  bool flag;
};

class PtzPeer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // devsim control command on the model ("axis pan", "place tilt 100", ...).
  std::string Model(const std::string &command);
  AxisState Axis(const char *name);
  void StartPtz();
  // SIGINT and the exit status (-1 when it did not end in time).
  int StopPtz();
  bool WaitReady();
  // Serves commands: system ready, outside ready, power on.
  void Serve();
  void Send(uint16_t code, const std::vector<uint8_t> &params, uint16_t tag = 0,
            uint8_t source = SRC_VISCA_IP, uint8_t kind = KIND_COMMAND);
  bool WaitAck(uint16_t tag, uint32_t ms, FuncAckMsg *ack = nullptr);
  bool AnyAck(uint32_t ms);
  std::string Inquiry(uint16_t inq, const std::vector<uint8_t> &params = {});
  bool WaitRest(uint32_t ms);
  uint8_t ErrorCount(int code);
  std::string Log();

  SystemInfoRecord *si_ = nullptr;
  LastMemRecord *lm_ = nullptr;
  pid_t devsim_ = -1;
  pid_t ptz_ = -1;
  std::string log_;
};

// Four nibbles of a 16-bit value, most significant first.
std::vector<uint8_t> Nib16(int16_t v);

}  // namespace ptz_test
