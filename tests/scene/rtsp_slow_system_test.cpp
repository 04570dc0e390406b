// A killed RTSP server comes back through the camera's stream monitor (its minute) and plays.
#include "rtsp_camera.h"

namespace {

using namespace rtsp_test;

constexpr int kRelaunchMs = 65000;  // the stream monitor relaunches dead programs every minute

TEST_F(RtspCameraTest, SlowKilledServerIsRelaunchedAndPlaysAgain) {
  ASSERT_TRUE(WaitStreamsSettled()) << sb_.ReadLog("camctl");
  const size_t starts = sb_.StandinCalls("rtsp_h264_main").size();
  ASSERT_EQ(WaitProbe(Url("/main"), "codec_name=h264|width=1280|height=720"),
            "codec_name=h264|width=1280|height=720");
  ASSERT_EQ(sb_.Run({"killall", "-9", "rtsp_h264_main"}).status, 0);
  for (int i = 0; i < 100 && Running("rtsp_h264_main"); ++i) usleep(50000);
  ASSERT_FALSE(Running("rtsp_h264_main"));
  for (int i = 0; i < kRelaunchMs / 200 && sb_.StandinCalls("rtsp_h264_main").size() <= starts;
       ++i) {
    usleep(200000);
  }
  ASSERT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), starts + 1) << sb_.ReadLog("camctl");
  EXPECT_EQ(WaitProbe(Url("/main"), "codec_name=h264|width=1280|height=720"),
            "codec_name=h264|width=1280|height=720");
}

}  // namespace
