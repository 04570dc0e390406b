// The view (SceneParams) the simulated camera's live state gives: head angles, field of view,
// focus blur, exposure, white balance, mirror/flip and effects; frozen from the freeze setting.
#pragma once

#include <stdint.h>

#include "scene/scene.h"
#include "scene/scene_feed.h"

SceneParams SceneParamsFromFeed(const SceneFeedRecord &s, uint32_t time_ms, bool *frozen);
