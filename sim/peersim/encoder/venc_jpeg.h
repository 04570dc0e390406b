// Small, valid baseline JPEG pictures for the encoder stand-in: a 64x48 grey test pattern
// that changes with the frame number, and a comment naming channel and frame. Every frame
// has its own bytes and its own length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

constexpr int VENC_JPEG_WIDTH = 64;
constexpr int VENC_JPEG_HEIGHT = 48;

// The picture of frame seq on a channel.
std::vector<uint8_t> VencFrameJpeg(uint32_t seq, uint8_t channel);
