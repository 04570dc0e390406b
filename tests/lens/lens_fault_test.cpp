// The camera-module link when its peers misbehave: a silent bridge at boot and for an inquiry, a
// lens command cancelled in the module's second buffer, the lock-out of a zoom stop during a
// direct zoom, a module that becomes unavailable, module error reports and a full FreeD queue.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lens_sandbox.h"

namespace {

using namespace lens_test;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(LensSandboxTest, SilentModuleInquiryCostsOneSecondAndNothingAfterIt) {
  WriteFile("cmbridge.mode", "silent");
  const auto t = Clock::now();
  const std::string reply = Inquire("81 09 04 48 FF");
  const long took = MsSince(t);
  EXPECT_NE(reply, "no reply");
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 3000);
  WriteFile("cmbridge.mode", "normal");
  const auto t2 = Clock::now();
  Send(kCommand, "81 01 04 47 00 00 00 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_LT(MsSince(t2), 500);
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
}

TEST_F(LensSandboxTest, CancelOfALensCommandInModuleBufferTwo) {
  Send(kCommand, "81 01 04 38 03 FF");  // manual focus, for the focus step below
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  ASSERT_EQ(Model("hold 1"), "ok");
  Send(kCommand, "81 01 04 07 04 FF");  // zoom lens step: module buffer 1
  EXPECT_EQ(Next(), "90 41 FF");
  Send(kCommand, "81 01 04 08 04 FF");  // focus lens step: module buffer 2
  EXPECT_EQ(Next(), "90 42 FF") << sb_.ReadLog("camctl");
  bool both = false;
  for (int i = 0; i < 100 && !both; ++i) {
    const std::string log = Model("serial-log");
    both = log.find("8101040704FF") != std::string::npos &&
           log.find("8101040804FF") != std::string::npos;
    usleep(20000);
  }
  ASSERT_TRUE(both) << Model("serial-log");
  Send(kCommand, "81 22 FF");
  EXPECT_EQ(Next(), "90 62 04 FF");
  bool cancelled = false;
  for (int i = 0; i < 100 && !cancelled; ++i) {
    cancelled = Model("serial-log").find("8122FF") != std::string::npos;
    usleep(20000);
  }
  EXPECT_TRUE(cancelled) << Model("serial-log");
  ASSERT_EQ(Model("hold 0"), "ok");
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
  EXPECT_EQ(Next(500), "no reply");  // nothing more for the cancelled command
}

TEST_F(LensSandboxTest, StopDuringADirectZoomIsLockedOutRetargetAndCancelAreNot) {
  Send(kCommand, "81 01 04 47 07 0A 0C 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  Send(kCommand, "81 01 04 07 00 FF");  // stop: locked out by the running direct zoom
  EXPECT_EQ(Next(), "90 62 41 FF");
  Send(kCommand, "81 01 04 47 01 00 00 00 FF");  // a new target
  EXPECT_EQ(Next(), "90 42 FF");
  std::string r1 = Next(kMoveMs), r2 = Next(kMoveMs);
  EXPECT_TRUE((r1 == "90 51 FF" && r2 == "90 52 FF") || (r1 == "90 52 FF" && r2 == "90 51 FF"))
      << r1 << " / " << r2;
  EXPECT_EQ(ModelValue("zoom"), 0x1000) << Model("state");
  // A cancel ends the wait and the zoom request.
  Send(kCommand, "81 01 04 47 07 0A 0C 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  usleep(300000);
  Send(kCommand, "81 21 FF");
  EXPECT_EQ(Next(), "90 61 04 FF");
  EXPECT_EQ(SiByte(kSiZoomSpeed), 255);
  ASSERT_TRUE(WaitTxByte(464, 0xFF));
  usleep(100000);  // the frame that carried the stop has reached the model
  const long at = ModelValue("zoom");
  usleep(300000);
  EXPECT_EQ(ModelValue("zoom"), at);
  EXPECT_LT(at, 0x7AC0);
}

TEST_F(LensSandboxTest, UnavailableModuleGetsNoFramesAndLensWaitsEndAtOnce) {
  SetSi(kSiModuleBusy, 1);
  usleep(100000);
  const long frames = Frames();
  const auto t = Clock::now();
  Send(kCommand, "81 01 04 47 04 00 00 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_LT(MsSince(t), 1500);
  EXPECT_EQ(Frames(), frames);
  EXPECT_EQ(ModelValue("zoom"), 0);
}

TEST_F(LensSandboxTest, ModuleErrorReportAndFullFreedQueue) {
  const int before = SiByte(kSiErrSession + 6);
  ASSERT_EQ(Model("inject 0101000000000000000000000000000000"), "ok");
  bool counted = false;
  for (int i = 0; i < 100 && !counted; ++i) {
    counted = SiByte(kSiErrSession + 6) == before + 1;
    usleep(20000);
  }
  EXPECT_TRUE(counted);
  // FreeD output on with nobody reading its queue: the records are dropped, the lens still runs.
  SetSi(38, 2);
  usleep(2000000);  // the queue fills (one record per frame)
  Send(kCommand, "81 01 04 47 02 00 00 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
  EXPECT_EQ(ModelValue("zoom"), 0x2000);
}

// A bridge that never answers: the start-up gives up on the module after its 20 inquiries.
class SilentBridgeBootTest : public LensSandboxTest {
 protected:
  void SetUp() override { Boot("silent"); }
};

TEST_F(SilentBridgeBootTest, ModuleMarkedUnavailableAndBootCompletes) {
  EXPECT_NE(sb_.ReadLog("camctl").find("camera module did not answer"), std::string::npos);
  EXPECT_EQ(SiByte(kSiModuleBusy), 1);
  EXPECT_EQ(SiByte(kSiErrSession + 3), 1);
  const long frames = Frames();
  usleep(300000);
  EXPECT_EQ(Frames(), frames);  // calibration frame only, no 3A exchange
}

}  // namespace
