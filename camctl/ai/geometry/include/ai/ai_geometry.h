// Conversions between boxes in the AI process's 1280 x 720 panorama picture and absolute
// positions of the PTZ camera in AI units (pan = motor steps / 10, tilt = motor steps / 5,
// zoom = lens zoom position). Pure functions: every setting they depend on is passed in.
#pragma once

#include <stdint.h>

#include "runtime/ai_records.h"

// What both conversions read: the track view and lens vertical position of the AI last
// memory, picture mirror and flip of the last memory (2 = on), and the tracking calibration.
struct AiGeoSettings {
  uint8_t track_view;
  uint8_t lens_vertical_pos;
  uint8_t pict_mirror;
  uint8_t pict_flip;
  AiTrackCaliRecord cali;
};

constexpr int AI_ZOOM_STEP_COUNT = 190;
// Entry u: the first lens zoom position at which the magnification has passed step u.
extern const int16_t zoom_step_table[AI_ZOOM_STEP_COUNT];
constexpr uint16_t AI_ZOOM_MAX = 16384;

// Pan and tilt offsets (AI units) used by the box-to-position conversion.
struct AiGeoOffsets {
  double pan;
  double tilt;
};
AiGeoOffsets AiGeo_BoxOffsets(const AiGeoSettings &s);

// The lens model of a track view: focal constant and radial correction rc(r).
double AiGeo_Focal(uint8_t track_view);
double AiGeo_RadialCorrection(uint8_t track_view, double r);

// The one checked conversion of a computed value to an integer: truncation toward zero,
// NaN gives 0, the result is limited to lo..hi.
int32_t AiGeo_TruncClamp(double value, int32_t lo, int32_t hi);

// Box (two words X1 | Y1 << 16 and X2 | Y2 << 16) to position. fit = 1 when X2 - X1 <= Y2 - Y1
// (the height decides the zoom), else 0.
AiPtz AiGeo_BoxToPtz(uint32_t low, uint32_t high, uint8_t fit, const AiGeoSettings &s);
// The box a position shows, limited to the picture.
AiBox AiGeo_PtzToBox(const AiPtz &ptz, const AiGeoSettings &s);

// Half width and half height of the box shown at a zoom position.
void AiGeo_HalfSize(uint16_t zoom, int32_t *hw, int32_t *hh);

inline uint32_t AiGeo_Word(uint16_t x, uint16_t y) {
  return static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16);
}
inline uint8_t AiGeo_Fit(const AiBox &b) {
  return static_cast<int32_t>(b.x2) - b.x1 <= static_cast<int32_t>(b.y2) - b.y1 ? 1 : 0;
}
