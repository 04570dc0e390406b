// Encoder parameters, the maintenance code, the overlay texts and the audio settings of a camera
// in a sandbox, driven over VISCA: the image-processor stand-in's record of commands 47, 51..53
// and 128..255 and of menu operations, the stream programs restarted (or not), the last memory
// and the SDI audio line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/shm.h"
#include "stream_camera.h"

namespace {

using namespace stream_test;

constexpr int kGpio2972AudioEn = 23;  // "2972_grp1_en"
constexpr int kLogWaitMs = 5000;

class EncoderAudioTest : public StreamCameraTest {
 protected:
  // Lines of isp_sim's log since mark that contain text.
  std::vector<std::string> IspLines(size_t mark, const std::string &text) {
    const std::string log = sb_.ReadLog("isp_sim");
    std::vector<std::string> out;
    std::istringstream in(mark < log.size() ? log.substr(mark) : "");
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) out.push_back(line.substr(line.find("isp_sim: ")));
    }
    return out;
  }
  // Commands of one channel since mark, as "ch2 52=5".
  std::vector<std::string> Commands(size_t mark, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &l : IspLines(mark, "isp_sim: " + prefix)) {
      out.push_back(l.substr(9, l.find(" [") - 9));
    }
    return out;
  }
  std::vector<uint8_t> Lm(size_t offset, size_t n) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(sb_.ShmRead(SHMKEY_LAST_MEMORY, offset, n, &b));
    return b;
  }
  std::string Gpio(int line) {
    return ReadAll(sb_.HostPath("/sys/class/gpio/gpio" + std::to_string(line) + "/value"));
  }
  size_t Calls(const char *program) { return sb_.StandinCalls(program).size(); }
  // Waits (bounded) until program has been started n times and runs.
  bool StartedTimes(const char *program, size_t n) {
    for (int i = 0; i < kRestartMs / 50; ++i) {
      if (Calls(program) >= n && Running(program)) return Calls(program) == n;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static constexpr const char *kDone = "90 41 FF / 90 51 FF";
};

TEST_F(EncoderAudioTest, EncoderParametersReachTheImageProcessorAndRestartTheirStream) {
  ASSERT_EQ(Command("81 01 7C 0F 02 FF"), kDone);
  ASSERT_TRUE(StartedTimes("rtsp_h264_main", 1));
  ASSERT_TRUE(StartedTimes("rtsp_h264_sub1", 1));

  // Bit rate 4000000: stored, one command 47 for the main stream, nothing restarted.
  size_t mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Lm(348, 4), (std::vector<uint8_t>{0xC0, 0xCF, 0x6A, 0x00}));  // 7000000
  EXPECT_EQ(Command("81 01 7C 24 00 00 03 0D 00 09 00 00 FF"), kDone);
  EXPECT_EQ(Lm(348, 4), (std::vector<uint8_t>{0x00, 0x09, 0x3D, 0x00}));
  EXPECT_EQ(IspLines(mark, "isp_sim: ch1 47="),
            std::vector<std::string>{"isp_sim: ch1 47=1 [2 1 1 0] b3=1"});
  // The same main resolution: nothing sent, nothing restarted.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 7C 22 04 FF"), kDone);
  EXPECT_TRUE(IspLines(mark, "ch1 47=").empty());
  EXPECT_EQ(Calls("rtsp_h264_main"), 1u);

  // A new main resolution: command 47, the main stream's programs restarted, the overlay sent.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 7C 22 05 FF"), kDone);
  EXPECT_EQ(Lm(346, 1)[0], 5);
  EXPECT_EQ(Commands(mark, "ch1 47="), std::vector<std::string>{"ch1 47=1"});
  EXPECT_TRUE(StartedTimes("rtsp_h264_main", 2));
  EXPECT_EQ(Calls("rtsp_h264_sub1"), 1u);
  EXPECT_EQ(IspLines(mark, "menu class 1 op 53").size(), 1u) << sb_.ReadLog("isp_sim");
  EXPECT_EQ(IspLines(mark, "menu class 1 op 56").size(), 1u);

  // Second stream: a resolution restarts nothing, a frame rate restarts it.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 7C 32 04 FF"), kDone);
  EXPECT_EQ(IspLines(mark, "isp_sim: ch1 47="),
            std::vector<std::string>{"isp_sim: ch1 47=2 [2 2 1 0] b3=1"});
  EXPECT_EQ(Command("81 01 7C 33 00 06 FF"), kDone);
  EXPECT_EQ(Lm(357, 1)[0], 6);
  EXPECT_TRUE(StartedTimes("rtsp_h264_sub1", 2));
  EXPECT_EQ(Calls("rtsp_h264_main"), 2u);
  EXPECT_EQ(Commands(mark, "ch1 47="), (std::vector<std::string>{"ch1 47=2", "ch1 47=2"}));

  // Maintenance code 128 goes through to the image processor with its two parameter words.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 7A 02 08 00 01 02 03 04 0F 00 00 01 FF"), kDone);
  EXPECT_EQ(IspLines(mark, "isp_sim: ch1 128="),
            std::vector<std::string>{"isp_sim: ch1 128=128 [0 128 4660 61441] b3=1"});
}

