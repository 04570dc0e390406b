// Zone moves in a camera sandbox: a zone drawn in the AI picture takes the pan/tilt head
// (ptz_motiond on the motor-driver model) and the lens (camera-module model) onto the position the
// tracking geometry gives for it.
#include <stdio.h>

#include "ai_camera.h"

namespace identity_test {
namespace {

constexpr int kMoveBoundMs = 30000;

class AiZoneTest : public AiCameraTest {
 protected:
  // Both axes of the motor-driver model at rest.
  bool HeadAtRest() {
    for (const char *axis : {"pan", "tilt"}) {
      const std::string r = Devsim({"spi", "2", "axis", axis});
      const size_t at = r.find("moving=");
      if (at == std::string::npos || r.compare(at, 8, "moving=0") != 0) return false;
    }
    return true;
  }
  // The VISCA position inquiry; false without a well-formed answer.
  bool Position(uint32_t seq, int *pan, int *tilt) {
    const Bytes b = netd_test::HexBytes(Ask(seq, "81 09 06 12 FF").c_str());
    if (b.size() != 19 || b[8] != 0x90 || b[9] != 0x50) return false;
    *pan = static_cast<int16_t>((b[10] << 12) | (b[11] << 8) | (b[12] << 4) | b[13]);
    *tilt = static_cast<int16_t>((b[14] << 12) | (b[15] << 8) | (b[16] << 4) | b[17]);
    return true;
  }
  int Zoom(uint32_t seq) {
    const Bytes b = netd_test::HexBytes(Ask(seq, "81 09 04 47 FF").c_str());
    if (b.size() != 15 || b[8] != 0x90 || b[9] != 0x50) return -1;
    return (b[10] << 12) | (b[11] << 8) | (b[12] << 4) | b[13];
  }
};

TEST_F(AiZoneTest, ZoneMoveLandsTheHeadAndTheLensWhereTheGeometrySays) {
  BootFresh();
  // The head homes after the boot and comes back to rest first.
  ASSERT_TRUE(WaitFor([&] { return HeadAtRest(); }, kMoveBoundMs));
  EXPECT_EQ(Command(1, "81 01 0B 02 08 00 FF"), "90 41 FF | 90 51 FF");  // view 0
  ToAiSim("zone 2661 900 200 1100 500");
  ASSERT_TRUE(WaitFor(
      [&] { return Shm(kAiInfoKey, 2661, 8) == Bytes{0x84, 0x03, 0xC8, 0, 0x4C, 0x04, 0xF4, 1}; },
      kRestartBoundMs));
  EXPECT_EQ(Command(2, "81 01 0B 02 04 FF"), "90 41 FF | 90 51 FF");
  // View 0, offsets 0, lens 1: pan 2385, tilt 123, zoom 10227.
  uint32_t seq = 3;
  int pan = 0, tilt = 0;
  const bool landed = WaitFor(
      [&] { return Position(seq++, &pan, &tilt) && pan == 2385 && tilt == 123 && HeadAtRest(); },
      kMoveBoundMs);
  EXPECT_TRUE(landed) << "pan " << pan << " tilt " << tilt << " "
                      << Devsim({"spi", "2", "axis", "pan"});
  int zoom = -1;
  EXPECT_TRUE(WaitFor([&] { return (zoom = Zoom(seq++)) == 10227; }, kMoveBoundMs)) << zoom;
  // A zone command while tracking runs is refused and moves nothing.
  EXPECT_EQ(Command(seq++, "81 01 0B 00 00 02 FF"), "90 41 FF | 90 51 FF");
  EXPECT_EQ(Command(seq++, "81 01 0B 02 04 FF"), "90 61 41 FF");
}

}  // namespace
}  // namespace identity_test
