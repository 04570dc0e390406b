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
