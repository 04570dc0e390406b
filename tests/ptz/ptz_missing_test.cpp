// A camera whose pan/tilt process never becomes ready (no motion controller on the board): camctl
// waits out its bound, records error code 4 and still becomes ready.
#include <gtest/gtest.h>

#include <vector>

#include "camera_sandbox.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"

namespace {

constexpr int kLateBootMs = 60000;
constexpr int kReadinessBoundMs = 30000;

TEST(PtzMissing, ReadyAfterTheBoundWithErrorCode4) {
  camsim::Sandbox sb;
  camsim::SandboxOptions o;
  o.programs = {"camctl"};  // no device models: ptz_motiond cannot open its SPI bus
  o.start_timeout_ms = kLateBootMs;
  std::string err;
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", "start-up step 16: ", kLateBootMs)) << sb.ReadLog("camctl");
  EXPECT_FALSE(sb.WaitForLog("camctl", "Function_table system", kReadinessBoundMs - 5000));
  ASSERT_TRUE(sb.WaitForLog("camctl", "Function_table system", kLateBootMs))
      << sb.ReadLog("camctl");
  EXPECT_NE(sb.ReadLog("camctl").find("pan/tilt process not ready"), std::string::npos);
  std::vector<uint8_t> session;
  ASSERT_TRUE(
      sb.ShmRead(SHMKEY_SYSTEM, offsetof(SystemInfoRecord, err_session) + 4, 1, &session, &err))
      << err;
  EXPECT_EQ(session[0], 1);
}

}  // namespace
