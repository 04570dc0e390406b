// Box <-> position conversions of the tracking (see ai_geometry.h).
#include "ai/ai_geometry.h"

#include <math.h>

namespace {

// kDeg turns radians into degrees. The step and pixel rates below are used only by AiGeo_PtzToBox,
// and kSensorPitch only by AiGeo_BoxToPtz, where it scales the corrected radius before the atan.
constexpr double kPi = 3.1415926;
constexpr double kDeg = 180.0 / kPi;
constexpr double kPanStepsPerDegree = 1584.3555555555556;   // 71296 / 45
constexpr double kTiltStepsPerDegree = 1493.3333333333333;  // 4480 / 3
constexpr double kPixelsPerDegreeX = 14.645308924485125;    // 1280 / 87.4
constexpr double kPixelsPerDegreeY = 12.926391382405745;    // 720 / 55.7
constexpr double kSensorPitch = 0.0029;

// Wraps like a cast of an int to a 16-bit field (modular since C++20).
int16_t as_s16(int32_t v) {
  return static_cast<int16_t>(v);
}

int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Only the value 2 counts as on; any other value, such as the tests' 3, leaves mirror and flip
// off.
bool mirror_on(const AiGeoSettings &s) {
  return s.pict_mirror == 2;
}
bool flip_on(const AiGeoSettings &s) {
  return s.pict_flip == 2;
}

// Calibration set 4 while the picture is upright, set 10 while it is flipped.
void set_offsets(const AiGeoSettings &s, int32_t *pan, int32_t *tilt) {
  *pan = flip_on(s) ? s.cali.set10_pan : s.cali.set4_pan;
  *tilt = flip_on(s) ? s.cali.set10_tilt : s.cali.set4_tilt;
}

}  // namespace

const int16_t zoom_step_table[AI_ZOOM_STEP_COUNT] = {
    459,   1330,  2098,  2760,  3354,  3890,  4390,  4813,  5237,  5596,   //
    5949,  6279,  6567,  6856,  7126,  7362,  7591,  7827,  8038,  8227,   //
    8415,  8603,  8792,  8951,  9110,  9263,  9416,  9551,  9686,  9816,   //
    9951,  10075, 10187, 10298, 10416, 10528, 10634, 10734, 10834, 10928,  //
    11028, 11122, 11216, 11299, 11381, 11469, 11552, 11634, 11723, 11799,  //
    11870, 11946, 12017, 12093, 12164, 12235, 12311, 12382, 12441, 12505,  //
    12570, 12635, 12699, 12764, 12829, 12888, 12953, 13011, 13064, 13123,  //
    13182, 13235, 13294, 13353, 13406, 13465, 13517, 13570, 13623, 13670,  //
    13723, 13776, 13824, 13876, 13924, 13977, 14029, 14077, 14130, 14171,  //
    14212, 14259, 14300, 14347, 14388, 14436, 14477, 14524, 14565, 14606,  //
    14653, 14694, 14736, 14771, 14806, 14842, 14877, 14912, 14948, 14983,  //
    15012, 15048, 15083, 15118, 15154, 15189, 15224, 15259, 15289, 15318,  //
    15342, 15365, 15389, 15412, 15436, 15460, 15483, 15501, 15524, 15548,  //
    15571, 15595, 15618, 15642, 15666, 15689, 15713, 15730, 15754, 15777,  //
    15801, 15824, 15848, 15872, 15889, 15901, 15907, 15919, 15930, 15936,  //
    15948, 15954, 15966, 15977, 15983, 15995, 16007, 16013, 16025, 16036,  //
    16042, 16054, 16060, 16072, 16083, 16089, 16101, 16113, 16119, 16130,  //
    16136, 16148, 16160, 16166, 16178, 16189, 16195, 16207, 16225, 16236,  //
    16242, 16254, 16266, 16272, 16283, 16295, 16301, 16313, 16325, 16331,  //
};

// NaN is tested first because every comparison with NaN is false and converting NaN to an integer
// is undefined; infinities and out-of-range values stop at the bounds before the cast. Example:
// -2.9 gives -2, not -3, and NaN with the range 10..20 gives 10.
int32_t AiGeo_TruncClamp(double value, int32_t lo, int32_t hi) {
  if (isnan(value)) return clamp_i(0, lo, hi);
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<int32_t>(value);  // in range: truncation toward zero
}

