// Shared by the sources of the AI library only.
#pragma once

#include <stdint.h>

#include "runtime/ai_records.h"
#include "runtime/last_mem.h"

// Opens the four semaphores (tests: in their own /dev/shm) with a shorter bounded wait; in the
// test seams library.
void AiCfg_OpenSemaphoresForTest(uint32_t wait_ms);
// Opens each of the four semaphores not open yet.
void ai_open_missing_semaphores();

// Picture mirror and flip of the last memory, read under Last_mem_mutex.
void AiCfg_MirrorFlip(uint8_t *mirror, uint8_t *flip);
// The camera's current position from the last memory, in AI units.
AiPtz AiCfg_CurrentPtz();

// The per-mode index of a mode byte (a bad byte reads mode 0's entries).
inline int ai_mode_index(uint8_t mode) {
  return mode < AI_MODE_COUNT ? mode : 0;
}
// A zone as taken over from the AI process: each corner limited to the picture.
inline AiBox ai_clamp_box(AiBox b) {
  if (b.x1 > AI_PICTURE_W) b.x1 = AI_PICTURE_W;
  if (b.x2 > AI_PICTURE_W) b.x2 = AI_PICTURE_W;
  if (b.y1 > AI_PICTURE_H) b.y1 = AI_PICTURE_H;
  if (b.y2 > AI_PICTURE_H) b.y2 = AI_PICTURE_H;
  return b;
}
inline bool ai_box_zero(const AiBox &b) {
  return b.x1 == 0 && b.y1 == 0 && b.x2 == 0 && b.y2 == 0;
}
inline bool ai_box_equal(const AiBox &a, const AiBox &b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
constexpr AiBox kAiFullPicture{0, 0, AI_PICTURE_W, AI_PICTURE_H};
