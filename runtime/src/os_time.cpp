// Sleeps and the two clocks.
#include <sys/time.h>
#include <time.h>

#include "runtime/os.h"

namespace {
// A running total, in milliseconds, of the waits noted through OS_NotePrescribedWait. Relaxed
// atomics are enough because only the total is ever read.
uint64_t g_prescribed_wait_ms = 0;
}  // namespace

void OS_NotePrescribedWait(uint32_t ms) {
  __atomic_fetch_add(&g_prescribed_wait_ms, uint64_t{ms}, __ATOMIC_RELAXED);
}

uint64_t OS_PrescribedWaitMs() {
  return __atomic_load_n(&g_prescribed_wait_ms, __ATOMIC_RELAXED);
}

void OS_msleep(uint32_t ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);  // a sleep cut short by a signal is not resumed
}

uint32_t OS_GetTimeMsc() {
  timespec ts;
  // Wall-clock milliseconds cut to 32 bits, so the value wraps about every 49.7 days and jumps
  // whenever the clock is set.
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t OS_GetTimeusc() {
  timespec ts;
  // The monotonic clock never steps, which is why the deadlines in this layer are measured with
  // it.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
