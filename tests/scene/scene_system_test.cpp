// The simulated camera's picture in a whole camera: the snapshot the web pages show (jpegsnap's
// main picture, encoder channel 2 at the main stream's resolution) follows an absolute pan/tilt
// move, a zoom, mirror and black and white given over VISCA over IP. The magenta landmark of the
// world (pan 30, tilt 0) is located in the decoded snapshot.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "camera_sandbox.h"
#include "scene/scene.h"
#include "scene/scene_lens.h"
#include "scene_jpeg.h"

using namespace netd_test;

namespace {

constexpr int kSettleMs = 30000;            // a move or a zoom lands and shows in the snapshot
constexpr int kSnapW = 1280, kSnapH = 720;  // main stream resolution code 4
constexpr double kPanUstepsPerDeg = 1584.3555555555556;
constexpr double kTiltUstepsPerDeg = 1493.3333333333333;
constexpr double kLandmarkPan = 30, kLandmarkTilt = 0, kLandmarkDiameterDeg = 4;

struct Seen {
  bool found = false;
  int w = 0, h = 0;
  double cx = 0, cy = 0, width = 0;
  int max_chroma = -1;
  std::string Text() const {
    char b[160];
    snprintf(b, sizeof b, "%dx%d found=%d at %.1f,%.1f width %.1f chroma %d", w, h, found, cx, cy,
             width, max_chroma);
    return b;
  }
};

class SceneSandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.programs = {"camctl", "jpegsnap main"};
    o.extra_args = {"--dhcp"};
    o.with_devsim_and_peers = true;
    ASSERT_TRUE(cam_test::StartCamera(&sb_, o, "camctl", "Function_table system"));
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = Addr(sb_.camera_addr().c_str(), cam_test::kViscaPort);
  }

  std::string Command(uint32_t seq, const char *payload) {
    client_.SendTo(server_, Datagram(0x0100, seq, HexBytes(payload)));
    std::string all;
    for (int i = 0; i < 2; ++i) {
      Bytes b;
      if (!client_.Recv(&b, kSettleMs)) break;
      if (!all.empty()) all += " | ";
      all += HexString(Bytes(b.begin() + 8, b.end()));
    }
    return all;
  }

  // The picture jpegsnap publishes as /var/www/dms.jpg (a link to its current file).
  Seen Look() {
    Seen s;
    char target[PATH_MAX];
    const ssize_t n = readlink(sb_.HostPath("/var/www/dms.jpg").c_str(), target, sizeof target - 1);
    if (n <= 0) return s;
    target[n] = '\0';
    std::ifstream in(sb_.HostPath(target), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SceneImage img;
    if (!DecodeJpeg(bytes, &img)) return s;
    s.w = img.w;
    s.h = img.h;
    s.found = SceneFindMagenta(img, &s.cx, &s.cy, &s.width);
    s.max_chroma = SceneMaxChroma(img);
    return s;
  }

  // Polls the snapshot until ok holds (bounded); the last look for the failure message.
  bool WaitSeen(const std::function<bool(const Seen &)> &ok, Seen *last) {
    for (int waited = 0; waited < kSettleMs; waited += 100) {
      *last = Look();
      if (ok(*last)) return true;
      usleep(100000);
    }
    return false;
  }

  camsim::Sandbox sb_;
  UdpClient client_;
  sockaddr_in server_{};
};

TEST_F(SceneSandboxTest, SnapshotFollowsMoveZoomMirrorAndEffect) {
  // Pan 25 degrees right and tilt 3 degrees up: VISCA pan units are 10 microsteps, tilt 5.
  const int vpan = static_cast<int>(lround(25 * kPanUstepsPerDeg / 10));
  const int vtilt = static_cast<int>(lround(3 * kTiltUstepsPerDeg / 5));
  char cmd[96];
  snprintf(cmd, sizeof cmd, "81 01 06 02 18 14 %02X %02X %02X %02X %02X %02X %02X %02X FF",
           vpan >> 12 & 15, vpan >> 8 & 15, vpan >> 4 & 15, vpan & 15, vtilt >> 12 & 15,
           vtilt >> 8 & 15, vtilt >> 4 & 15, vtilt & 15);
  ASSERT_EQ(Command(1, cmd), "90 41 FF | 90 51 FF");
  const double pan = vpan * 10 / kPanUstepsPerDeg, tilt = vtilt * 5 / kTiltUstepsPerDeg;
  const double px_per_deg = kSnapW / kSceneWideHfovDeg;
  const double want_x = kSnapW / 2.0 + (kLandmarkPan - pan) * px_per_deg;
  const double want_y = kSnapH / 2.0 + (tilt - kLandmarkTilt) * px_per_deg;
  Seen wide;
  EXPECT_TRUE(WaitSeen(
      [&](const Seen &s) { return s.found && fabs(s.cx - want_x) < 4 && fabs(s.cy - want_y) < 4; },
      &wide))
      << wide.Text() << ", want " << want_x << "," << want_y;
  EXPECT_EQ(wide.w, kSnapW);
  EXPECT_EQ(wide.h, kSnapH);
  EXPECT_NEAR(wide.width, kLandmarkDiameterDeg * px_per_deg, 4);

  // Zoom direct to about twice the magnification: the landmark doubles in size and its offset
  // from the centre doubles with it.
  const uint32_t zoom = 0x1710;
  const double ratio = SceneZoomRatio(zoom);
  snprintf(cmd, sizeof cmd, "81 01 04 47 %02X %02X %02X %02X FF", zoom >> 12 & 15, zoom >> 8 & 15,
           zoom >> 4 & 15, zoom & 15);
  ASSERT_EQ(Command(2, cmd), "90 41 FF | 90 51 FF");
  Seen tele;
  EXPECT_TRUE(WaitSeen(
      [&](const Seen &s) {
        return s.found && fabs(s.width / wide.width - ratio) < 0.06 &&
               fabs(s.cx - (kSnapW / 2.0 + (want_x - kSnapW / 2.0) * ratio)) < 6;
      },
      &tele))
      << tele.Text() << ", ratio " << ratio << " from " << wide.Text();

  // The image processor's settings: mirror puts the landmark on the other side, black and
  // white leaves no colour.
  ASSERT_EQ(Command(3, "81 01 04 61 02 FF"), "90 41 FF | 90 51 FF");
  Seen mirrored;
  EXPECT_TRUE(WaitSeen(
      [&](const Seen &s) { return s.found && fabs(s.cx - (kSnapW - tele.cx)) < 6; }, &mirrored))
      << mirrored.Text() << " from " << tele.Text();
  ASSERT_EQ(Command(4, "81 01 04 63 04 FF"), "90 41 FF | 90 51 FF");
  Seen grey;
  EXPECT_TRUE(
      WaitSeen([&](const Seen &s) { return s.max_chroma >= 0 && s.max_chroma <= 4; }, &grey))
      << grey.Text();
}

}  // namespace
