// The stream monitor against real budgets: a dead program comes back within a minute, one that
// ignores SIGINT is killed after 10 s, and nothing comes back after stop-all.
#include "stream_camera.h"

namespace {

using namespace stream_test;

TEST_F(StreamCameraTest, SlowDeadProgramComesBackAndAHungOneIsKilled) {
  constexpr int kRelaunchMs = 65000;
  EXPECT_EQ(Command("81 01 7C 0F 02 FF"), "90 41 FF / 90 51 FF");
  ASSERT_EQ(sb_.Run({"killall", "-9", "rtsp_h264_sub1"}).status, 0);
  for (int i = 0; i < 100 && Running("rtsp_h264_sub1"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(Running("rtsp_h264_sub1"));
  for (int i = 0; i < kRelaunchMs / 200 && sb_.StandinCalls("rtsp_h264_sub1").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_sub1").size(), 2u);
  EXPECT_TRUE(Running("rtsp_h264_sub1"));
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), 1u);  // the living ones are left alone

  // A program that ignores SIGINT is killed after 10 s; stop-all still ends everything.
  WriteInside("/tmp/standins/rtsp_h264_pano.ignore-sigint", "");
  ASSERT_EQ(sb_.Run({"killall", "-9", "rtsp_h264_pano"}).status, 0);
  for (int i = 0; i < kRelaunchMs / 200 && sb_.StandinCalls("rtsp_h264_pano").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(Running("rtsp_h264_pano"));
  const auto stop = std::chrono::steady_clock::now();
  EXPECT_EQ(Command("81 01 7C 0F 03 FF"), "90 41 FF / 90 51 FF");
  const auto took = std::chrono::steady_clock::now() - stop;
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(20));
  for (const char *p : kPrograms) EXPECT_FALSE(Running(p)) << p;
  // Nothing comes back while streaming is meant to be off (the monitor's minute passes).
  for (int i = 0; i < kRelaunchMs / 500; ++i) {
    ASSERT_FALSE(Running("rtsp_h264_main")) << "relaunched after stop-all";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace
