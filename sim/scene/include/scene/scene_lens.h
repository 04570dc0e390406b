// Lens geometry of the simulated camera: field of view from the zoom position (the optical
// magnification table of the pan/tilt process, then the digital range as a crop).
#pragma once

#include <stdint.h>

#include "scene/scene_focus.h"

constexpr double kSceneWideHfovDeg = 60.0;
constexpr uint32_t kSceneZoomOpticalMax = 16384;
constexpr uint32_t kSceneZoomDigitalMax = 31424;
constexpr double kSceneDigitalMax = 12.0;  // crop factor at the end of the digital range

// Magnification against the wide end (optical times digital).
double SceneZoomRatio(uint32_t zoom);
double SceneHfovForZoom(uint32_t zoom);
