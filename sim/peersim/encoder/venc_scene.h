// Rendered pictures of the encoder stand-in: the simulated camera's view (sim/scene) from the
// device models' and the image processor's shared state, at each channel's configured size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "scene/scene.h"

struct VencSize {
  int w, h;
};

// Pixel size of a stream resolution code (the camera leaves sizes to the encoder):
//   1: 3840x2160  2: 2560x1440  3: 1920x1080  4: 1280x720  5: 640x360  6: 320x180
// any other code: 640x360.
VencSize VencResolutionSize(uint8_t code);
// The resolution code an encoder channel follows in the last memory: channels 0 and 2 the main
// stream, 1 and 3 the second stream, 4 the panorama stream (4 when the last memory is absent).
uint8_t VencChannelResolution(int channel);
// Renders the channel's current view at its size (the last picture while frozen).
const SceneImage &VencSceneRender(int channel);
// JPEG of a rendered picture, smaller than max_bytes (quality lowered until it fits); empty
// when it cannot be encoded.
std::vector<uint8_t> VencEncodeJpeg(const SceneImage &img, size_t max_bytes);
