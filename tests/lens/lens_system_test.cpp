// Zoom and focus over VISCA over IP against the whole simulated camera: visca_netd and camctl,
// the image-processor and camera-module bridge stand-ins, and the camera-module model in devsim
// whose lens moves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lens_sandbox.h"

using namespace netd_test;

namespace {

using namespace lens_test;

TEST_F(LensSandboxTest, DirectZoomLandsOnTheTeleEndAndReadsBack) {
  EXPECT_TRUE(sb_.WaitForLog("camctl", "CM Ready", 1000)) << sb_.ReadLog("camctl");
  Send(kCommand, "81 01 04 47 07 0A 0C 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  const std::string done = Next(kMoveMs);
  EXPECT_EQ(done, "90 51 FF") << sb_.ReadLog("camctl");
  // The completion came only once the lens stood on the target.
  EXPECT_EQ(ModelValue("zoom"), 0x7AC0) << Model("state") << DebugLog();
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "request 56 target=31424 speed=5", 1000))
      << sb_.ReadLog("isp_sim");
  EXPECT_NE(sb_.ReadLog("isp_sim").find("mode=4"), std::string::npos);
  EXPECT_EQ(Inquire("81 09 04 47 FF"), "90 50 07 0A 0C 00 FF");
  // One past the tele end is refused and asks the image processor nothing.
  const size_t requests = sb_.ReadLog("isp_sim").size();
  Send(kCommand, "81 01 04 47 07 0A 0C 01 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
  EXPECT_EQ(sb_.ReadLog("isp_sim").find("request 56", requests), std::string::npos);
}

TEST_F(LensSandboxTest, ZoomStopEndsTheMoveInTheNextFrame) {
  Send(kCommand, "81 01 04 07 27 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  ASSERT_TRUE(WaitTxByte(464, 7)) << LastTx();
  Send(kCommand, "81 01 04 07 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  ASSERT_TRUE(WaitTxByte(464, 0xFF));
  const long at = ModelValue("zoom");
  EXPECT_GT(at, 0);
  EXPECT_LT(at, 0x7AC0);
  usleep(200000);
  EXPECT_EQ(ModelValue("zoom"), at);  // at rest
}

TEST_F(LensSandboxTest, ManualFocusMovesAndAutoFocusRefuses) {
  Send(kCommand, "81 01 04 38 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_EQ(ModelValue("focus_mode"), 3);
  EXPECT_NE(Model("serial-log").find("8101043803FF"), std::string::npos);
  EXPECT_EQ(Inquire("81 09 04 38 FF"), "90 50 03 FF");
  // Near: toward the lens maximum at the standard speed.
  Send(kCommand, "81 01 04 08 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_TRUE(WaitTxByte(465, 3));
  EXPECT_EQ(TxByte(469) | TxByte(470) << 8, 0x3000);
  // Far: toward 0.
  Send(kCommand, "81 01 04 08 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  EXPECT_TRUE(WaitTxByte(470, 0));
  EXPECT_EQ(TxByte(465), 3);
  EXPECT_EQ(TxByte(469), 0);
  // The focus inquiry answers the model's position once the lens has come to rest at 0.
  bool at_zero = false;
  for (int i = 0; i < kMoveMs / 50 && !at_zero; ++i) {
    at_zero = ModelValue("focus") == 0;
    usleep(50000);
  }
  EXPECT_TRUE(at_zero) << Model("state");
  EXPECT_EQ(Inquire("81 09 04 48 FF"), "90 50 00 00 00 00 FF");
  // Back in auto focus, a manual focus move is refused.
  Send(kCommand, "81 01 04 38 02 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  Send(kCommand, "81 01 04 08 03 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
}

}  // namespace

namespace {

using namespace lens_test;

constexpr int kZoomOffsetAt = 41;  // position-calibration frame: zoom offset

std::string DevsimCtl(camsim::Sandbox &sb, const std::string &command) {
  std::string answer;
  Devsim_Control(sb.HostPath("/tmp/devsim.sock"), command, &answer);
  return answer;
}

TEST_F(LensSandboxTest, LensCalibrationStagesCommitsAndReloadsIntoTheModule) {
  // Zoom offset -5: stage (6), commit (7), reload (8); each also reaches the module (row 30).
  const char *steps[] = {"81 01 19 00 06 00 00 00 01 00 05 00 00 00 00 FF",
                         "81 01 19 00 07 00 00 00 00 00 00 00 00 00 00 FF",
                         "81 01 19 00 08 00 00 00 00 00 00 00 00 00 00 FF"};
  for (const char *step : steps) {
    Send(kCommand, step);
    EXPECT_EQ(Next(), "90 41 FF") << step;
    EXPECT_EQ(Next(), "90 51 FF") << step;
  }
  // Item 5 in the EEPROM: the value and its checksum byte.
  EXPECT_EQ(DevsimCtl(sb_, "eeprom-read 64 2"), "ok FB05");
  // The reload sent the position-calibration frame (type 3) with the new offset.
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    const std::string frame = Model("last-cal 3");  // "ok HEX"
    sent = frame.size() > 3 + 2 * 42 && frame.substr(3, 2) == "03" &&
           frame.substr(3 + 2 * kZoomOffsetAt, 2) == "FB";
    usleep(20000);
  }
  EXPECT_TRUE(sent) << Model("last-cal 3");
  const std::string log = Model("serial-log");
  EXPECT_NE(log.find("810119000600000001000500000000FF"), std::string::npos) << log;
}

}  // namespace

namespace {

using namespace lens_test;

// Every module inquiry camctl forwards, answered from the camera-module model's state.
TEST_F(LensSandboxTest, ForwardedModuleInquiriesAnswerEndToEnd) {
  struct Case {
    const char *inquiry;
    const char *reply;
  };
  const Case cases[] = {
      {"81 09 04 01 FF", "90 50 03 FF"},                    // 2
      {"81 09 04 51 FF", "90 50 03 FF"},                    // 3
      {"81 09 04 21 FF", "90 50 00 00 00 00 FF"},           // 4
      {"81 09 04 38 06 FF", "90 50 02 FF"},                 // 7
      {"81 09 04 38 FF", "90 50 02 FF"},                    // 12: auto focus
      {"81 09 04 38 03 FF", "90 50 02 FF"},                 // 13
      {"81 09 7E 07 0C FF", "90 50 02 FF"},                 // 14
      {"81 09 04 48 FF", "90 50 01 02 00 00 FF"},           // 15: focus 0x1200
      {"81 09 04 28 FF", "90 50 01 00 00 00 FF"},           // 16
      {"81 09 04 58 FF", "90 50 01 FF"},                    // 75
      {"81 09 04 5C FF", "90 50 01 FF"},                    // 77
      {"81 09 7E 07 00 FF", "90 50 01 FF"},                 // 78: asks the module row 77
      {"81 09 1C 00 FF", "90 50 00 00 FF"},                 // 225
      {"81 09 1C 01 FF", "90 50 00 00 FF"},                 // 226
      {"81 09 19 00 00 00 00 FF", "90 50 00 00 00 00 FF"},  // 254
      {"81 09 1B 00 00 00 00 FF", "90 50 00 00 00 00 FF"},  // 256
  };
  // The lens initialisation after the boot drives the focus to its start position (0x1200 =
  // 4608): ask once the model says it is there.
  std::string state;
  for (int i = 0; i < kMoveMs / 50; ++i) {
    state = Model("state");
    if (state.find(" focus=4608 ") != std::string::npos) break;
    usleep(50000);
  }
  ASSERT_NE(state.find(" focus=4608 "), std::string::npos) << state;
  for (const Case &c : cases) EXPECT_EQ(Inquire(c.inquiry), c.reply) << c.inquiry;
}

TEST_F(LensSandboxTest, ZoomAndFocusDirectLandTogether) {
  // Zoom 0x2000 and focus 0x0800 at speed 7.
  Send(kCommand, "81 01 04 47 02 00 00 00 00 08 00 00 07 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
  EXPECT_EQ(ModelValue("zoom"), 0x2000) << Model("state");
  EXPECT_EQ(ModelValue("focus"), 0x0800) << Model("state");
  EXPECT_TRUE(sb_.WaitForLog("isp_sim", "target=8192 speed=135 focus=2048 mode=4", 1000))
      << sb_.ReadLog("isp_sim");
  // Past the focus maximum: refused.
  Send(kCommand, "81 01 04 47 02 00 00 00 03 00 00 01 07 FF");
  EXPECT_EQ(Next(), "90 61 41 FF");
}

TEST_F(LensSandboxTest, ImageProcessorSilenceFailsTheZoomAfterItsBound) {
  WriteFile("isp.mode", "withhold");
  Send(kCommand, "81 01 04 47 02 00 00 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  const std::string done = Next(kMoveMs);
  EXPECT_EQ(done, "90 61 41 FF");
  EXPECT_NE(sb_.ReadLog("camctl").find("image-processor request 56 not answered"),
            std::string::npos);
  // Answers again: the next zoom works, the late state does not confuse it.
  WriteFile("isp.mode", "normal");
  Send(kCommand, "81 01 04 47 01 00 00 00 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
  EXPECT_EQ(ModelValue("zoom"), 0x1000);
}

}  // namespace

namespace {

using namespace lens_test;

TEST_F(LensSandboxTest, FocusDirectAndZoomMailboxWithoutWaiting) {
  Send(kCommand, "81 01 04 38 03 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  // Focus to 0x0ABC directly; the completion waits for the lens.
  Send(kCommand, "81 01 04 48 00 0A 0B 0C FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(kMoveMs), "90 51 FF");
  EXPECT_EQ(ModelValue("focus"), 0x0ABC) << Model("state");
  EXPECT_EQ(Inquire("81 09 04 48 FF"), "90 50 00 0A 0B 0C FF");
  // Zoom to 0x3000 at speed 7 through the mailbox: completed at once, the lens follows.
  Send(kCommand, "81 01 04 47 01 03 00 00 00 07 FF");
  EXPECT_EQ(Next(), "90 41 FF");
  EXPECT_EQ(Next(), "90 51 FF");
  bool landed = false;
  for (int i = 0; i < kMoveMs / 50 && !landed; ++i) {
    landed = ModelValue("zoom") == 0x3000;
    usleep(50000);
  }
  EXPECT_TRUE(landed) << Model("state");
  EXPECT_EQ(Inquire("81 09 04 47 FF"), "90 50 03 00 00 00 FF");
}

}  // namespace