// Views 0 and 1 add the user offsets, view 2 takes the calibration set alone, and any other view
// gives 0, 0. Mirror negates only the pan; flip only chooses set 10 and keeps the tilt's sign,
// whereas AiGeo_PtzToBox negates its tilt offset on flip.
AiGeoOffsets AiGeo_BoxOffsets(const AiGeoSettings &s) {
  int32_t pan = 0, tilt = 0;
  set_offsets(s, &pan, &tilt);
  AiGeoOffsets o{0.0, 0.0};
  if (s.track_view == 0 || s.track_view == 1) {
    o.pan = static_cast<double>(pan + s.cali.user_pan);
    o.tilt = static_cast<double>(tilt + s.cali.user_tilt);
  } else if (s.track_view == 2) {
    o.pan = pan;
    o.tilt = tilt;
  }
  if (mirror_on(s)) o.pan = -o.pan;
  return o;
}

double AiGeo_Focal(uint8_t track_view) {
  return track_view == 0 ? 6.0 : track_view == 1 ? 2.9 : 0.0;
}

double AiGeo_RadialCorrection(uint8_t track_view, double r) {
  const double r2 = r * r, r3 = r2 * r, r4 = r3 * r;
  // At r = 0 only the constant term is left: 0.2547 for view 0 and -0.3475 for view 1. So a
  // centred box gives pan 1 in view 0 and -3 in view 1 rather than 0.
  if (track_view == 0) return 8e-11 * r4 + 3e-9 * r3 + 5e-5 * r2 + 0.9926 * r + 0.2547;
  if (track_view == 1) return 8e-11 * r4 - 5e-8 * r3 - 4e-5 * r2 + 1.0084 * r - 0.3475;
  return 0.0;
}

AiPtz AiGeo_BoxToPtz(uint32_t low, uint32_t high, uint8_t fit, const AiGeoSettings &s) {
  // The 1280 x 720 corner words are scaled by 1.5. After truncation, as_s16 wraps any word, even
  // 0xFFFF, into a 16-bit value.
  const uint16_t X1 = low & 0xFFFF, Y1 = low >> 16, X2 = high & 0xFFFF, Y2 = high >> 16;
  // The panorama box in the 1920 x 1080 sensor frame.
  const int32_t x1 = as_s16(static_cast<int32_t>(1.5 * X1));
  const int32_t y1 = as_s16(static_cast<int32_t>(1.5 * Y1));
  const int32_t x2 = as_s16(static_cast<int32_t>(1.5 * X2));
  const int32_t y2 = as_s16(static_cast<int32_t>(1.5 * Y2));
  const AiGeoOffsets off = AiGeo_BoxOffsets(s);

  // Zoom from the box size.
  double w = x2 - x1, hgt = y2 - y1;
  if (s.track_view == 1) {
    w = 1.93 * w;
    hgt = 2.2 * hgt;
  }
  // Example, the centred box 560,300,720,420: the scaled width is 240 and the height 180; fit is 0
  // (160 > 120), so sz = 240 / 2.76 = 86.96 and zoom = 0.0118 * 86.96² - 28.942 * 86.96 + 17677 =
  // 15249.5, stored as 15249. An empty box (sz 0) gives 17677, which the clamp cuts to
  // AI_ZOOM_MAX.
  const double sz = fit == 1 ? hgt / 1.54 : w / 2.76;
  const double zoom = 0.0118 * sz * sz - 28.942 * sz + 17677.0;

  AiPtz out{};
  out.zoom = static_cast<uint16_t>(AiGeo_TruncClamp(zoom, 0, AI_ZOOM_MAX));
  const double f = AiGeo_Focal(s.track_view);
  // The zoom is worked out before this return, so view 2 and unknown views still get a zoom from
  // the box size.
  if (s.track_view != 0 && s.track_view != 1) {
    // No lens model: the camera is put onto the calibration offsets.
    out.pan = static_cast<int16_t>(AiGeo_TruncClamp(off.pan, INT16_MIN, INT16_MAX));
    out.tilt = static_cast<int16_t>(AiGeo_TruncClamp(off.tilt, INT16_MIN, INT16_MAX));
    return out;
  }

  // Halving uses integer division, so the centre is exact only when the scaled corner sum is even.
  const int32_t dx = (x1 + x2) / 2 - 960, dy = (y1 + y2) / 2 - 540;
  const double r = sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  // theta comes from absolute values, so its cos and sin are never negative. The two lines below
  // set the signs of h and v from the half of the picture the centre lies in.
  const double theta = atan2(fabs(static_cast<double>(dy)), fabs(static_cast<double>(dx)));
  const double c = AiGeo_RadialCorrection(s.track_view, r);
  double h = c * cos(theta), v = c * sin(theta);
  // A centre left of 1920 / 2 forces a negative pan term, and one below 1081 / 2 (picture y grows
  // downward) a negative tilt term. A centre exactly on an axis keeps the sign that c gave.
  if (x1 + x2 < 1920 && dx != 0) h = -fabs(h);
  if (y1 + y2 > 1081 && dy != 0) v = -fabs(v);
  const double a = kSensorPitch * h, b = kSensorPitch * v;
  const double alpha = atan(a / sqrt(f * f + b * b)) * kDeg;
  const double beta = atan(b / sqrt(f * f + a * a)) * kDeg;

  const double pan = off.pan + 158.0 * alpha;
  double tilt;
  // With lens_vertical_pos 1 the tilt offset is added in AI units. Otherwise it is read as degrees
  // times 355, passed through the lens together with the horizontal term a, and scaled by 299 like
  // beta. In the tests an offset of 355 is one degree and turns the right box's tilt 123 into 412.
  if (s.lens_vertical_pos == 1) {
    tilt = 299.0 * beta + off.tilt;
  } else {
    const double gamma =
        atan(tan((off.tilt / 355.0) * kPi / 180.0) * f / sqrt(f * f + a * a)) * kDeg;
    tilt = 299.0 * beta + 299.0 * gamma;
  }
  out.pan = static_cast<int16_t>(AiGeo_TruncClamp(pan, INT16_MIN, INT16_MAX));
  out.tilt = static_cast<int16_t>(AiGeo_TruncClamp(tilt, INT16_MIN, INT16_MAX));
  return out;
}

