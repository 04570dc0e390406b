// The pan/tilt head over VISCA over IP: the camera homes at boot, positions, drives, stops,
// keeps its limits and reports its position; the head's place is read from the device model.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "camera_sandbox.h"

using namespace netd_test;

namespace {

constexpr int kMoveMs = 20000;

struct Axis {
  int pos = 0;
  int phys = 0;
  bool moving = true;
};

class PtzSandboxTest : public cam_test::ViscaCameraTest {
 protected:
  Axis Read(const char *axis) {
    camsim::RunResult r = sb_.Run({DEVSIMCTL, "spi", "2", "axis", axis});
    Axis a;
    int moving = 1;
    int xt = 0;
    unsigned vmax = 0;
    int flag = 0;
    if (sscanf(r.output.c_str(), "ok pos=%d phys=%d xtarget=%d vmax=%u moving=%d flag=%d", &a.pos,
               &a.phys, &xt, &vmax, &moving, &flag) != 6) {
      ADD_FAILURE() << r.output;
    }
    a.moving = moving != 0;
    return a;
  }
  bool WaitRest() {
    for (int waited = 0; waited < kMoveMs; waited += 50) {
      if (!Read("pan").moving && !Read("tilt").moving) return true;
      usleep(50000);
    }
    return false;
  }
  // After boot the head homes, then returns to the saved position (0, 0 on a fresh flash).
  bool WaitBackAtSavedPosition() {
    for (int waited = 0; waited < kMoveMs; waited += 50) {
      Axis p = Read("pan");
      Axis t = Read("tilt");
      if (!p.moving && !t.moving && p.pos == 0 && t.pos == 0) return true;
      usleep(50000);
    }
    return false;
  }
  // Sends a command; the acknowledgement, then the completion or error within the bound.
  std::string Command(uint32_t seq, const char *payload, int ms = kMoveMs) {
    client_.SendTo(server_, Datagram(0x0100, seq, HexBytes(payload)));
    std::string all;
    for (int i = 0; i < 2; ++i) {
      Bytes b;
      if (!client_.Recv(&b, ms)) break;
      if (!all.empty()) all += " | ";
      all += HexString(Bytes(b.begin() + 8, b.end()));
    }
    return all;
  }
  // The VISCA pan and tilt values of the position inquiry.
  bool Position(uint32_t seq, int *pan, int *tilt) {
    std::string r = Ask(0x0110, seq, "81 09 06 12 FF");
    Bytes b = HexBytes(r.c_str());
    if (b.size() != 19 || b[8] != 0x90 || b[9] != 0x50) return false;
    *pan = static_cast<int16_t>((b[10] << 12) | (b[11] << 8) | (b[12] << 4) | b[13]);
    *tilt = static_cast<int16_t>((b[14] << 12) | (b[15] << 8) | (b[16] << 4) | b[17]);
    return true;
  }
};

TEST_F(PtzSandboxTest, HomedAtBootThenAbsoluteMoveIsReportedByThePositionInquiry) {
  ASSERT_TRUE(WaitBackAtSavedPosition())
      << Read("pan").pos << " " << Read("tilt").pos << sb_.ReadLog("ptz_motiond");
  EXPECT_NEAR(Read("pan").phys, 0, 100);
  EXPECT_NEAR(Read("tilt").phys, 0, 100);
  // Pan 0x0100 (2560 steps), tilt 0x0080 (640 steps) at speed steps 0x18 and 0x14.
  EXPECT_EQ(Command(1, "81 01 06 02 18 14 00 01 00 00 00 00 08 00 FF"), "90 41 FF | 90 51 FF");
  int pan = 0;
  int tilt = 0;
  ASSERT_TRUE(Position(2, &pan, &tilt));
  EXPECT_EQ(pan, 0x100);
  EXPECT_EQ(tilt, 0x80);
  // The default pan direction is reversed: the head sits at -2560 steps.
  EXPECT_EQ(Read("pan").pos, -2560);
  EXPECT_EQ(Read("tilt").pos, 640);
}

// Whatever the reversal settings, the position inquiry reports the VISCA position that was asked
// for; the head itself sits mirrored as the flip state says.
TEST_F(PtzSandboxTest, AbsoluteMoveReadsBackUnderEachFlipSetting) {
  ASSERT_TRUE(WaitBackAtSavedPosition());
  struct Case {
    uint8_t pan_flip, tilt_flip;
    int pan_steps, tilt_steps;
  } cases[] = {{3, 3, -2560, 640}, {2, 2, -2560, -640}, {2, 3, 2560, 640}, {3, 2, 2560, -640}};
  uint32_t seq = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.pan_flip) + "/" + std::to_string(c.tilt_flip));
    char cmd[64];
    snprintf(cmd, sizeof cmd, "81 01 04 67 3F %02X FF", c.pan_flip);
    EXPECT_EQ(Command(seq++, cmd), "90 41 FF | 90 51 FF");
    snprintf(cmd, sizeof cmd, "81 01 04 68 3F %02X FF", c.tilt_flip);
    EXPECT_EQ(Command(seq++, cmd), "90 41 FF | 90 51 FF");
    EXPECT_EQ(Command(seq++, "81 01 06 02 18 14 00 01 00 00 00 00 08 00 FF"),
              "90 41 FF | 90 51 FF");
    int pan = 0;
    int tilt = 0;
    ASSERT_TRUE(Position(seq++, &pan, &tilt));
    EXPECT_EQ(pan, 0x100);
    EXPECT_EQ(tilt, 0x80);
    EXPECT_EQ(Read("pan").pos, c.pan_steps);
    EXPECT_EQ(Read("tilt").pos, c.tilt_steps);
  }
}

