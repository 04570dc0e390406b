// Box <-> position conversions: worked values for the lens models, offsets and half sizes, and
// properties over a grid of boxes, views and extreme offsets.
#include "ai/ai_geometry.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

// Only calibration set 4 is taken from this; set 10 and the user offsets stay 0 unless a test sets
// them.
struct Cali {
  int16_t pan = 0;
  int16_t tilt = 0;
};

// Mirror and flip are set to 3, which counts as off because only 2 is on. Lens 1 adds the tilt
// offset directly instead of passing it through the lens.
AiGeoSettings Settings(uint8_t view, uint8_t lens = 1, Cali set4 = {}) {
  AiGeoSettings s{};
  s.track_view = view;
  s.lens_vertical_pos = lens;
  s.pict_mirror = 3;
  s.pict_flip = 3;
  s.cali.set4_pan = set4.pan;
  s.cali.set4_tilt = set4.tilt;
  return s;
}

// Derives fit from the box the way a caller would, so each case only needs to name the box.
AiPtz ToPtz(const AiBox &b, const AiGeoSettings &s) {
  return AiGeo_BoxToPtz(AiGeo_Word(b.x1, b.y1), AiGeo_Word(b.x2, b.y2), AiGeo_Fit(b), s);
}

struct BoxCase {
  const char *name;
  AiBox box;
  AiGeoSettings settings;
  int16_t pan, tilt;
  uint16_t zoom;
};

TEST(AiGeometry, BoxToPositionWorkedValues) {
  const AiBox centred{560, 300, 720, 420}, right{900, 200, 1100, 500}, low_left{100, 400, 300, 700};
  // Right box: scaled to 1350..1650 by 300..750, and fit is 1 (200 <= 300), so sz = 450 / 1.54 =
  // 292.2 and the zoom is 10227. low_left has the same size and therefore the same zoom. With lens
  // 1, offsets of -120 and 40 shift pan 2385 and tilt 123 by exactly those amounts.
  const BoxCase cases[] = {
      {"centred view 0", centred, Settings(0), 1, 0, 15249},
      {"centred view 1", centred, Settings(1), -3, 0, 13152},
      {"right view 0", right, Settings(0), 2385, 123, 10227},
      {"right view 1", right, Settings(1), 4421, 223, 3947},
      {"right with offsets", right, Settings(0, 1, {-120, 40}), 2265, 163, 10227},
      {"tilt offset through the lens", right, Settings(0, 0, {0, 355}), 2385, 412, 10227},
      {"view 2: offsets alone", right, Settings(2, 1, {-120, 40}), -120, 40, 10227},
      {"low left view 0", low_left, Settings(0), -2923, -2355, 10227},
      {"whole picture", {0, 0, 1280, 720}, Settings(0), 1, 0, 3253},
  };
  for (const BoxCase &c : cases) {
    const AiPtz p = ToPtz(c.box, c.settings);
    EXPECT_EQ(p.pan, c.pan) << c.name;
    EXPECT_EQ(p.tilt, c.tilt) << c.name;
    EXPECT_EQ(p.zoom, c.zoom) << c.name;
  }
}

TEST(AiGeometry, MirrorNegatesThePanOffsetAndFlipUsesSet10) {
  AiGeoSettings s = Settings(0, 1, {-120, 40});
  s.cali.set10_pan = 300;
  s.cali.set10_tilt = -60;
  s.cali.user_pan = 20;
  s.cali.user_tilt = 10;
  AiGeoOffsets o = AiGeo_BoxOffsets(s);
  EXPECT_EQ(o.pan, -100);
  EXPECT_EQ(o.tilt, 50);
  s.pict_mirror = 2;
  o = AiGeo_BoxOffsets(s);
  EXPECT_EQ(o.pan, 100);
  // Flip switches to set 10 without changing the tilt's sign: the pan 300 + 20 = 320 is negated by
  // the mirror, which is still on, and the tilt is -60 + 10 = -50.
  s.pict_flip = 2;
  o = AiGeo_BoxOffsets(s);
  EXPECT_EQ(o.pan, -320);
  EXPECT_EQ(o.tilt, -50);
  s.track_view = 2;  // the calibration set alone
  o = AiGeo_BoxOffsets(s);
  EXPECT_EQ(o.pan, -300);
  EXPECT_EQ(o.tilt, -60);
  // A view other than 0, 1 or 2 gives no offsets at all.
  s.track_view = 7;
  o = AiGeo_BoxOffsets(s);
  EXPECT_EQ(o.pan, 0);
  EXPECT_EQ(o.tilt, 0);
}

struct PosCase {
  const char *name;
  AiPtz ptz;
  AiGeoSettings settings;
  AiBox box;
};

TEST(AiGeometry, PositionToBoxWorkedValues) {
  // At home the tilt term is y 29, so zoom 459 (half size 386 x 218) gives 254,113 to 1026,549.
  // Zoom 16332 is one past the last entry and gets the fixed 67 x 57: 640 - 67 = 573 and 360 - 29
  // - 57 = 274.
  const PosCase cases[] = {
      {"home, widest", {0, 0, 459}, Settings(0), {254, 113, 1026, 549}},
      {"beyond the last step", {0, 0, 16332}, Settings(0), {573, 274, 707, 388}},
      {"right and up", {1000, 500, 8000}, Settings(0), {528, 197, 920, 421}},
      {"far off: clamped", {20000, -9000, 16384}, Settings(0), {1280, 662, 1280, 720}},
      {"with offsets", {3000, -1000, 12000}, Settings(0, 1, {100, -50}), {805, 322, 961, 420}},
  };
  for (const PosCase &c : cases) {
    const AiBox b = AiGeo_PtzToBox(c.ptz, c.settings);
    EXPECT_EQ(b.x1, c.box.x1) << c.name;
    EXPECT_EQ(b.y1, c.box.y1) << c.name;
    EXPECT_EQ(b.x2, c.box.x2) << c.name;
    EXPECT_EQ(b.y2, c.box.y2) << c.name;
  }
}

TEST(AiGeometry, HalfSizes) {
  struct {
    uint16_t zoom;
    int32_t hw, hh;
  } const cases[] = {{0, 386, 218},   {459, 386, 218}, {460, 386, 218}, {5950, 196, 112},
                     {16331, 65, 55}, {16332, 67, 57}, {65535, 67, 57}};
  for (const auto &c : cases) {
    int32_t hw = 0, hh = 0;
    AiGeo_HalfSize(c.zoom, &hw, &hh);
    EXPECT_EQ(hw, c.hw) << c.zoom;
    EXPECT_EQ(hh, c.hh) << c.zoom;
  }
}

TEST(AiGeometry, TruncClamp) {
  // NaN becomes 0 clamped into the range, so it gives 10 when the range is 10..20.
  EXPECT_EQ(AiGeo_TruncClamp(NAN, -5, 5), 0);
  EXPECT_EQ(AiGeo_TruncClamp(NAN, 10, 20), 10);
  EXPECT_EQ(AiGeo_TruncClamp(-2.9, -5, 5), -2);
  EXPECT_EQ(AiGeo_TruncClamp(2.9, -5, 5), 2);
  EXPECT_EQ(AiGeo_TruncClamp(1e300, -5, 5), 5);
  EXPECT_EQ(AiGeo_TruncClamp(-INFINITY, -5, 5), -5);
}

// A box mirrored left-right (or top-bottom) about the picture centre gives the opposite pan (or
// tilt) and the same other values, for boxes whose scaled centre is exact.
TEST(AiGeometry, MirroredBoxesGiveOppositeAngles) {
  for (uint8_t view : {0, 1}) {
    const AiGeoSettings s = Settings(view);
    int checked = 0;
    for (uint16_t x1 = 0; x1 <= 1280; x1 += 40) {
      for (uint16_t x2 = x1; x2 <= 1280; x2 += 36) {
        for (uint16_t y1 = 0; y1 <= 720; y1 += 60) {
          const uint16_t y2 = static_cast<uint16_t>(y1 + 120 > 720 ? 720 : y1 + 120);
          // The corners move in even steps, so each scaling by 1.5 is exact, and a sum divisible
          // by 4 makes the scaled centre, 0.75 times the sum, an integer. The mirrored box's dx or
          // dy is then exactly the negative.
          if ((x1 + x2) % 4 != 0 || (y1 + y2) % 4 != 0) continue;
          // The exactly centred box is its own mirror, and its view 0 pan of 1 cannot equal its
          // own negative.
          if (x1 + x2 == 1280 && y1 + y2 == 720) continue;
          const AiBox b{x1, y1, x2, y2};
          const AiBox lr{static_cast<uint16_t>(1280 - x2), y1, static_cast<uint16_t>(1280 - x1),
                         y2};
          const AiBox tb{x1, static_cast<uint16_t>(720 - y2), x2, static_cast<uint16_t>(720 - y1)};
          const AiPtz p = ToPtz(b, s), pl = ToPtz(lr, s), pt = ToPtz(tb, s);
          const std::string at = "view " + std::to_string(view) + " box " + std::to_string(x1) +
                                 "," + std::to_string(y1) + "," + std::to_string(x2) + "," +
                                 std::to_string(y2);
          ASSERT_EQ(pl.pan, -p.pan) << at;
          ASSERT_EQ(pl.tilt, p.tilt) << at;
          ASSERT_EQ(pl.zoom, p.zoom) << at;
          ASSERT_EQ(pt.tilt, -p.tilt) << at;
          ASSERT_EQ(pt.pan, p.pan) << at;
          ASSERT_EQ(pt.zoom, p.zoom) << at;
          ++checked;
        }
      }
    }
    // Makes sure the filters have not skipped nearly every box.
    EXPECT_GT(checked, 100);
  }
}

