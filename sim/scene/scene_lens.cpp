#include "scene/scene_lens.h"

#include <math.h>

#include "pt_motion.h"

namespace {

constexpr uint32_t kFocusWide = 0x1200;    // the lens model's wide-end default focus
constexpr uint32_t kFocusTele = 0x2800;    // in focus at the optical tele end
constexpr double kFocusPerBlurPx = 0x100;  // focus steps off per pixel of blur
constexpr double kMaxBlurPx = 12;

}  // namespace

double SceneZoomRatio(uint32_t zoom) {
  if (zoom <= kSceneZoomOpticalMax) {
    // The index of the pan/tilt process's magnification table for a zoom position.
    return ZoomRatioTable(static_cast<int>((zoom * 2775u) >> 14));
  }
  const uint32_t z = zoom > kSceneZoomDigitalMax ? kSceneZoomDigitalMax : zoom;
  const double f =
      static_cast<double>(z - kSceneZoomOpticalMax) / (kSceneZoomDigitalMax - kSceneZoomOpticalMax);
  return SceneZoomRatio(kSceneZoomOpticalMax) * (1.0 + (kSceneDigitalMax - 1.0) * f);
}

double SceneHfovForZoom(uint32_t zoom) {
  return kSceneWideHfovDeg / SceneZoomRatio(zoom);
}
