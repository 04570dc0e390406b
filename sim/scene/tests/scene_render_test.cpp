// The renderer as a pure function: geometry of the view, the image settings' effect on the
// picture, and the mapping from the models' state to the view.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <string>

#include "scene/scene.h"
#include "scene/scene_lens.h"
#include "scene/scene_params.h"

namespace {

// Shared picture size: at hfov 60 a degree is 640/60 ≈ 10.67 px.
constexpr int kW = 640, kH = 360;

// Renders into a new image each time, bypassing SceneRenderer's freeze cache.
SceneImage Render(const SceneParams &p, int w = kW, int h = kH) {
  SceneImage img;
  img.Resize(w, h);
  SceneRender(p, &img);
  return img;
}

// All other fields keep SceneParams' defaults.
SceneParams At(double pan, double tilt, double hfov = 60) {
  SceneParams p;
  p.pan_deg = pan;
  p.tilt_deg = tilt;
  p.hfov_deg = hfov;
  return p;
}

struct Landmark {
  double cx, cy, width;
};
// A missing landmark fails through EXPECT and returns zeros, so the case's position checks then
// fail as well.
Landmark Find(const SceneImage &img) {
  Landmark l{};
  EXPECT_TRUE(SceneFindMagenta(img, &l.cx, &l.cy, &l.width)) << "magenta landmark not in view";
  return l;
}

TEST(SceneRender, LandmarkGeometry) {
  struct Case {
    const char *name;
    double pan, tilt, hfov;
    double cx, cy, width;  // expected centre and width in pixels; width < 0: not checked
  };
  const double px_per_deg = kW / 60.0;
  // The expectations follow from the scale. The radius-2 disc is 4 degrees, about 42.7 px, at hfov
  // 60. Panning 5 degrees right moves it about 53.3 px left, and halving hfov doubles both.
  const Case cases[] = {
      {"centred at pan 30", 30, 0, 60, kW / 2.0, kH / 2.0, 4 * px_per_deg},
      {"pan +5 moves it left", 35, 0, 60, kW / 2.0 - 5 * px_per_deg, kH / 2.0, -1},
      {"pan 20 puts it right", 20, 0, 60, kW / 2.0 + 10 * px_per_deg, kH / 2.0, -1},
      {"tilt +4 moves it down", 30, 4, 60, kW / 2.0, kH / 2.0 + 4 * px_per_deg, -1},
      {"2x zoom doubles it", 30, 0, 30, kW / 2.0, kH / 2.0, 8 * px_per_deg},
      {"2x zoom doubles the offset", 33, 0, 30, kW / 2.0 - 6 * px_per_deg, kH / 2.0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Landmark l = Find(Render(At(c.pan, c.tilt, c.hfov)));
    // The centre is measured from chroma samples 2 luma pixels apart, so it is checked with a
    // tolerance rather than exactly.
    EXPECT_NEAR(l.cx, c.cx, 2.5);
    EXPECT_NEAR(l.cy, c.cy, 2.5);
    if (c.width > 0) {
      EXPECT_NEAR(l.width, c.width, 3.0);
    }
  }
}

TEST(SceneRender, MirrorAndFlipInvertPixelOrder) {
  SceneParams p = At(25, 3);
  const SceneImage plain = Render(p);
  p.mirror = true;
  const SceneImage mirrored = Render(p);
  p.mirror = false;
  p.flip = true;
  const SceneImage flipped = Render(p);
  // The moving subject is drawn at its own place, so compare rows far from it: the whole
  // picture at pan 25 is away from the subject's path (pan -35..-5).
  for (int y = 0; y < kH; y += 7) {
    for (int x = 0; x < kW; x += 5) {
      // Mirror reverses each row and flip reverses the row order; both are checked on a sparse 5x7
      // grid of samples.
      ASSERT_EQ(mirrored.y[y * kW + x], plain.y[y * kW + (kW - 1 - x)]) << x << "," << y;
      ASSERT_EQ(flipped.y[y * kW + x], plain.y[(kH - 1 - y) * kW + x]) << x << "," << y;
    }
  }
}

TEST(SceneRender, ImageSettingsChangeThePicture) {
  // Each case changes one field of this base and compares the result with the base picture.
  const SceneParams base = At(10, -5);
  const SceneImage ref = Render(base);
  struct Case {
    const char *name;
    std::function<void(SceneParams &)> set;
    std::function<void(const SceneImage &)> check;
  };
  const Case cases[] = {
      {"black and white has zero chroma",
       [](SceneParams &p) { p.effect = SceneEffect::kBlackWhite; },
       [](const SceneImage &img) { EXPECT_EQ(SceneMaxChroma(img), 0); }},
      {"focus error lowers sharpness", [](SceneParams &p) { p.blur_px = 6; },
       [&](const SceneImage &img) { EXPECT_LT(SceneSharpness(img), 0.6 * SceneSharpness(ref)); }},
      {"more exposure raises brightness", [](SceneParams &p) { p.exposure_ev = 1; },
       [&](const SceneImage &img) { EXPECT_GT(SceneMeanLuma(img), SceneMeanLuma(ref) + 20); }},
      {"less exposure darkens", [](SceneParams &p) { p.exposure_ev = -1; },
       [&](const SceneImage &img) { EXPECT_LT(SceneMeanLuma(img), SceneMeanLuma(ref) - 20); }},
      {"red gain casts red", [](SceneParams &p) { p.wb_r = 1.5; },
       [&](const SceneImage &img) {
         // A red gain of 1.5 adds (1.5-1)*90 = 45 to V where nothing clamps, so the mean V shift
         // must exceed 30 while U stays within 1.
         double a = 0, b = 0;
         for (size_t i = 0; i < img.v.size(); ++i) a += img.v[i] - ref.v[i];
         for (size_t i = 0; i < img.u.size(); ++i) b += img.u[i] - ref.u[i];
         EXPECT_GT(a / img.v.size(), 30);
         EXPECT_NEAR(b / img.u.size(), 0, 1);
       }},
      {"negative inverts luma", [](SceneParams &p) { p.effect = SceneEffect::kNegative; },
       [&](const SceneImage &img) { EXPECT_EQ(img.y[1234], 255 - ref.y[1234]); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SceneParams p = base;
    c.set(p);
    c.check(Render(p));
  }
}

TEST(SceneRender, SamePictureForSameParamsAndFreezeKeepsIt) {
  SceneParams p = At(-20, -6);  // the subject's path
  // Equal params give identical luma, including the noise, whose seed comes only from time_ms.
  EXPECT_EQ(Render(p).y, Render(p).y);
  p.noise = 8;
  EXPECT_EQ(Render(p).y, Render(p).y);

  SceneRenderer r;
  p.time_ms = 1000;
  const std::vector<uint8_t> first = r.Render(p, false, kW, kH).y;
  p.time_ms = 6000;  // the subject has walked on
  p.pan_deg = 0;
  // Frozen at the same size returns the cached picture, even though time and pan have changed.
  EXPECT_EQ(r.Render(p, true, kW, kH).y, first);
  // Unfrozen, the new pan and time render a different picture.
  EXPECT_NE(r.Render(p, false, kW, kH).y, first);
}

TEST(SceneRender, SubjectMovesOnItsPath) {
  double pan0, tilt0, pan1, tilt1;
  SceneSubjectAt(0, &pan0, &tilt0);
  // At 5000 ms the pan is -20+15*sin(pi/2) = -5.
  SceneSubjectAt(5000, &pan1, &tilt1);
  EXPECT_NEAR(pan0, -20, 1e-9);
  EXPECT_NEAR(pan1, -5, 1e-9);
  SceneParams a = At(-20, -6), b = a;
  // At 2500 ms the subject's pan is -20+15*sin(pi/4) ≈ -9.4, so the picture centred at -20
  // changes.
  b.time_ms = 2500;
  EXPECT_NE(Render(a).y, Render(b).y);
}

TEST(SceneLens, FieldOfViewAndFocus) {
  // The wide end must give ratio 1, so hfov stays exactly 60.
  EXPECT_DOUBLE_EQ(SceneHfovForZoom(0), kSceneWideHfovDeg);
  // Zoom position 8192 is index 1387 of the magnification table: between 2.03 and 5.905.
  EXPECT_GT(SceneZoomRatio(8192), 2.03);
  EXPECT_LT(SceneZoomRatio(8192), 5.905);
  EXPECT_NEAR(SceneZoomRatio(kSceneZoomOpticalMax), 20.56, 0.5);
  // The digital range starts from the optical end's ratio, so the step across the boundary is
  // small.
  EXPECT_NEAR(SceneZoomRatio(kSceneZoomOpticalMax + 1), SceneZoomRatio(kSceneZoomOpticalMax), 0.1);
  EXPECT_NEAR(SceneZoomRatio(kSceneZoomDigitalMax),
              SceneZoomRatio(kSceneZoomOpticalMax) * kSceneDigitalMax, 1e-6);
  EXPECT_GT(SceneZoomRatio(20000), SceneZoomRatio(kSceneZoomOpticalMax));
  for (uint32_t z : {0u, 4000u, 16384u, 30000u}) {
    // Being 0x400 steps out of focus gives 0x400/0x100 = 4 px of blur. Zoom 30000 uses the
    // optical-end focus, because focus clamps zoom to 16384.
    EXPECT_EQ(SceneBlurForFocus(z, SceneInFocus(z)), 0) << z;
    EXPECT_GT(SceneBlurForFocus(z, SceneInFocus(z) + 0x400), 3) << z;
  }
  EXPECT_EQ(SceneInFocus(0), 0x1200u);  // the lens model's wide-end focus is sharp
}

TEST(SceneFeed, StateToView) {
  SceneFeedRecord s{};
  s.flags = SCENE_FEED_HEAD | SCENE_FEED_LENS | SCENE_FEED_ISP;
  // A negative shaft position must come out as a positive view pan.
  s.pan_pos = static_cast<int32_t>(-30 * 1584.3555555555556);
  s.tilt_pos = static_cast<int32_t>(-10 * 1493.3333333333333);
  s.zoom = 0;
  // Focus is 0x800 past the wide-end in-focus 0x1200, which gives 8 px of blur. Mode 3 is not
  // auto, so the blur applies.
  s.focus = 0x1200 + 0x800;
  s.focus_mode = 3;
  // Shutter 6, iris 14 and compensation 5 are the normal indices, so with AE mode 0 the exposure
  // is (5-5)*0.5 = 0 EV.
  s.isp[5][1] = 6;
  s.isp[7][1] = 14;
  s.isp[11][1] = 5;
  // Field 1 equal to 2 (on) mirrors; field 2 is 3, not on, so there is no flip.
  s.isp[39][1] = 2;
  s.isp[39][2] = 3;
  s.isp[28][1] = 4;
  // frozen starts true to show that the call clears it.
  bool frozen = true;
  SceneParams p = SceneParamsFromFeed(s, 0, &frozen);
  EXPECT_FALSE(frozen);
  EXPECT_NEAR(p.pan_deg, 30, 0.01);
  EXPECT_NEAR(p.tilt_deg, -10, 0.01);
  EXPECT_DOUBLE_EQ(p.hfov_deg, 60);
  EXPECT_GT(p.blur_px, 5);
  EXPECT_TRUE(p.mirror);
  EXPECT_FALSE(p.flip);
  EXPECT_EQ(p.effect, SceneEffect::kBlackWhite);
  EXPECT_DOUBLE_EQ(p.exposure_ev, 0);

  // Manual exposure with gain up: brighter and noisier; auto focus: sharp.
  s.isp[4][1] = 3;
  s.isp[6][1] = 6;
  s.focus_mode = 2;
  s.isp[40][1] = 2;
  p = SceneParamsFromFeed(s, 0, &frozen);
  EXPECT_GT(p.exposure_ev, 2);
  EXPECT_GT(p.noise, 0);
  EXPECT_EQ(p.blur_px, 0);
  EXPECT_TRUE(frozen);
  const double dark = SceneMeanLuma(Render(At(0, 0)));
  SceneParams bright = At(0, 0);
  bright.exposure_ev = p.exposure_ev;
  EXPECT_GT(SceneMeanLuma(Render(bright)), dark + 30);

  // Manual white balance gains, unseen brightness leaves the luma alone.
  s.isp[17][1] = 5;
  s.isp[19][1] = 96;
  s.isp[20][1] = 32;
  p = SceneParamsFromFeed(s, 0, &frozen);
  EXPECT_DOUBLE_EQ(p.wb_r, 1.5);
  EXPECT_DOUBLE_EQ(p.wb_b, 0.5);
  // Brightness applies only after code 24 is marked seen; its field here is still 0.
  EXPECT_EQ(p.brightness, 0);
  const uint32_t fields[4] = {0, 15, 0, 0};
  // SceneFeedIsp stores field 1 = 15 and sets code 24's seen bit, which gives brightness (15-7)*6
  // = 48.
  SceneFeedIsp(&s, 24, fields);
  EXPECT_GT(SceneParamsFromFeed(s, 0, &frozen).brightness, 0);
}

}  // namespace
