// Starting, stopping and supervising the AI program.
#include "ai/ai_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "camctl_locks.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/os.h"

// The one start in flight: a child that has not shown up under its name yet.
std::atomic<pid_t> g_ai_in_flight{0};
// A missing program is reported once, not at every monitor round.
std::atomic<bool> g_ai_missing_reported{false};

namespace {

pid_t real_spawn(const char *path) {
  if (access(path, X_OK) != 0) return 0;
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    // A process group of its own (a Ctrl-C of camctl's terminal does not reach it), no signal
    // blocked, SIGINT at its default action so that a stop can end it.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const char *argv[] = {path, nullptr};
    execv(path, const_cast<char *const *>(argv));
    _exit(127);
  }
  return pid;
}

bool real_alive(pid_t pid) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == ECHILD) return kill(pid, 0) == 0;
  return false;
}

void real_signal(pid_t pid, int sig) {
  kill(pid, sig);
}

void real_sleep(uint32_t ms) {
  OS_msleep(ms);
}

bool real_marker() {
  return access(AI_UPGRADE_MARKER, F_OK) == 0;
}

}  // namespace

extern const AiProcessOps kAiRealOps = {find_procID, real_spawn, real_alive,
                                        real_signal, real_sleep, real_marker};
AiProcessOps g_ai_ops = kAiRealOps;

namespace {

// Reaps a child of ours that ended, so it does not linger as a zombie.
void reap_in_flight() {
  pid_t pid = g_ai_in_flight.load();
  if (pid > 0 && !g_ai_ops.alive(pid)) g_ai_in_flight.store(0);
}

}  // namespace

int enable_AI_process(int on) {
  if (on == 1) {
    for (int attempt = 0; attempt < AI_START_ATTEMPTS; ++attempt) {
      reap_in_flight();
      if (g_ai_ops.find(AI_PROGRAM_NAME) > 0) {
        return 1;
      }
      if (g_ai_in_flight.load() == 0) {
        pid_t pid = g_ai_ops.spawn(AI_PROGRAM_PATH);
        if (pid <= 0) {
          if (!g_ai_missing_reported.exchange(true))
            CAM_ERROR("%s cannot be started", AI_PROGRAM_PATH);
          return 0;
        }
        g_ai_missing_reported.store(false);
        g_ai_in_flight.store(pid);
      }
      OS_NotePrescribedWait(AI_START_PAUSE_MS);  // the start-up reports the waits it must make
      g_ai_ops.sleep_ms(AI_START_PAUSE_MS);
    }
    CAM_ERROR("%s not running after %d attempts", AI_PROGRAM_NAME, AI_START_ATTEMPTS);
    return 0;
  }
  pid_t pid = g_ai_ops.find(AI_PROGRAM_NAME);
  if (pid <= 0) return 1;
  g_ai_ops.signal(pid, SIGINT);
  for (int poll = 0; poll < AI_STOP_POLLS; ++poll) {
    g_ai_ops.sleep_ms(AI_STOP_POLL_MS);
    reap_in_flight();
    if (g_ai_ops.find(AI_PROGRAM_NAME) <= 0) return 1;
  }
  pid = g_ai_ops.find(AI_PROGRAM_NAME);
  if (pid > 0) {
    CAM_ERROR("%s ignored SIGINT: killed", AI_PROGRAM_NAME);
    g_ai_ops.signal(pid, SIGKILL);
  }
  reap_in_flight();
  return 1;
}

void *AI_Monitor_Task(void *) {
  while (!g_ai_ops.marker()) {
    OSMutexLock(&ipc_ai_cmd_send_mutex);
    enable_AI_process(1);
    OSMutexUnlock(&ipc_ai_cmd_send_mutex);
    g_ai_ops.sleep_ms(AI_MONITOR_PERIOD_MS);
  }
  CAM_LOG("upgrade marker %s: AI process no longer supervised", AI_UPGRADE_MARKER);
  return nullptr;
}
