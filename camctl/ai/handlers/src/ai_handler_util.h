// Shared by the tracking handlers.
#pragma once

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
inline int ai_mode_index(uint8_t mode) {
  return mode < AI_MODE_COUNT ? mode : 0;
}
