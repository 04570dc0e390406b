#include "scene/scene_focus.h"

#include <math.h>

namespace {

constexpr uint32_t kFocusWide = 0x1200;  // the lens model's wide-end default focus
constexpr uint32_t kFocusTele = 0x2800;  // in focus at the optical tele end
constexpr uint32_t kZoomOpticalMax = 16384;
constexpr double kFocusPerBlurPx = 0x100;  // focus steps off per pixel of blur
constexpr double kMaxBlurPx = 12;

}  // namespace

uint32_t SceneInFocus(uint32_t zoom) {
  const uint32_t z = zoom > kZoomOpticalMax ? kZoomOpticalMax : zoom;
  const double f = static_cast<double>(z) / kZoomOpticalMax;
  return kFocusWide + static_cast<uint32_t>((kFocusTele - kFocusWide) * f * f + 0.5);
}

double SceneBlurForFocus(uint32_t zoom, uint32_t focus) {
  const double err = fabs(static_cast<double>(focus) - SceneInFocus(zoom));
  const double r = err / kFocusPerBlurPx;
  return r > kMaxBlurPx ? kMaxBlurPx : r;
}
