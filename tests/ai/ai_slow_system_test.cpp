// The tracking in a camera sandbox, waiting out real budgets: settings kept by the save monitor
// across a power cycle, and the AI program's supervision.
#include "ai_camera.h"

namespace identity_test {
namespace {

TEST_F(AiCameraTest, SettingsOverViscaArePublishedAnnouncedAndKeptAcrossAReboot) {
  BootFresh();
  EXPECT_EQ(Command(1, "81 01 0B 00 0D 02 FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(TrackSet(16), 2);
  EXPECT_EQ(Command(2, "81 01 0B 00 02 02 FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(Ask(3, "81 09 0B 00 02 FF"), InquiryReply(3, {0x90, 0x50, 0x02, 0xFF}));
  EXPECT_EQ(Command(4, "81 01 0B 00 0D 05 FF"), "90 61 41 FF") << "speed out of range";
  EXPECT_EQ(Command(5, "81 01 0B 00 0C 02 FF"), "90 41 FF | 90 51 FF");
  const std::string gesture = "06 00 01 02 01 00 00 00 02 00 00 00 00";
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string &l : Commands())
          if (l.rfind(gesture, 0) == 0) return true;
        return false;
      },
      kRestartBoundMs))
      << "AI commands seen: " << Commands().size();
  // The calibration view: tracking on for the AI program, then view refresh and offsets.
  EXPECT_EQ(Command(6, "81 01 30 00 03 02 01 02 FF"), "90 41 FF | 90 51 FF");
  ASSERT_TRUE(WaitFor([&] { return Commands().size() >= 4; }, kRestartBoundMs));
  const std::vector<std::string> cmds = Commands();
  EXPECT_EQ(cmds[1].substr(0, 35), "03 00 01 02 01 00 00 00 02 00 00 00");
  EXPECT_EQ(cmds[2].substr(0, 17), "09 00 01 02 00 00");
  EXPECT_EQ(cmds[3].substr(0, 17), "0A 00 01 02 00 00");
  EXPECT_EQ(TrackSet(0), 5);
  EXPECT_EQ(TrackSet(1), 2);

  // Saved by the settings monitor, then back after a power cycle.
  ASSERT_TRUE(WaitFor(
      [&] {
        Bytes a;
        return ReadAll(sb_.FlashPath("setting_A/AI_LastMem.bin"), &a) && a.size() == 768 &&
               a[26] == 2 && a[8] == 2;
      },
      kSaveBoundMs));
  PowerCycle();
  ConnectVisca();
  EXPECT_EQ(TrackSet(16), 2);
  EXPECT_EQ(Ask(7, "81 09 0B 00 02 FF"), InquiryReply(7, {0x90, 0x50, 0x02, 0xFF}));
}

TEST_F(AiCameraTest, AiProgramIsRestartedUntilTheUpgradeMarkerAppears) {
  BootFresh();
  ToAiSim("crash");
  ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 2; }, kRestartBoundMs))
      << sb_.ReadLog("camctl");
  ASSERT_EQ(sb_.RunShell("kill -9 $(pidof prog_dla_orvane_yolo)").status, 0);
  ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 3; }, kRestartBoundMs));
  ASSERT_EQ(sb_.RunShell("mkdir -p /tmp/webctrl && touch /tmp/webctrl/en_orvs_upgrading").status,
            0);
  ASSERT_TRUE(sb_.WaitForLog("camctl", "no longer supervised", kRestartBoundMs));
  const size_t before = Starts().size();
  // Give the stand-in a moment to bind its socket again after the last restart.
  ASSERT_TRUE(WaitFor([&] { return access((sb_.run_dir() + "/ai_sim.sock").c_str(), F_OK) == 0; },
                      kRestartBoundMs));
  ToAiSim("crash");
  EXPECT_FALSE(WaitFor([&] { return Starts().size() > before; }, kRestartBoundMs));
}