TEST_F(PtzSandboxTest, PanLeftThenStopEndsAtRestFurtherLeft) {
  ASSERT_TRUE(WaitBackAtSavedPosition());
  int pan0 = 0;
  int tilt0 = 0;
  ASSERT_TRUE(Position(1, &pan0, &tilt0));
  EXPECT_EQ(Command(2, "81 01 06 01 05 05 01 03 FF"), "90 41 FF | 90 51 FF");
  usleep(300000);
  EXPECT_EQ(Command(3, "81 01 06 01 05 05 03 03 FF"), "90 41 FF | 90 51 FF");
  ASSERT_TRUE(WaitRest());
  int pan = 0;
  int tilt = 0;
  ASSERT_TRUE(Position(4, &pan, &tilt));
  EXPECT_LT(pan, pan0);
  EXPECT_EQ(tilt, tilt0);
}

TEST_F(PtzSandboxTest, DriveStopsAtTheLimitSet) {
  ASSERT_TRUE(WaitBackAtSavedPosition());
  // Up-right corner: pan 0x0100 (2560 steps), tilt 0x0200 (2560 steps).
  EXPECT_EQ(Command(1, "81 01 06 07 00 01 00 01 00 00 00 02 00 00 FF"), "90 41 FF | 90 51 FF");
  // The default pan direction is reversed: VISCA up-left drives towards the up-right corner.
  EXPECT_EQ(Command(2, "81 01 06 01 18 14 01 01 FF"), "90 41 FF | 90 51 FF");
  for (int waited = 0; waited < kMoveMs && (Read("pan").pos != 2560 || Read("tilt").pos != 2560);
       waited += 50) {
    usleep(50000);
  }
  ASSERT_TRUE(WaitRest());
  EXPECT_EQ(Read("pan").pos, 2560);
  EXPECT_EQ(Read("tilt").pos, 2560);
}

