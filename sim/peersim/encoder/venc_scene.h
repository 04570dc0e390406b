// Rendered pictures of the encoder stand-in: the simulated camera's view (sim/scene) from the
// device models' and the image processor's shared state, at each channel's configured size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "scene/scene.h"
#include "scene/stream_sizes.h"

// The resolution code an encoder channel follows in the last memory: channels 0 and 2 the main
// stream, 1 and 3 the second stream, 4 the panorama stream (4 when the last memory is absent).
uint8_t VencChannelResolution(int channel);
// Renders the channel's current view at its size (the last picture while frozen).
const SceneImage &VencSceneRender(int channel);
// JPEG of a rendered picture, smaller than max_bytes (quality lowered until it fits); empty
// when it cannot be encoded.
std::vector<uint8_t> VencEncodeJpeg(const SceneImage &img, size_t max_bytes);
