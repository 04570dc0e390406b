// Process-local mutexes, counting semaphores and event-flag groups.
#include <errno.h>

#include "os_deadline.h"
#include "runtime/os.h"

// ---- Mutexes ----------------------------------------------------------------------------------

int OSMutexCreate(OSMutex *m) {
  // These wrappers return 1 on success and 0 on failure, the reverse of the pthread codes they
  // test.
  return pthread_mutex_init(m, nullptr) == 0 ? 1 : 0;
}
int OSMutexLock(OSMutex *m) {
  return pthread_mutex_lock(m) == 0 ? 1 : 0;
}
int OSMutexUnlock(OSMutex *m) {
  return pthread_mutex_unlock(m) == 0 ? 1 : 0;
}
int OSMutexDestroy(OSMutex *m) {
  return pthread_mutex_destroy(m) == 0 ? 1 : 0;
}

// ---- Semaphores -------------------------------------------------------------------------------

int OSSemCreate(OSSem *sem, unsigned initial) {
  // pshared 0 shares the semaphore only among threads of this process.
  return sem_init(sem, 0, initial) == 0 ? 1 : 0;
}

int OSSemTimeoutWait(OSSem *sem, uint32_t ms) {
  if (ms == 0) {
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
    return 0;
  }
  // The deadline is fixed once, so retries after EINTR do not lengthen the wait.
  timespec deadline = os_deadline_after(ms);
  while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
  }
  return 0;
}

int OSSemPost(OSSem *sem) {
  sem_post(sem);
  return 1;
}

int OSSemDestroy(OSSem *sem) {
  sem_destroy(sem);
  return 0;
}

// ---- Event-flag groups ------------------------------------------------------------------------

int OSFlagCreate(OSFlagGroup *grp) {
  grp->flags = 0;
  grp->waiters = nullptr;
  grp->overflow_waiters = 0;
  if (pthread_mutex_init(&grp->mutex, nullptr) != 0) return 0;
  int made = 0;
  // The overflow condition serves the waiters that find every slot taken.
  bool ok = os_cond_init_monotonic(&grp->overflow) == 0;
  // Each slot has its own condition, so OSFlagPost can wake only the waiters whose mask and mode
  // are met.
  for (; ok && made < OS_FLAG_WAITER_SLOTS; ++made) {
    OSFlagWaiter &w = grp->slots[made];
    w.mask = 0;
    w.mode = 0;
    w.in_use = false;
    w.next = nullptr;
    ok = os_cond_init_monotonic(&w.cond) == 0;
  }
  if (ok) return 1;
  for (int i = 0; i + 1 < made; ++i) pthread_cond_destroy(&grp->slots[i].cond);
  if (made > 0) pthread_cond_destroy(&grp->overflow);
  pthread_mutex_destroy(&grp->mutex);
  return 0;
}

int OSFlagDestroy(OSFlagGroup *grp) {
  int rc = pthread_mutex_destroy(&grp->mutex);
  for (OSFlagWaiter &w : grp->slots) rc |= pthread_cond_destroy(&w.cond);
  rc |= pthread_cond_destroy(&grp->overflow);
  return rc == 0 ? 1 : 0;
}

// OS_FLAG_WAIT_ALL needs every mask bit; any other mode needs at least one. Example: with flags
// 0101 and mask 0110, ALL fails because 0100 differs from 0110, while ANY succeeds.
static bool flags_satisfy(uint32_t flags, uint32_t mask, int mode) {
  if (mode == OS_FLAG_WAIT_ALL) return (flags & mask) == mask;
  return (flags & mask) != 0;
}

// Takes the first free slot and pushes it onto the head of the waiters list; returns nullptr when
// all OS_FLAG_WAITER_SLOTS are in use.
static OSFlagWaiter *take_slot(OSFlagGroup *grp, uint32_t mask, int mode) {
  for (OSFlagWaiter &w : grp->slots) {
    if (w.in_use) continue;
    w.in_use = true;
    w.mask = mask;
    w.mode = mode;
    w.next = grp->waiters;
    grp->waiters = &w;
    return &w;
  }
  return nullptr;
}

