// Bounded argv runner for the discovery task's platform programs.
#include "rmip_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int RemainingMs(uint64_t end) {
  const uint64_t now = NowMs();
  return now >= end ? 0 : static_cast<int>(end - now);
}

}  // namespace

// Collects at most cap-1 bytes of stdout as a C string and reaps the child within timeout_ms.
// Returns the exit status, or RMIP_RUN_NOT_STARTED or RMIP_RUN_FAILED.
int RmipRunProgram(const char *const argv[], char *output, size_t cap, uint32_t timeout_ms) {
  if (output != nullptr && cap > 0) output[0] = '\0';
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except the write end that dup2 places on
  // its stdout.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return RMIP_RUN_NOT_STARTED;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read reports end of output once the child's copy
  // closes.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    errno = rc;
    return RMIP_RUN_NOT_STARTED;
  }
  const uint64_t end = NowMs() + timeout_ms;
  size_t used = 0;
  bool timed_out = false;
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, RemainingMs(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    char chunk[512];
    const ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    // Output beyond cap-1 bytes is still read and then dropped, so the child never blocks on a
    // full pipe.
    if (output != nullptr && cap > 0) {
      const size_t room = cap - 1 - used;
      const size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
      memcpy(output + used, chunk, take);
      used += take;
      output[used] = '\0';
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  // Polling with WNOHANG keeps the wait under the same deadline. A child still running after the
  // deadline or after a read timeout is killed and then reaped.
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return RMIP_RUN_FAILED;
    if (timed_out || RemainingMs(end) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return RMIP_RUN_FAILED;
    }
    usleep(2000);
  }
  if (timed_out) return RMIP_RUN_FAILED;
  return WIFEXITED(status) ? WEXITSTATUS(status) : RMIP_RUN_FAILED;
}
