// The in-focus position for each zoom position, shared by the lens model's autofocus figure and
// the renderer's focus blur.
#pragma once

#include <stdint.h>

// Focus position (0..0x3000) at which the picture is sharp for this zoom position.
uint32_t SceneInFocus(uint32_t zoom);
// Blur radius (pixels of a 1280-wide picture) for a focus position at a zoom position.
double SceneBlurForFocus(uint32_t zoom, uint32_t focus);
