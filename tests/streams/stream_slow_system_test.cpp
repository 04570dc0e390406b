// The stream monitor against real budgets: a dead program comes back within a minute, one that
// ignores SIGINT is killed after 10 s, and nothing comes back after stop-all.
#include "runtime/shm.h"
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

// Audio on/off takes the camera-mode semaphore "/Mode_change" before it touches anything: held
// by another process past its 10 s bound, the command fails and the streams keep running.
TEST_F(StreamCameraTest, SlowAudioSwitchWithTheModeSemaphoreHeldLeavesTheStreams) {
  EXPECT_EQ(Command("81 01 7C 0F 02 FF"), "90 41 FF / 90 51 FF");
  ASSERT_TRUE(Running("rtsp_h264_main"));
  std::vector<uint8_t> before;
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, 300, 1, &before));
  ASSERT_EQ(sb_.RunShell(std::string("nohup ") + STARTUP_PROBE +
                         " hold-sem /Mode_change /tmp/mode_held /tmp/mode_release"
                         " >/dev/null 2>&1 &")
                .status,
            0);
  for (int i = 0; i < 100 && access(sb_.HostPath("/tmp/mode_held").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(access(sb_.HostPath("/tmp/mode_held").c_str(), F_OK), 0);
  const std::string to = before[0] == 2 ? "03" : "02";
  EXPECT_EQ(Command(("81 01 04 68 " + to + " FF").c_str()), "90 41 FF / 90 61 41 FF");
  EXPECT_TRUE(Running("rtsp_h264_main"));
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), 1u);
  std::vector<uint8_t> after;
  ASSERT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, 300, 1, &after));
  EXPECT_EQ(after, before);
  EXPECT_NE(sb_.ReadLog("camctl").find("IPC sempahotre Lock fail"), std::string::npos);
  WriteInside("/tmp/mode_release", "");
}

}  // namespace
