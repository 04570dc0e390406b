// Test seam of the tracking handlers: a shorter wait after a calibration view change. Built into
// a library that only tests link.
#include <atomic>

#include "ai/ai_handlers.h"

extern std::atomic<uint32_t> g_ai_settle_ms;

void AiHandlers_SetSettleMsForTest(uint32_t ms) {
  g_ai_settle_ms.store(ms);
}
