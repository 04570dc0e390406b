// Shared by the tracking handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ai/ai_memory.h"
#include "runtime/cmd_record.h"

// The AI segments exist (else every tracking command is refused).
inline bool AiSegmentsReady() {
  return g_pAI_Info != nullptr && g_pAI_LastMem != nullptr && g_pAI_TrackSet != nullptr &&
         g_pAI_TrackCali != nullptr;
}
// A command from the infrared remote is taken only from its socket selector 1.
inline bool AiIrRuleOk(const CmdSlot *slot) {
  return slot->cmd.source != SRC_IR || slot->cmd.ir_socket == 1;
}
// What the acceptance phase checks, read without the AI last memory's semaphore: the acceptance
// runs on the dispatcher's main thread, which another process holding the semaphore (a hung AI
// program) must not stall. The execution phase works under the semaphore.
inline AiLastMemRecord AiPeekLastMem() {
  AiLastMemRecord r;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(g_pAI_LastMem);
  uint8_t *dst = reinterpret_cast<uint8_t *>(&r);
  for (size_t i = 0; i < sizeof r; ++i) dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
  return r;
}

inline int ai_mode_index(uint8_t mode) {
  return mode < AI_MODE_COUNT ? mode : 0;
}
