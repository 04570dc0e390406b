// Moves the tracking asks for, seen on the pan/tilt link: ptz_motiond is replaced by the recorder
// (sim/peersim/ptz_recorder), which notes every pan/tilt message camctl sends and acknowledges
// it, and the zoom is read from the camera module's lens mailbox (devsim).
#include <stdio.h>

#include "ai_camera.h"

namespace identity_test {
namespace {

constexpr size_t kEverywhereZone = 2661;  // AI information: the zone drawn for mode 0
constexpr unsigned kPtAbsNoWait = 133;
constexpr unsigned kPtPanLeft = 120;
constexpr unsigned kPtHome = 129;
constexpr uint8_t kInquiryKind = 9;
constexpr size_t kParamOffset = 14;  // of the pan/tilt message's payload
// What the AI program would have done by now if it still steered: several of its rounds.
constexpr int kNoMoveBoundMs = 3000;

struct PtMessage {
  unsigned long long us = 0;  // monotonic
  unsigned code = 0;
  unsigned kind = 0;
  unsigned tag = 0;  // non-zero: camctl waits for the acknowledgement
  Bytes bytes;       // the 52-byte payload
};

class AiMotionTest : public AiCameraTest {
 protected:
  void SetUp() override { extra_args_ = {"--bin", PTZ_RECORDER_AS_MOTIOND}; }

  // Every pan/tilt message the recorder took, oldest first, across boots.
  std::vector<PtMessage> PtMessages() {
    std::vector<PtMessage> out;
    for (const std::string &line : Lines(sb_.run_dir() + "/ptz_recorder/messages.log")) {
      PtMessage m;
      int used = 0;
      if (sscanf(line.c_str(), "%llu code %u kind %u tag %u %n", &m.us, &m.code, &m.kind, &m.tag,
                 &used) != 4) {
        continue;
      }
      m.bytes = netd_test::HexBytes(line.c_str() + used);
      out.push_back(m);
    }
    return out;
  }
  // The commands (no inquiries) among the messages from index mark on.
  std::vector<PtMessage> PtCommandsFrom(size_t mark) {
    std::vector<PtMessage> all = PtMessages(), out;
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].kind != kInquiryKind) out.push_back(all[i]);
    return out;
  }
  // The lens mailbox of the camera module's last frame: its zoom target.
  int MailboxZoomTarget() {
    const std::string state = Devsim({"spi", "0", "state"});
    const size_t at = state.find("zoom_target=");
    return at == std::string::npos ? -1 : atoi(state.c_str() + at + 12);
  }
  static Bytes Params(const PtMessage &m) {
    if (m.bytes.size() < kParamOffset + 10) return {};
    return Bytes(m.bytes.begin() + kParamOffset, m.bytes.begin() + kParamOffset + 10);
  }
  // The pan/tilt absolute move's parameters: speeds 0x18, then pan and tilt as four nibbles each.
  static Bytes AbsoluteMove(int16_t pan, int16_t tilt) {
    Bytes b = {0x18, 0x18};
    for (uint16_t v : {static_cast<uint16_t>(pan), static_cast<uint16_t>(tilt)})
      for (int shift = 12; shift >= 0; shift -= 4) b.push_back((v >> shift) & 15);
    return b;
  }
};