static void release_slot(OSFlagGroup *grp, OSFlagWaiter *w) {
  // The walk goes through the link pointer itself, so unlinking at the head and in the middle take
  // the same path.
  for (OSFlagWaiter **p = &grp->waiters; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      break;
    }
  }
  w->in_use = false;
  w->next = nullptr;
}

int OSFlagPend(OSFlagGroup *grp, uint32_t mask, int mode, uint32_t ms) {
  timespec deadline{};
  // The deadline is taken before the lock, so any time spent waiting for the mutex counts against
  // ms.
  if (ms > 0) deadline = os_deadline_after(ms);
  pthread_mutex_lock(&grp->mutex);
  // If the flags already satisfy the request, no slot is taken and the bits are consumed at once.
  if (!flags_satisfy(grp->flags, mask, mode)) {
    OSFlagWaiter *self = take_slot(grp, mask, mode);
    pthread_cond_t *cond = self != nullptr ? &self->cond : &grp->overflow;
    // This count tells OSFlagPost to broadcast the shared overflow condition. Overflow waiters
    // have no recorded mask, so each one wakes on every post and checks its own mask again.
    if (self == nullptr) ++grp->overflow_waiters;
    bool timed_out = false;
    // Two waiters satisfied by the same bits are both woken; the first to run clears them and
    // the other sleeps again, as with a single shared condition.
    while (!flags_satisfy(grp->flags, mask, mode)) {
      if (ms == 0) {
        pthread_cond_wait(cond, &grp->mutex);
      } else if (pthread_cond_timedwait(cond, &grp->mutex, &deadline) == ETIMEDOUT) {
        // The deadline wins even when the bits arrived with it: they stay for the next pend.
        timed_out = true;
        break;
      }
    }
    // The slot is given back on both success and timeout, still under the lock.
    if (self != nullptr) {
      release_slot(grp, self);
    } else {
      --grp->overflow_waiters;
    }
    if (timed_out) {
      pthread_mutex_unlock(&grp->mutex);
      return 0;
    }
  }
  // Every mask bit is cleared, even in ANY mode. Example: ANY with mask 0110 on flags 0101 leaves
  // 0001.
  grp->flags &= ~mask;
  pthread_mutex_unlock(&grp->mutex);
  return 1;
}

int OSFlagPost(OSFlagGroup *grp, uint32_t mask, int locked) {
  if (locked != 1) pthread_mutex_lock(&grp->mutex);
  grp->flags |= mask;
  // One entry per slot is enough, because only slots ever appear on the waiters list.
  pthread_cond_t *wake[OS_FLAG_WAITER_SLOTS];
  int n = 0;
  for (OSFlagWaiter *w = grp->waiters; w != nullptr; w = w->next) {
    if (flags_satisfy(grp->flags, w->mask, w->mode)) wake[n++] = &w->cond;
  }
  if (grp->overflow_waiters > 0) pthread_cond_broadcast(&grp->overflow);
  if (locked == 1) {
    // The caller keeps the lock: signal under it.
    for (int i = 0; i < n; ++i) pthread_cond_signal(wake[i]);
    return 1;
  }
  pthread_mutex_unlock(&grp->mutex);
  // Signalled after the lock is released, so that a woken task does not at once block on the
  // lock the poster still holds.
  for (int i = 0; i < n; ++i) pthread_cond_signal(wake[i]);
  return 1;
}

// Clearing wakes no one; it only withdraws bits that no pend has consumed yet.
int OSFlagClear(OSFlagGroup *grp, uint32_t mask) {
  pthread_mutex_lock(&grp->mutex);
  grp->flags &= ~mask;
  pthread_mutex_unlock(&grp->mutex);
  return 1;
}

int OSFlagCheck(OSFlagGroup *grp, uint32_t mask) {
  pthread_mutex_lock(&grp->mutex);
  // Tests that all mask bits are set, whatever mode pends use, and leaves them set; mask 0 gives
  // 1.
  int set = (grp->flags & mask) == mask ? 1 : 0;
  pthread_mutex_unlock(&grp->mutex);
  return set;
}
