// Real-time threads with names. Every thread is created with SIGINT blocked so that the signal
// reaches the main thread, whose blocking receive it interrupts.
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/log.h"
#include "runtime/os.h"

namespace {

constexpr int kKernelNameLen = 16;  // the kernel keeps 15 characters and the NUL

// What a new thread needs before its body runs: the thread names itself first, so the name is
// in place whatever the body does.
struct ThreadStart {
  OrvaneThreadEntry entry;
  void *arg;
  char name[kKernelNameLen];
};

void *thread_trampoline(void *raw) {
  // No local whose address is taken: a cancelled thread never leaves this frame normally.
  auto *start = static_cast<ThreadStart *>(raw);
  pthread_setname_np(pthread_self(), start->name);
  OrvaneThreadEntry entry = start->entry;
  void *arg = start->arg;
  free(start);
  return entry(arg);
}

// Creates the thread from attributes already prepared, with SIGINT blocked in the new thread.
int create_with_sigint_blocked(ThreadRecord *rec, const pthread_attr_t *attr,
                               OrvaneThreadEntry entry, void *arg) {
  auto *start = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
  if (start == nullptr) return ENOMEM;
  start->entry = entry;
  start->arg = arg;
  // The kernel keeps 15 characters of a thread name; the table allows 19.
  size_t n = strnlen(rec->name, sizeof rec->name);
  if (n > sizeof start->name - 1) n = sizeof start->name - 1;
  memcpy(start->name, rec->name, n);
  start->name[n] = '\0';
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  int rc = pthread_create(&rec->handle, attr, thread_trampoline, start);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (rc != 0) free(start);
  return rc;
}

#ifdef CAM_BOARD_SIM
// A PC without the right to real-time scheduling runs the threads under the default policy.
int create_default_policy(ThreadRecord *rec, OrvaneThreadEntry entry, uint32_t stack_size,
                          void *arg) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    CAM_LOG("FIFO scheduling not permitted, threads run with the default policy");
  }
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  if (stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = create_with_sigint_blocked(rec, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return rc;
}
#endif

}  // namespace

int OS_ClampFifoPriority(int priority) {
  int max = sched_get_priority_max(SCHED_FIFO);
  int min = sched_get_priority_min(SCHED_FIFO);
  if (priority > max) return max;
  if (priority < min) return min;
  return priority;
}

int ORVANE_thrCreate(ThreadRecord *rec, OrvaneThreadEntry entry, int priority, uint32_t stack_size,
                     void *arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  if (stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  if (rc == 0) rc = pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  if (rc == 0) {
    sched_param param{};
    param.sched_priority = OS_ClampFifoPriority(priority);
    rc = pthread_attr_setschedparam(&attr, &param);
  }
  if (rc == 0) rc = create_with_sigint_blocked(rec, &attr, entry, arg);
  pthread_attr_destroy(&attr);
#ifdef CAM_BOARD_SIM
  if (rc == EPERM) rc = create_default_policy(rec, entry, stack_size, arg);
#endif
  return rc;
}

int ORVANE_thrJoin(ThreadRecord *rec) {
  return pthread_join(rec->handle, nullptr);
}

int ORVANE_thrDelete(ThreadRecord *rec) {
  int rc = pthread_cancel(rec->handle);
  rc |= pthread_join(rec->handle, nullptr);
  return rc | 1;
}

int ORVANE_thrChangePri(ThreadRecord *rec, int priority) {
  sched_param param{};
  param.sched_priority = OS_ClampFifoPriority(priority);
  return pthread_setschedparam(rec->handle, SCHED_FIFO, &param) | 1;
}

pthread_t Orvane_Get_thr_Id() {
  return pthread_self();
}
