// Deadlines for the timed waits of the OS layer. They are taken on the monotonic clock, so a
// step of the wall clock neither stretches nor cuts a wait in progress.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

inline timespec os_deadline_after(uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Initialises a condition variable that measures timed waits on the monotonic clock.
inline int os_cond_init_monotonic(pthread_cond_t *cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}
