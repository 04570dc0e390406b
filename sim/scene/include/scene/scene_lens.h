// Lens geometry of the simulated camera: field of view from the zoom position (the optical
// magnification table of the pan/tilt process, then the digital range as a crop), and the
// in-focus position for each zoom position, shared by the lens model's autofocus figure and the
// renderer's focus blur.
#pragma once

#include <stdint.h>

constexpr double kSceneWideHfovDeg = 60.0;
constexpr uint32_t kSceneZoomOpticalMax = 16384;
constexpr uint32_t kSceneZoomDigitalMax = 31424;
constexpr double kSceneDigitalMax = 12.0;  // crop factor at the end of the digital range

// Magnification against the wide end (optical times digital).
double SceneZoomRatio(uint32_t zoom);
double SceneHfovForZoom(uint32_t zoom);
// Focus position (0..0x3000) at which the picture is sharp for this zoom position.
uint32_t SceneInFocus(uint32_t zoom);
// Blur radius (pixels of a 1280-wide picture) for a focus position at a zoom position.
double SceneBlurForFocus(uint32_t zoom, uint32_t focus);