// The AI program dies while it holds the AI last memory's semaphore: commands are still
// acknowledged at once, the first one that needs the semaphore completes once camctl has taken it
// over (two bounded waits), and the ones after it at once.
TEST_F(AiCameraTest, ASemaphoreLeftHeldByADeadAiProgramIsTakenOver) {
  constexpr int kTakeOverBoundMs = 30000;  // two waits of 10 s, and the settings monitor's turn
  BootFresh();
  ToAiSim("hold /AI_LastMem");
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string &l : Lines(sb_.run_dir() + "/ai_sim/control.log"))
          if (l == "hold /AI_LastMem") return true;
        return false;
      },
      kRestartBoundMs));
  ToAiSim("crash");
  ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 2; }, kRestartBoundMs));

  client_->SendTo(
      server_, netd_test::Datagram(kViscaCommand, 1, netd_test::HexBytes("81 01 0B 00 0D 02 FF")));
  Bytes b;
  ASSERT_TRUE(client_->Recv(&b, netd_test::kWaitMs)) << "no acknowledgement";
  EXPECT_EQ(Hex(Bytes(b.begin() + 8, b.end())), "90 41 FF");
  ASSERT_TRUE(client_->Recv(&b, kTakeOverBoundMs)) << sb_.ReadLog("camctl");
  EXPECT_EQ(Hex(Bytes(b.begin() + 8, b.end())), "90 51 FF");
  EXPECT_EQ(TrackSet(16), 2);
  EXPECT_TRUE(sb_.WaitForLog("camctl", "taken over", 1000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Command(2, "81 01 0B 00 02 02 FF"), "90 41 FF | 90 51 FF");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// An AI program that stops reading its queue: the queue fills up, and every gesture command
// (which sends an AI command) is still done within a second.
TEST_F(AiCameraTest, AHungAiProgramStallsNoCommand) {
  constexpr int kCommands = 300;
  BootFresh();
  ToAiSim("hang");
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string &l : Lines(sb_.run_dir() + "/ai_sim/control.log"))
          if (l == "hang") return true;
        return false;
      },
      kRestartBoundMs));
  for (int i = 0; i < kCommands; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Command(static_cast<uint32_t>(10 + i),
                      i % 2 ? "81 01 0B 00 0C 02 FF" : "81 01 0B 00 0C 03 FF"),
              "90 41 FF | 90 51 FF")
        << "command " << i;
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << i;
  }
  EXPECT_TRUE(sb_.WaitForLog("camctl", "AI queue full", 1000));
}

// A full factory reset puts the AI settings back to their defaults, in both AI files and, after
// the restart it ends with, in the track setting the AI program reads.
TEST_F(AiCameraTest, FullFactoryResetRestoresTheAiDefaults) {
  BootFresh();
  EXPECT_EQ(Command(1, "81 01 0B 00 0D 02 FF"), "90 41 FF | 90 51 FF");  // speed 2 (default 1)
  const auto speed_in_files = [&](uint8_t want) {
    Bytes a, b;
    return ReadAll(sb_.FlashPath("setting_A/AI_LastMem.bin"), &a) &&
           ReadAll(sb_.FlashPath("setting_B/AI_LastMem.bin"), &b) && a.size() == 768 && a == b &&
           a[26] == want;
  };
  ASSERT_TRUE(WaitFor([&] { return speed_in_files(2); }, kSaveBoundMs));

  const size_t mark = sb_.LogSize("camctl");
  client_->SendTo(
      server_, netd_test::Datagram(kViscaCommand, 2, netd_test::HexBytes("81 01 7E 07 05 01 FF")));
  Bytes ack;
  ASSERT_TRUE(client_->Recv(&ack, netd_test::kWaitMs)) << "no acknowledgement";
  EXPECT_EQ(Hex(Bytes(ack.begin() + 8, ack.end())), "90 41 FF");
  ASSERT_TRUE(sb_.WaitForLog("camctl", kReadyLine, kBootMs, mark)) << sb_.ReadLog("camctl");
  EXPECT_TRUE(speed_in_files(1));
  EXPECT_EQ(TrackSet(16), 1);
}

}  // namespace
}  // namespace identity_test
