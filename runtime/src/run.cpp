// The argv runner: posix_spawn with a deadline, optional capture of standard output.
#include "runtime/run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "runtime/os.h"

extern char **environ;

namespace {

uint64_t remaining_ms(uint64_t end_us) {
  const uint64_t now = OS_GetTimeusc();
  return now >= end_us ? 0 : (end_us - now + 999) / 1000;
}

int spawn(const char *dir, const char *const argv[], int stdout_fd, pid_t *pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (dir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, dir);
  const int rc =
      posix_spawnp(pid, argv[0], &actions, &attr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Reads the pipe into output until the program closes it or the deadline passes. Returns false
// at the deadline.
bool capture(int fd, char *output, size_t cap, uint64_t end_us) {
  size_t used = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(remaining_ms(end_us)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // end of output
    const size_t room = cap - 1 - used;
    const size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    memcpy(output + used, chunk, take);
    used += take;
    output[used] = '\0';
  }
}

// Waits for the child's end until end_us: 1 when it ended (reaped into *status), 0 at the
// deadline, -1 when its end was taken by someone else's wait. The child's pid file descriptor
// wakes the wait the moment it ends; a kernel without them is asked again after short pauses.
int wait_end(pid_t pid, int *status, uint64_t end_us) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  uint32_t pause_ms = 1;
  int result;
  for (;;) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) {
      result = 1;
      break;
    }
    if (done < 0 && errno != EINTR) {
      result = -1;
      break;
    }
    const uint64_t left_ms = remaining_ms(end_us);
    if (left_ms == 0) {
      result = 0;
      break;
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms));  // EINTR: ask again
    } else {
      OS_msleep(pause_ms);
      if (pause_ms < 10) pause_ms++;
    }
  }
  if (fd >= 0) close(fd);
  return result;
}

void kill_and_reap(pid_t pid, int *status) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int RunArgv(const char *const argv[], uint32_t timeout_ms, char *output, size_t cap) {
  return RunArgvIn(nullptr, argv, timeout_ms, output, cap);
}

int RunArgvIn(const char *dir, const char *const argv[], uint32_t timeout_ms, char *output,
              size_t cap) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return RUN_NOT_STARTED;
  }
  const bool capturing = output != nullptr && cap > 0;
  if (capturing) output[0] = '\0';
  int pipe_fds[2] = {-1, -1};
  if (capturing && pipe2(pipe_fds, O_CLOEXEC) != 0) return RUN_NOT_STARTED;

  pid_t pid = -1;
  const int rc = spawn(dir, argv, pipe_fds[1], &pid);
  if (capturing) close(pipe_fds[1]);
  if (rc != 0) {
    if (capturing) close(pipe_fds[0]);
    errno = rc;
    return RUN_NOT_STARTED;
  }

  const uint64_t end_us = OS_GetTimeusc() + static_cast<uint64_t>(timeout_ms) * 1000u;
  int status = 0;
  if (capturing) {
    const bool ended = capture(pipe_fds[0], output, cap, end_us);
    close(pipe_fds[0]);
    if (!ended) {
      kill_and_reap(pid, &status);
      return RUN_TIMED_OUT;
    }
  }
  const int ended = wait_end(pid, &status, end_us);
  if (ended < 0) return RUN_SIGNALLED;  // lost by someone else's wait
  if (ended == 0) {
    kill_and_reap(pid, &status);
    return RUN_TIMED_OUT;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : RUN_SIGNALLED;
}

int SpawnArgv(const char *const argv[], pid_t *pid) {
  if (argv == nullptr || argv[0] == nullptr || pid == nullptr) return EINVAL;
  return spawn(nullptr, argv, -1, pid);
}