TEST_F(AiMotionTest, ZoneMoveSendsOnePanTiltMessageAndTheZoomTarget) {
  BootFresh();
  ASSERT_FALSE(PtMessages().empty()) << "no pan/tilt message at all: recorder not in use";
  EXPECT_EQ(sb_.ReadLog("camctl").find("pan/tilt process not ready"), std::string::npos);
  EXPECT_EQ(Command(1, "81 01 0B 02 08 00 FF"), "90 41 FF | 90 51 FF");  // view 0
  ToAiSim("zone " + std::to_string(kEverywhereZone) + " 560 300 720 420");
  ASSERT_TRUE(WaitFor(
      [&] {
        return Shm(kAiInfoKey, kEverywhereZone, 8) == Bytes{0x30, 0x02, 0x2C, 1, 0xD0, 2, 0xA4, 1};
      },
      kRestartBoundMs));
  const size_t mark = PtMessages().size();

  EXPECT_EQ(Command(2, "81 01 0B 02 04 FF"), "90 41 FF | 90 51 FF");
  // View 0, offsets 0, lens 1: pan 1, tilt 0, zoom 15249. The zoom request follows the pan/tilt
  // message, so once the module has it, the move has sent all it sends.
  ASSERT_TRUE(WaitFor([&] { return MailboxZoomTarget() == 15249; }, kRestartBoundMs))
      << MailboxZoomTarget();
  ASSERT_TRUE(WaitFor([&] { return !PtCommandsFrom(mark).empty(); }, kRestartBoundMs));
  const std::vector<PtMessage> sent = PtCommandsFrom(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, kPtAbsNoWait);
  EXPECT_EQ(Params(sent[0]), (Bytes{0x18, 0x18, 0, 0, 0, 1, 0, 0, 0, 0}));

  // A move camctl waits for (home) completes on the recorder's acknowledgement of its tag.
  const size_t before_home = PtMessages().size();
  EXPECT_EQ(Command(3, "81 01 06 04 FF"), "90 41 FF | 90 51 FF");
  const std::vector<PtMessage> home = PtCommandsFrom(before_home);
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].code, kPtHome);
  EXPECT_NE(home[0].tag, 0u);
}

// The AI program steers onto its subject with the camera's geometry (view 0): one absolute move
// per new position, in the order the subject moved, and the zoom; a manual pan is refused while
// tracking runs; once tracking is off nothing moves the head any more.
TEST_F(AiMotionTest, TrackingSteersTheHeadUntilItIsSwitchedOff) {
  BootFresh();
  EXPECT_EQ(Command(1, "81 01 0B 02 08 00 FF"), "90 41 FF | 90 51 FF");  // view 0
  EXPECT_EQ(Command(2, "81 01 0B 00 00 02 FF"), "90 41 FF | 90 51 FF");  // auto tracking on
  ASSERT_EQ(TrackSet(1), 2);
  const size_t mark = PtMessages().size();
  const struct {
    const char *subject;
    int16_t pan, tilt;
  } kSteps[] = {{"900 200 1100 500", 2385, 123},
                {"180 200 380 500", -2385, 123},
                {"100 400 300 700", -2923, -2355}};
  for (size_t i = 0; i < 3; ++i) {
    ToAiSim(std::string("subjects ") + kSteps[i].subject);
    ASSERT_TRUE(WaitFor([&] { return PtCommandsFrom(mark).size() > i; }, kRestartBoundMs))
        << "step " << i << "; AI program: " << sb_.ReadLog("ai_sim");
  }
  const std::vector<PtMessage> sent = PtCommandsFrom(mark);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].code, kPtAbsNoWait) << i;
    EXPECT_EQ(Params(sent[i]), AbsoluteMove(kSteps[i].pan, kSteps[i].tilt)) << i;
    if (i > 0) {
      EXPECT_LE(sent[i - 1].us, sent[i].us);
    }
  }
  int zoom = -1;
  EXPECT_TRUE(WaitFor([&] { return (zoom = MailboxZoomTarget()) == 10227; }, kRestartBoundMs))
      << zoom;

  // A manual pan while tracking runs: refused, nothing reaches the head.
  const size_t before_pan = PtMessages().size();
  EXPECT_EQ(Command(3, "81 01 06 01 05 05 01 03 FF"), "90 61 41 FF");
  for (const PtMessage &m : PtCommandsFrom(before_pan)) EXPECT_NE(m.code, kPtPanLeft);

  // Tracking off: the subject moves on, the head does not follow.
  EXPECT_EQ(Command(4, "81 01 0B 00 00 03 FF"), "90 41 FF | 90 51 FF");
  ASSERT_EQ(TrackSet(1), 3);
  const size_t off = PtMessages().size();
  ToAiSim("subjects 900 200 1100 500");
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> l = Lines(sb_.run_dir() + "/ai_sim/control.log");
        return !l.empty() && l.back() == "subjects 900 200 1100 500";
      },
      kRestartBoundMs));
  EXPECT_FALSE(WaitFor([&] { return !PtCommandsFrom(off).empty(); }, kNoMoveBoundMs))
      << "code " << PtCommandsFrom(off)[0].code;
}

}  // namespace
}  // namespace identity_test
