// Runs a platform program by argument vector, with a deadline.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/os.h"
#include "settings_internal.h"

extern char **environ;

// Returns the program's exit status, -1 when the spawn or the wait fails or the program ends by a
// signal, and -2 after it is killed at the deadline; the child is polled every 2 ms.
int Settings_RunArgv(const char *const argv[], uint32_t timeout_ms) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  // The child starts with no blocked signals, with SIGINT and SIGPIPE at their default action, and
  // in a process group of its own, so kill(-pid) below also reaches the processes it started.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, const_cast<char *const *>(argv), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;

  // timeout_ms is widened before the multiplication, so 5000 ms gives 5,000,000 us without 32-bit
  // overflow.
  const uint64_t end_us = OS_GetTimeusc() + static_cast<uint64_t>(timeout_ms) * 1000u;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (OS_GetTimeusc() >= end_us) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains, and retries only on EINTR.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      CAM_ERROR("%s did not end within %u ms; stopped", argv[0], timeout_ms);
      return -2;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}