// u is the first table entry not below zoom, so zoom 459 gives u 0 and 460 gives u 1; m = u / 10 +
// 1 groups ten steps per band. Example, zoom 459 with m 1: 7680 / 10 / 2 = 384, plus 2.4 gives a
// half width of 386 and a half height of (386 + 1.8) / 1.778 = 218. A zoom above the last entry,
// 16331, gets the fixed 67 x 57.
void AiGeo_HalfSize(uint16_t zoom, int32_t *hw, int32_t *hh) {
  int u = 0;
  while (u < AI_ZOOM_STEP_COUNT && zoom_step_table[u] < zoom) ++u;
  if (u == AI_ZOOM_STEP_COUNT) {
    *hw = 67;
    *hh = 57;
    return;
  }
  const int32_t m = u / 10 + 1;
  int32_t w = static_cast<int32_t>(static_cast<double>((7680 / (10 * m)) / 2) + 2.4 * m);
  if (w < 2) w = 2;
  int32_t h = static_cast<int32_t>((w + 1.8 * m) / 1.778);
  if (h < 1) h = 1;
  *hw = w;
  *hh = h;
}

// Unlike AiGeo_BoxOffsets, this adds the user offsets for every view, and flip negates the tilt
// offset.
AiBox AiGeo_PtzToBox(const AiPtz &ptz, const AiGeoSettings &s) {
  int32_t hw = 0, hh = 0;
  AiGeo_HalfSize(ptz.zoom, &hw, &hh);
  int32_t set_pan = 0, set_tilt = 0;
  set_offsets(s, &set_pan, &set_tilt);
  int32_t pan_off = set_pan + s.cali.user_pan, tilt_off = set_tilt + s.cali.user_tilt;
  if (mirror_on(s)) pan_off = -pan_off;
  if (flip_on(s)) tilt_off = -tilt_off;

  // k takes a pan-proportional number of pixels off x. For pan 1000: k = 13400 / 1584.36,
  // truncated to 8, and x = 92.4 - 8, truncated to 84. At home with tilt_off 0, y = 12.926 * 5 *
  // 688 / 1493.33 = 29.8, truncated to 29.
  const double P = 10.0 * ptz.pan;
  const int32_t k = static_cast<int32_t>(1.34 * P / kPanStepsPerDegree);
  int32_t x = static_cast<int32_t>(
      kPixelsPerDegreeX * (10.0 * (ptz.pan - pan_off)) / kPanStepsPerDegree - k);
  int32_t y = static_cast<int32_t>(kPixelsPerDegreeY * (5.0 * (ptz.tilt - (tilt_off - 688))) /
                                   kTiltStepsPerDegree);
  if (mirror_on(s)) x = -x;
  if (flip_on(s)) y = -y;

  AiBox box{};
  // Each corner is wrapped to 16 bits and then clamped to the picture. A box far off one side
  // collapses onto that edge; for example, pan 20000 gives x1 = x2 = 1280 in the tests.
  box.x1 = static_cast<uint16_t>(clamp_i(as_s16(640 + x - hw), 0, AI_PICTURE_W));
  box.x2 = static_cast<uint16_t>(clamp_i(as_s16(640 + x + hw), 0, AI_PICTURE_W));
  box.y1 = static_cast<uint16_t>(clamp_i(as_s16(360 - y - hh), 0, AI_PICTURE_H));
  box.y2 = static_cast<uint16_t>(clamp_i(as_s16(360 - y + hh), 0, AI_PICTURE_H));
  return box;
}
