// The camera's RTSP servers played from its LAN: the main stream is H.264 at the main stream's
// resolution, a player sets the main stream's bit of the stream state while it plays and clears
// it when it goes, a forced I-frame reaches its encoder, the server stays for the next player,
// a new session takes the resolution the last memory holds then, and a resolution set over VISCA
// restarts the server at the new size.
#include <thread>

#include "rtsp_camera.h"
#include "runtime/last_mem.h"

namespace {

using namespace rtsp_test;

constexpr int kPlayS = 4;  // seconds one ffmpeg player plays

TEST_F(RtspCameraTest, MainStreamPlaysAtItsResolutionAndOutlivesItsPlayers) {
  ASSERT_TRUE(WaitStreamsSettled()) << sb_.ReadLog("camctl");
  const size_t starts = sb_.StandinCalls("rtsp_h264_main").size();
  EXPECT_EQ(WaitProbe(Url("/main"), "codec_name=h264|width=1280|height=720"),
            "codec_name=h264|width=1280|height=720")
      << sb_.ReadLog("camctl");
  EXPECT_EQ(Probe(Url("/sub1", 8556)), "codec_name=h264|width=640|height=360");

  // A player: bit 0 while it plays, cleared when it has gone; the server keeps running.
  ASSERT_TRUE(WaitStreamState(1, false, kServeMs)) << StreamState();
  camsim::RunResult played;
  std::thread player([&] {
    played = sb_.RunOnLan({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", Url("/main"),
                           "-t", std::to_string(kPlayS), "-f", "null", "-"},
                          kServeMs);
  });
  EXPECT_TRUE(WaitStreamState(1, true, kServeMs)) << StreamState();
  EXPECT_EQ(StreamState() & 2, 0);  // the other streams' bit
  // A forced I-frame reaches the encoder of the playing stream.
  const size_t mark = sb_.LogSize("rtsp_h264_main");
  EXPECT_EQ(Command(1, "81 01 CA 07 FF"), "90 41 FF / 90 51 FF");
  EXPECT_TRUE(sb_.WaitForLog("rtsp_h264_main", "rtsp_sim: I-frame request", kServeMs, mark))
      << sb_.ReadLog("rtsp_h264_main");
  player.join();
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_TRUE(WaitStreamState(1, false, kServeMs)) << StreamState();
  EXPECT_TRUE(Running("rtsp_h264_main"));

  // The next session of the same server takes the main resolution the last memory holds now.
  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_LAST_MEMORY, offsetof(LastMemRecord, main_resolution), {5}));
  EXPECT_EQ(WaitProbe(Url("/main"), "codec_name=h264|width=640|height=360"),
            "codec_name=h264|width=640|height=360");
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), starts);  // the same server

  // Over VISCA a new main resolution restarts the server, which then serves the new size.
  EXPECT_EQ(Command(2, "81 01 7C 22 04 FF"), "90 41 FF / 90 51 FF");
  for (int waited = 0; waited < kServeMs && sb_.StandinCalls("rtsp_h264_main").size() == starts;
       waited += 100) {
    usleep(100000);
  }
  EXPECT_EQ(sb_.StandinCalls("rtsp_h264_main").size(), starts + 1);
  EXPECT_EQ(WaitProbe(Url("/main"), "codec_name=h264|width=1280|height=720"),
            "codec_name=h264|width=1280|height=720");
}

}  // namespace
