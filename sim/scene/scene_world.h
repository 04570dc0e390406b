// The panorama behind the renderer: 8 texels a degree, pan -180..180 by tilt +90..-90, YUV
// 4:4:4, built on first use.
#pragma once

#include <stdint.h>

constexpr int kScenePxPerDeg = 8;
constexpr int kScenePanoW = 360 * kScenePxPerDeg;
constexpr int kScenePanoH = 180 * kScenePxPerDeg;

struct ScenePano {
  uint8_t *y, *u, *v;  // kScenePanoW * kScenePanoH each
};

const ScenePano &ScenePanoGet();

struct SceneYuv {
  uint8_t y, u, v;
};
SceneYuv SceneRgbToYuv(int r, int g, int b);
