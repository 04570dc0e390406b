// The four AI segments of camctl and the named semaphores that guard them.
#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "ai/ai_memory.h"
#include "ai_internal.h"
#include "runtime/log.h"
#include "runtime/shm.h"

// Each pointer stays null when its segment cannot be attached; the code that uses them checks for
// null first.
AiInfoRecord *g_pAI_Info = nullptr;
AiLastMemRecord *g_pAI_LastMem = nullptr;
AiTrackSetRecord *g_pAI_TrackSet = nullptr;
AiTrackCaliRecord *g_pAI_TrackCali = nullptr;

namespace {

struct AiSem {
  const char *name;
  sem_t *handle;
  // Set after this process takes the semaphore and cleared before it is posted, so take() can tell
  // a timeout caused by another process.
  std::atomic<int> held_here;  // a thread of camctl holds it
};

// In lock order.
AiSem g_sems[4] = {
    {NSEM_AI_TRACKSET, nullptr, {0}},
    {NSEM_AI_INFO, nullptr, {0}},
    {NSEM_AI_LASTMEM, nullptr, {0}},
    {NSEM_AI_TRACKCALI, nullptr, {0}},
};
// kBits[i] is the AiLock bit of g_sems[i], in the same lock order.
constexpr uint8_t kBits[4] = {AI_LOCK_TRACKSET, AI_LOCK_INFO, AI_LOCK_LASTMEM, AI_LOCK_CALI};
}  // namespace

// Wait for each attempt in take(); tests shorten it.
std::atomic<uint32_t> g_ai_sem_wait_ms{POSIX_MUTEX_WAIT_MS};

namespace {

bool timed_take(sem_t *sem, uint32_t ms) {
  timespec deadline{};
  // The deadline is absolute on the monotonic clock. For example ms = 1500 adds 1 s and 500000000
  // ns, and a sum at or above 1e9 ns carries into seconds. Retrying on EINTR with the same
  // deadline keeps signals from lengthening the total wait.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  do {
    rc = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool take(AiSem &s) {
  // Makes up to two timed waits. If both fail while no thread here holds the semaphore, it is
  // taken over without decrementing it, so the caller proceeds with the count unchanged. If a
  // thread here holds it, the take fails.
  if (s.handle == nullptr) return true;  // no semaphore (unit tests of single-threaded code)
  const uint32_t ms = g_ai_sem_wait_ms.load();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (timed_take(s.handle, ms)) {
      s.held_here.store(1);
      return true;
    }
    CAM_ERROR("%s: no access within %u ms", s.name, ms);
  }
  if (s.held_here.load() == 0) {
    // Held across two waits by another process (a crashed or hung AI process): take it over.
    CAM_ERROR("%s held by another process across two waits: taken over", s.name);
    s.held_here.store(1);
    return true;
  }
  return false;
}

void give(AiSem &s) {
  if (s.handle == nullptr) return;
  // Cleared before sem_post so that the next holder never sees a stale flag.
  s.held_here.store(0);
  sem_post(s.handle);
}

bool attach(uint32_t key, uint32_t size, const char *what, void **address) {
  // A failed create is only logged. Getting the address is still tried, so an existing segment
  // still attaches.
  if (IPC_Share_Memory_Create(key, size) != 1) {
    printf("Create share memory - %s fail\n", what);
    fflush(stdout);
  }
  if (IPC_Share_Memory_Addr_Get(key, address) != 1) {
    printf("Get share memory - %s fail\n", what);
    fflush(stdout);
    return false;
  }
  return true;
}

bool open_sem(int index, const char *what) {
  if (Posix_mutex_init(&g_sems[index].handle, g_sems[index].name) != 0) {
    printf("POSIX_MUTEX_%s create fail(%s,%d)\n", what, __func__, __LINE__);
    fflush(stdout);
    return false;
  }
  return true;
}

}  // namespace

int s32AICfg_Init_AI_ShareMem() {
  // Each segment is attached and then its semaphore opened. A failed attach leaves its pointer
  // null but goes on, while a failed semaphore stops with 0 and leaves the later segments
  // unattached.
  void *a = nullptr;
  if (attach(SHMKEY_AI_GLOBAL, AI_INFO_SIZE, "AI_INFO", &a))
    g_pAI_Info = static_cast<AiInfoRecord *>(a);
  if (!open_sem(1, "AI_INFO")) return 0;
  if (attach(SHMKEY_AI_LAST_MEMORY, AI_LAST_MEM_SIZE, "AI_LAST_MEM", &a))
    g_pAI_LastMem = static_cast<AiLastMemRecord *>(a);
  if (!open_sem(2, "AI_LASTMEM")) return 0;
  if (attach(SHMKEY_AI_TRACK_SET, AI_TRACK_SET_SIZE, "AI_TRACK_SET", &a))
    g_pAI_TrackSet = static_cast<AiTrackSetRecord *>(a);
  if (!open_sem(0, "AI_TRACK_SET")) return 0;
  if (attach(SHMKEY_AI_TRACK_CALI, AI_TRACK_CALI_SIZE, "AI_TRACK_CALI", &a))
    g_pAI_TrackCali = static_cast<AiTrackCaliRecord *>(a);
  if (!open_sem(3, "AI_TRACK_CALI")) return 0;
  return 1;
}

AiLock::AiLock(uint8_t bits) {
  // Takes the semaphores in g_sems order, so two callers never each hold one that the other waits
  // for. On failure it releases those already taken and sets ok_ to false.
  for (int i = 0; i < 4; ++i) {
    if ((bits & kBits[i]) == 0) continue;
    if (!take(g_sems[i])) {
      ok_ = false;
      release();
      return;
    }
    held_ |= kBits[i];
  }
}

AiLock::~AiLock() {
  release();
}

void AiLock::release() {
  // Gives them back in reverse lock order.
  for (int i = 3; i >= 0; --i) {
    if (held_ & kBits[i]) give(g_sems[i]);
  }
  held_ = 0;
}

void ai_open_missing_semaphores() {
  for (AiSem &s : g_sems) {
    // Opens only semaphores not yet open; a failure is ignored and leaves that semaphore
    // unguarded.
    if (s.handle == nullptr) Posix_mutex_init(&s.handle, s.name);
  }
}
