// Test seams of the AI library: the semaphores opened with a shorter wait, and the process
// operations of the AI program's supervision replaced. Built into a library that only tests link.
#include <sys/types.h>

#include <atomic>

#include "ai/ai_process.h"
#include "ai_internal.h"

extern std::atomic<uint32_t> g_ai_sem_wait_ms;
extern std::atomic<pid_t> g_ai_in_flight;
extern std::atomic<bool> g_ai_missing_reported;
extern const AiProcessOps kAiRealOps;
extern AiProcessOps g_ai_ops;

void AiCfg_OpenSemaphoresForTest(uint32_t wait_ms) {
  g_ai_sem_wait_ms.store(wait_ms);
  ai_open_missing_semaphores();
}

void AiProcess_SetOpsForTest(const AiProcessOps *ops) {
  g_ai_ops = ops != nullptr ? *ops : kAiRealOps;
  g_ai_in_flight.store(0);
  g_ai_missing_reported.store(false);
}
