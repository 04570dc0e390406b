// Pixel sizes of the stream resolution codes in the simulated camera (the camera leaves sizes to
// its encoder): 1 3840x2160, 2 2560x1440, 3 1920x1080, 4 1280x720, 5 640x360, 6 320x180; any
// other code 640x360.
#pragma once

#include <stdint.h>

struct StreamSize {
  int w, h;
};

constexpr StreamSize kStreamSizes[] = {{640, 360},  {3840, 2160}, {2560, 1440}, {1920, 1080},
                                       {1280, 720}, {640, 360},   {320, 180}};

constexpr StreamSize StreamResolutionSize(uint8_t code) {
  return code < sizeof kStreamSizes / sizeof kStreamSizes[0] ? kStreamSizes[code] : kStreamSizes[0];
}