// Every box, every view and extreme offsets: a zoom within range, a box inside the picture.
TEST(AiGeometry, ResultsStayInRangeForExtremeInputs) {
  const int16_t extremes[] = {INT16_MIN, -1000, 0, 1000, INT16_MAX};
  for (uint8_t view = 0; view <= 3; ++view) {
    for (int16_t off : extremes) {
      // The lens value alternates with the view, so views 0 and 1 cover both tilt paths, while
      // views 2 and 3 stop at the offsets. Negative offsets also switch the mirror on.
      AiGeoSettings s = Settings(view, view % 2, {off, static_cast<int16_t>(-off)});
      s.cali.user_pan = off;
      s.cali.user_tilt = off;
      s.pict_mirror = off < 0 ? 2 : 3;
      for (uint32_t x1 = 0; x1 <= 1280; x1 += 160) {
        for (uint32_t x2 = x1; x2 <= 1280; x2 += 160) {
          for (uint32_t y1 = 0; y1 <= 720; y1 += 120) {
            for (uint32_t y2 = y1; y2 <= 720; y2 += 120) {
              const AiBox b{static_cast<uint16_t>(x1), static_cast<uint16_t>(y1),
                            static_cast<uint16_t>(x2), static_cast<uint16_t>(y2)};
              const AiPtz p = ToPtz(b, s);
              ASSERT_LE(p.zoom, AI_ZOOM_MAX);
              const AiBox back = AiGeo_PtzToBox(p, s);
              ASSERT_LE(back.x1, back.x2);
              ASSERT_LE(back.y1, back.y2);
              ASSERT_LE(back.x2, AI_PICTURE_W);
              ASSERT_LE(back.y2, AI_PICTURE_H);
            }
          }
        }
      }
      // Boxes far beyond the picture, as drawn by a faulty peer.
      const AiPtz p = AiGeo_BoxToPtz(0xFFFFFFFF, 0xFFFFFFFF, 0, s);
      // All-ones words give both corners 65535, which scales to 98302 and wraps to 32766. The
      // width is then 0, so sz is 0 and the zoom is 17677, which only the clamp brings down to
      // AI_ZOOM_MAX.
      EXPECT_LE(p.zoom, AI_ZOOM_MAX);
    }
  }
  // Positions across the whole int16 range and zooms past the last table entry must still give
  // ordered x corners inside the picture.
  for (int32_t pan : {INT16_MIN, -20000, 0, 20000, INT16_MAX}) {
    for (int32_t tilt : {INT16_MIN, 0, INT16_MAX}) {
      for (uint16_t zoom : {0, 8000, 65535}) {
        const AiBox b = AiGeo_PtzToBox(
            {static_cast<int16_t>(pan), static_cast<int16_t>(tilt), zoom}, Settings(0));
        EXPECT_LE(b.x1, b.x2);
        EXPECT_LE(b.x2, AI_PICTURE_W);
        EXPECT_LE(b.y2, AI_PICTURE_H);
      }
    }
  }
}

TEST(AiGeometry, PanRisesAlongTheMiddleRow) {
  for (uint8_t view : {0, 1}) {
    const AiGeoSettings s = Settings(view);
    int16_t last = INT16_MIN;
    // The boxes are 40 wide and step by 8 along rows 340..380, whose scaled centre lies on the
    // middle row (dy 0). The pan must never fall, including across the centre, where the sign of h
    // switches.
    for (uint16_t x = 0; x + 40 <= 1280; x += 8) {
      const AiPtz p = ToPtz({x, 340, static_cast<uint16_t>(x + 40), 380}, s);
      ASSERT_GE(p.pan, last) << "view " << int(view) << " x " << x;
      last = p.pan;
    }
  }
}

}  // namespace
