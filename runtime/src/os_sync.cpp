// Process-local mutexes, counting semaphores and event-flag groups.
#include <errno.h>

#include "os_deadline.h"
#include "runtime/os.h"

// ---- Mutexes ----------------------------------------------------------------------------------

int OSMutexCreate(OSMutex *m) {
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
  return sem_init(sem, 0, initial) == 0 ? 1 : 0;
}

int OSSemTimeoutWait(OSSem *sem, uint32_t ms) {
  if (ms == 0) {
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
    return 0;
  }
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

struct OSFlagWaiter {
  uint32_t mask;
  int mode;
  pthread_cond_t cond;  // monotonic clock; signalled only when the word satisfies mask and mode
  OSFlagWaiter *next;
};

int OSFlagCreate(OSFlagGroup *grp) {
  grp->flags = 0;
  grp->waiters = nullptr;
  return pthread_mutex_init(&grp->mutex, nullptr) == 0 ? 1 : 0;
}

int OSFlagDestroy(OSFlagGroup *grp) {
  return pthread_mutex_destroy(&grp->mutex) == 0 ? 1 : 0;
}

static bool flags_satisfy(uint32_t flags, uint32_t mask, int mode) {
  if (mode == OS_FLAG_WAIT_ALL) return (flags & mask) == mask;
  return (flags & mask) != 0;
}

static void unlink_waiter(OSFlagGroup *grp, OSFlagWaiter *w) {
  for (OSFlagWaiter **p = &grp->waiters; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      return;
    }
  }
}

int OSFlagPend(OSFlagGroup *grp, uint32_t mask, int mode, uint32_t ms) {
  timespec deadline{};
  if (ms > 0) deadline = os_deadline_after(ms);
  pthread_mutex_lock(&grp->mutex);
  if (!flags_satisfy(grp->flags, mask, mode)) {
    OSFlagWaiter self{mask, mode, {}, grp->waiters};
    if (os_cond_init_monotonic(&self.cond) != 0) {
      pthread_mutex_unlock(&grp->mutex);
      return 0;
    }
    grp->waiters = &self;
    bool timed_out = false;
    // Two waiters satisfied by the same bits are both woken; the first to run clears them and
    // the other sleeps again, as with a single shared condition.
    while (!flags_satisfy(grp->flags, mask, mode)) {
      if (ms == 0) {
        pthread_cond_wait(&self.cond, &grp->mutex);
      } else if (pthread_cond_timedwait(&self.cond, &grp->mutex, &deadline) == ETIMEDOUT) {
        // The deadline wins even when the bits arrived with it: they stay for the next pend.
        timed_out = true;
        break;
      }
    }
    unlink_waiter(grp, &self);
    pthread_cond_destroy(&self.cond);
    if (timed_out) {
      pthread_mutex_unlock(&grp->mutex);
      return 0;
    }
  }
  grp->flags &= ~mask;
  pthread_mutex_unlock(&grp->mutex);
  return 1;
}

int OSFlagPost(OSFlagGroup *grp, uint32_t mask, int locked) {
  if (locked != 1) pthread_mutex_lock(&grp->mutex);
  grp->flags |= mask;
  for (OSFlagWaiter *w = grp->waiters; w != nullptr; w = w->next) {
    if (flags_satisfy(grp->flags, w->mask, w->mode)) pthread_cond_signal(&w->cond);
  }
  if (locked != 1) pthread_mutex_unlock(&grp->mutex);
  return 1;
}

int OSFlagClear(OSFlagGroup *grp, uint32_t mask) {
  pthread_mutex_lock(&grp->mutex);
  grp->flags &= ~mask;
  pthread_mutex_unlock(&grp->mutex);
  return 1;
}

int OSFlagCheck(OSFlagGroup *grp, uint32_t mask) {
  pthread_mutex_lock(&grp->mutex);
  int set = (grp->flags & mask) == mask ? 1 : 0;
  pthread_mutex_unlock(&grp->mutex);
  return set;
}
