// Test helper: a JPEG file decoded into the renderer's picture layout (YUV 4:2:0).
#pragma once

#include <string>

#include "scene/scene.h"

// False when the bytes are not a whole JPEG picture.
bool DecodeJpeg(const std::string &bytes, SceneImage *img);
