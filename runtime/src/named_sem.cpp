// POSIX named semaphores that guard the segments several processes write.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>

#include "os_deadline.h"
#include "runtime/shm.h"

namespace {

// Timed wait on the monotonic clock, retried when a signal interrupts it.
int timed_take(sem_t *handle) {
  // The deadline is fixed once before the loop, so retries after EINTR share one
  // POSIX_MUTEX_WAIT_MS budget.
  timespec deadline = os_deadline_after(POSIX_MUTEX_WAIT_MS);
  int rc;
  do {
    rc = sem_clockwait(handle, CLOCK_MONOTONIC, &deadline);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

// If the name is new, O_CREAT with initial value 1 makes a binary semaphore; if it already exists,
// sem_open opens it and keeps its current count.
int Posix_mutex_init(sem_t **handle, const char *name) {
  sem_t *sem = sem_open(name, O_CREAT, 0666, 1);
  if (sem == SEM_FAILED) {
    printf("%s: Failed to create a semaphore %s. \n", __func__, name);
    fflush(stdout);
    return -1;
  }
  *handle = sem;
  return 0;
}

int Posix_mutex_get(sem_t **handle, const char *name, int mode, unsigned value) {
  // mode and value go straight to sem_open; value only counts when mode includes O_CREAT and the
  // name does not exist yet.
  sem_t *sem = sem_open(name, mode, 0666, value);
  if (sem == SEM_FAILED) {
    printf("%s: Failed to get a semaphore %s. \n", __func__, name);
    fflush(stdout);
    return -1;
  }
  *handle = sem;
  return 0;
}

int Posix_mutex_lock(sem_t *handle) {
  if (timed_take(handle) != 0) {
    printf("%s: wait open timeout\n", __func__);
    fflush(stdout);
    return -1;
  }
  return 0;
}

int Posix_mutex_unlock(sem_t *handle) {
  if (sem_post(handle) != 0) {
    printf("%s: semaphore ulock error\n", __func__);
    fflush(stdout);
    return -1;
  }
  return 0;
}

int Posix_mutex_operation(sem_t *handle, int operation) {
  // -1 takes the semaphore with the same timed wait as Posix_mutex_lock, 1 posts it, and any other
  // value returns -1 without touching it.
  if (operation == -1) {
    if (timed_take(handle) != 0) {
      printf("%s: wait open timeout. \n", __func__);
      fflush(stdout);
      return -1;
    }
    return 0;
  }
  if (operation == 1) {
    if (sem_post(handle) != 0) {
      printf("%s: semaphore unlock failed. \n", __func__);
      fflush(stdout);
    }
    return 0;
  }
  return -1;
}

int Posix_mutex_close(sem_t *handle) {
  // Closing drops only this process's handle; the name lives on until Posix_mutex_free unlinks it.
  sem_close(handle);
  return 0;
}

int Posix_mutex_free(const char *name) {
  sem_unlink(name);
  return 0;
}