TEST_F(EncoderAudioTest, AudioSettingsReachTheImageProcessorTheSdiLineAndTheStreams) {
  WriteInside("/var/www/ini.json",
              R"({"enablempeg2ts":"1","mpeg2tsaddr":"198.18.0.7","mpeg2tsport":"5000"})");
  ASSERT_EQ(Command("81 01 7C 0F 02 FF"), kDone);
  ASSERT_TRUE(StartedTimes("rtsp_h264_main", 1));
  size_t mark = sb_.LogSize("isp_sim");
  // Mute, then a volume: the mute ends and the volume is sent.
  EXPECT_EQ(Command("81 01 04 69 02 FF"), kDone);
  EXPECT_EQ(Command("81 01 04 6E 05 FF"), kDone);
  EXPECT_EQ(Lm(302, 1)[0], 5);
  EXPECT_EQ(Lm(310, 1)[0], 3);
  EXPECT_EQ(Command("81 01 04 6E 0B FF"), "90 61 41 FF");
  // Muted twice: one command.
  EXPECT_EQ(Command("81 01 04 69 02 FF"), kDone);
  EXPECT_EQ(Command("81 01 04 69 02 FF"), kDone);
  EXPECT_EQ(Commands(mark, "ch2 52="),
            (std::vector<std::string>{"ch2 52=0", "ch2 52=5", "ch2 52=0"}));
  // The remote's picture-and-audio mute pressed twice: back to the volume, shown by the menu.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 04 75 10 FF"), kDone);
  EXPECT_EQ(Command("81 01 04 75 10 FF"), kDone);
  EXPECT_EQ(Commands(mark, "ch2 52="), (std::vector<std::string>{"ch2 52=0", "ch2 52=5"}));
  EXPECT_EQ(IspLines(mark, "menu class 1 op 52 args").size(), 2u);
  // Input type.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 04 6B 03 FF"), kDone);
  EXPECT_EQ(Commands(mark, "ch2 51="), std::vector<std::string>{"ch2 51=3"});
  EXPECT_EQ(Lm(299, 1)[0], 3);

  // Audio off: command 53 with 3, the SDI audio line low, the streams restarted without audio.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 04 68 03 FF"), kDone);
  EXPECT_EQ(Commands(mark, "ch2 53="), std::vector<std::string>{"ch2 53=3"});
  EXPECT_EQ(Gpio(kGpio2972AudioEn).substr(0, 1), "0");
  EXPECT_EQ(Lm(300, 1)[0], 3);
  EXPECT_TRUE(StartedTimes("rtsp_h264_main", 2));
  EXPECT_EQ(LastCall("rtsp_h264_main"), "-c 1 8557");
  EXPECT_EQ(LastCall("orvane_ts_h264_main"), "11 -i=198.18.0.7 -p=5000");
  // On: 53 with 2, the line high, the streams with their audio switch.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 04 68 02 FF"), kDone);
  EXPECT_EQ(Commands(mark, "ch2 53="), std::vector<std::string>{"ch2 53=2"});
  EXPECT_EQ(Gpio(kGpio2972AudioEn).substr(0, 1), "1");
  EXPECT_TRUE(StartedTimes("rtsp_h264_main", 3));
  EXPECT_EQ(LastCall("rtsp_h264_main"), "-c 1 -s 8557");
  EXPECT_EQ(LastCall("rtsp_h264_sub1"), "-c 2 -s 8556");
  EXPECT_EQ(LastCall("orvane_ts_h264_main"), "11 -i=198.18.0.7 -p=5000 -s");

  // A factory reset without reboot re-applies the audio settings it leaves: input type, volume,
  // then on/off with its stream restart.
  mark = sb_.LogSize("isp_sim");
  EXPECT_EQ(Command("81 01 04 3F 03 00 FF"), kDone);
  const std::vector<uint8_t> audio = Lm(299, 4);  // type, on/off, -, volume
  EXPECT_EQ(Commands(mark, "ch2 5"),
            (std::vector<std::string>{"ch2 51=" + std::to_string(audio[0]),
                                      "ch2 52=" + std::to_string(audio[3]),
                                      "ch2 53=" + std::to_string(audio[1])}));
  EXPECT_TRUE(StartedTimes("rtsp_h264_main", 4));
  EXPECT_EQ(Gpio(kGpio2972AudioEn).substr(0, 1), audio[1] == 2 ? "1" : "0");
}

// The overlay texts: a request file makes the stream monitor send the left side's mode and the
// first 30 characters of its text in two halves through the menu link.
TEST_F(EncoderAudioTest, OverlayRequestSendsTheTextInTwoHalves) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  WriteInside("/var/www/ini.json", R"({"overlaytlselindex":"2","overlaytltext":")" + text +
                                       R"(","overlaytrselindex":"0"})");
  const size_t mark = sb_.LogSize("isp_sim");
  WriteInside("/tmp/en_updateoverlay", "");
  ASSERT_TRUE(sb_.WaitForLog("isp_sim", "menu class 1 op 56", kRestartMs, mark))
      << sb_.ReadLog("isp_sim").substr(mark);
  EXPECT_NE(access(sb_.HostPath("/tmp/en_updateoverlay").c_str(), F_OK), 0);
  EXPECT_EQ(
      IspLines(mark, "isp_sim: overlay"),
      (std::vector<std::string>{"isp_sim: overlay '6' text \"" + text.substr(0, 15) + "\"",
                                "isp_sim: overlay '7' text \"" + text.substr(15, 15) + "\""}));
  EXPECT_EQ(IspLines(mark, "menu class 1 op 53 args 02").size(), 1u);
  EXPECT_EQ(IspLines(mark, "menu class 1 op 56 args 00").size(), 1u);
}

}  // namespace
