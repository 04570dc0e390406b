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
  o.programs = {"camctl"};
  // The camera module, its bridge and the image processor, but no motion controller: the
  // pan/tilt process never gets ready. (Without a camera module camctl would not wait for the
  // pan/tilt process at all.)
  o.devsim = {
      "@BUILD@/sim/devsim/devsim --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom "
      "--spi 0=cammod --serial /tmp/cammod_serial.sock"};
  o.wait_files = {"/tmp/devsim.sock"};
  o.peers = {"@BUILD@/sim/peersim/cmbridge/cmbridge_sim --mode-file @RUN@/cmbridge.mode",
             "@BUILD@/sim/peersim/isp/isp_sim --mode-file @RUN@/isp.mode"};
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
