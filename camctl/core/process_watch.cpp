// Starting and watching camctl's child processes by pid.
#include "process_watch.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/run.h"

namespace {

// Longest sleep of the watching thread with nothing due: bounds how late it sees the exit flag
// (and a child's end where a pid descriptor is not available).
constexpr int kWatchSliceMs = 500;

struct Child {
  const char *program;
  pid_t pid;            // -1 while not running
  int pidfd;            // readable when the child ends; -1 when not available
  uint64_t started_us;  // when the running child was started
  uint64_t due_us;      // when the next start is due (pid -1)
  uint32_t delay_ms;    // the pause before the latest start
  bool failing;         // could not be started or run; logged once until it runs again
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
Child g_children[PROCESS_WATCH_CAPACITY];
int g_count = 0;
bool g_thread_started = false;
ThreadRecord g_thread = {pthread_t{}, "proc_watch"};

int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Under g_mutex.
void start_child(Child *c, uint64_t now_us) {
  const char *const argv[] = {c->program, nullptr};
  pid_t pid = -1;
  const int rc = SpawnArgv(argv, &pid);
  if (rc != 0) {
    if (!c->failing) {
      CAM_ERROR("cannot start %s: %s; trying again every %u ms", c->program, strerror(rc),
                PROCESS_WATCH_MAX_DELAY_MS);
    }
    c->failing = true;
    c->delay_ms = PROCESS_WATCH_MAX_DELAY_MS;
    c->due_us = now_us + uint64_t{c->delay_ms} * 1000u;
    return;
  }
  c->pid = pid;
  c->pidfd = open_pidfd(pid);
  c->started_us = now_us;
}

// Under g_mutex: reaps the child if it ended and schedules its next start.
void check_child(Child *c, uint64_t now_us) {
  if (c->pid <= 0) return;
  int status = 0;
  const pid_t done = waitpid(c->pid, &status, WNOHANG);
  if (done == 0 || (done < 0 && errno == EINTR)) return;
  if (c->pidfd >= 0) close(c->pidfd);
  c->pidfd = -1;
  const pid_t pid = c->pid;
  c->pid = -1;
  const uint64_t ran_ms = (now_us - c->started_us) / 1000u;
  // 126 and 127: a wrapper shell found no program to run, the same as a failed start.
  if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) >= 126) {
    if (!c->failing) {
      CAM_ERROR("cannot run %s (status %d); trying again every %u ms", c->program,
                WEXITSTATUS(status), PROCESS_WATCH_MAX_DELAY_MS);
    }
    c->failing = true;
    c->delay_ms = PROCESS_WATCH_MAX_DELAY_MS;
    c->due_us = now_us + uint64_t{c->delay_ms} * 1000u;
    return;
  }
  c->failing = false;  // it ran: a later failure to start is news again
  c->delay_ms = ProcessWatch_NextDelay(c->delay_ms, ran_ms);
  c->due_us = now_us + uint64_t{c->delay_ms} * 1000u;
  char how[64];
  if (done < 0) {
    snprintf(how, sizeof how, "could not be waited for (%s)", strerror(errno));
  } else if (WIFSIGNALED(status)) {
    snprintf(how, sizeof how, "was killed by signal %d", WTERMSIG(status));
  } else {
    snprintf(how, sizeof how, "exited with status %d", WEXITSTATUS(status));
  }
  CAM_ERROR("%s (pid %d) %s after %llu ms: restart in %u ms", c->program, static_cast<int>(pid),
            how, static_cast<unsigned long long>(ran_ms), c->delay_ms);
}

void *watch_task(void *) {
  for (;;) {
    pollfd fds[PROCESS_WATCH_CAPACITY];
    int nfds = 0;
    int timeout_ms = kWatchSliceMs;
    pthread_mutex_lock(&g_mutex);
    const uint64_t now_us = OS_GetTimeusc();
    for (int i = 0; i < g_count; ++i) {
      const Child &c = g_children[i];
      if (c.pid > 0 && c.pidfd >= 0) {
        fds[nfds++] = {c.pidfd, POLLIN, 0};
      } else if (c.pid <= 0) {
        const uint64_t wait_ms = c.due_us > now_us ? (c.due_us - now_us + 999) / 1000 : 0;
        if (wait_ms < static_cast<uint64_t>(timeout_ms)) timeout_ms = static_cast<int>(wait_ms);
      }
    }
    pthread_mutex_unlock(&g_mutex);

    poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (GetExitProecssFlg() == 1) return nullptr;  // no restarts while camctl shuts down

    pthread_mutex_lock(&g_mutex);
    const uint64_t now = OS_GetTimeusc();
    for (int i = 0; i < g_count; ++i) check_child(&g_children[i], now);
    for (int i = 0; i < g_count; ++i) {
      Child *c = &g_children[i];
      if (c->pid <= 0 && c->due_us <= now) start_child(c, now);
    }
    pthread_mutex_unlock(&g_mutex);
  }
}

}  // namespace

uint32_t ProcessWatch_NextDelay(uint32_t previous_ms, uint64_t ran_ms) {
  if (previous_ms == 0 || ran_ms >= PROCESS_WATCH_STABLE_RUN_MS) {
    return PROCESS_WATCH_FIRST_DELAY_MS;
  }
  const uint64_t doubled = uint64_t{previous_ms} * 2u;
  return doubled > PROCESS_WATCH_MAX_DELAY_MS ? PROCESS_WATCH_MAX_DELAY_MS
                                              : static_cast<uint32_t>(doubled);
}

int ProcessWatch_Start(const char *program) {
  pthread_mutex_lock(&g_mutex);
  if (g_count >= PROCESS_WATCH_CAPACITY) {
    pthread_mutex_unlock(&g_mutex);
    CAM_ERROR("no room to watch %s", program);
    return 0;
  }
  Child *c = &g_children[g_count];
  *c = Child{program, -1, -1, 0, 0, 0, false};
  start_child(c, OS_GetTimeusc());
  ++g_count;
  int ok = 1;
  if (!g_thread_started) {
    const int rc = ORVANE_thrCreate(&g_thread, watch_task, 1, 0, nullptr);
    if (rc != 0) {
      CAM_ERROR("cannot start the process watch: %s", strerror(rc));
      ok = 0;
    } else {
      g_thread_started = true;
      pthread_detach(g_thread.handle);  // ends by itself once camctl is told to exit
    }
  }
  pthread_mutex_unlock(&g_mutex);
  return ok;
}

pid_t ProcessWatch_Pid(const char *program) {
  pid_t pid = -1;
  pthread_mutex_lock(&g_mutex);
  for (int i = 0; i < g_count; ++i) {
    if (strcmp(g_children[i].program, program) == 0) pid = g_children[i].pid;
  }
  pthread_mutex_unlock(&g_mutex);
  return pid;
}