TEST_F(PtzSandboxTest, CancelMidwayThroughALongMoveStopsShortOfTheTarget) {
  ASSERT_TRUE(WaitBackAtSavedPosition());
  // Pan 0x5000 at the slowest speed step: far too long to finish before the cancel.
  client_.SendTo(server_,
                 Datagram(0x0100, 1, HexBytes("81 01 06 02 01 01 05 00 00 00 00 00 00 00 FF")));
  Bytes ack;
  ASSERT_TRUE(client_.Recv(&ack, kWaitMs));
  ASSERT_EQ(HexString(Bytes(ack.begin() + 8, ack.end())), "90 41 FF");
  usleep(500000);
  client_.SendTo(server_, Datagram(0x0100, 2, HexBytes("81 21 FF")));
  Bytes done;
  ASSERT_TRUE(client_.Recv(&done, 4000));
  EXPECT_EQ(HexString(Bytes(done.begin() + 8, done.end())), "90 61 04 FF");
  ASSERT_TRUE(WaitRest());
  int pos = Read("pan").pos;
  EXPECT_LT(pos, 0);        // it moved (pan reversed: towards negative steps)
  EXPECT_GT(pos, -204800);  // and stopped short of the target
  usleep(300000);
  EXPECT_EQ(Read("pan").pos, pos);  // and does not drive on
}

// A position and limits saved with the last memory survive a power cut: the head homes, then
// returns to the same place, and the limits come back in whole degrees.
TEST_F(PtzSandboxTest, SavedPositionAndLimitsComeBackAfterAPowerCut) {
  ASSERT_TRUE(WaitBackAtSavedPosition());
  EXPECT_EQ(Command(1, "81 01 06 07 00 01 00 01 00 00 00 02 00 00 FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(Command(2, "81 01 06 02 18 14 00 00 08 00 00 00 04 00 FF"), "90 41 FF | 90 51 FF");
  ASSERT_TRUE(WaitRest());
  const int pan = Read("pan").pos;
  const int tilt = Read("tilt").pos;
  EXPECT_EQ(pan, -1280);
  EXPECT_EQ(tilt, 320);
  EXPECT_EQ(Command(3, "81 01 06 00 01 FF"), "90 41 FF | 90 51 FF");  // save the last memory now
  bool saved = false;
  for (int waited = 0; waited < kMoveMs && !saved; waited += 50) {
    std::ifstream in(sb_.FlashPath("setting_A/LastMem.bin"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    int32_t saved_pan = 0;
    if (bytes.size() >= 72) memcpy(&saved_pan, bytes.data() + 68, 4);
    saved = saved_pan == pan;
    if (!saved) usleep(50000);
  }
  ASSERT_TRUE(saved);
  ASSERT_TRUE(sb_.PowerCut());
  const size_t boot_mark = sb_.LogSize("camctl");
  ASSERT_TRUE(sb_.PowerOn());
  ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", cam_test::kBootMs, boot_mark))
      << sb_.ReadLog("camctl");
  bool back = false;
  for (int waited = 0; waited < kMoveMs && !back; waited += 50) {
    Axis p = Read("pan");
    Axis t = Read("tilt");
    back = !p.moving && !t.moving && p.pos == pan && t.pos == tilt;
    if (!back) usleep(50000);
  }
  ASSERT_TRUE(back) << Read("pan").pos << " " << Read("tilt").pos;
  EXPECT_NEAR(Read("pan").phys, pan, 100);
  EXPECT_NEAR(Read("tilt").phys, tilt, 100);
  // The up-right corner is now 2 degrees on each axis.
  bool up = false;
  for (int i = 0; i < cam_test::kBootMs / 100 && !up; ++i) {
    client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes b;
    up = client_.Recv(&b, 100);
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(Command(4, "81 01 06 01 18 14 01 01 FF"), "90 41 FF | 90 51 FF");
  const int pan_limit = static_cast<int>(2 * 1584.3529411764705 + 0.5);
  const int tilt_limit = static_cast<int>(2 * 1493.3296089385474 + 0.5);
  for (int waited = 0;
       waited < kMoveMs && (Read("pan").pos != pan_limit || Read("tilt").pos != tilt_limit);
       waited += 50) {
    usleep(50000);
  }
  ASSERT_TRUE(WaitRest());
  EXPECT_EQ(Read("pan").pos, pan_limit);
  EXPECT_EQ(Read("tilt").pos, tilt_limit);
}

}  // namespace
