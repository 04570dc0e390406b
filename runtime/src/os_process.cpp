// Process lifecycle: the exit flag set by SIGINT, and the shell runner with a deadline.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/run.h"

namespace {

// Read by every thread of the process: lock-free atomic access, safe in the signal handler too.
sig_atomic_t g_exit_flag = 0;

// Formats "Get a signal=<n>\n" without stdio: the handler may run in the middle of a printf.
void write_signal_line(int signo) {
  char line[32] = "Get a signal=";
  size_t len = 13;
  char digits[12];
  size_t n = 0;
  unsigned value = static_cast<unsigned>(signo);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < sizeof digits);
  while (n > 0) line[len++] = digits[--n];
  line[len++] = '\n';
  ssize_t ignored = write(STDOUT_FILENO, line, len);
  (void)ignored;
}

void on_signal(int signo) {
  int saved_errno = errno;
  write_signal_line(signo);
  if (signo == SIGINT) __atomic_store_n(&g_exit_flag, 1, __ATOMIC_RELAXED);
  errno = saved_errno;
}

// A command that outlives its deadline by this much is ended and counted as failed, so that a
// hung platform program cannot stop start-up for good.
constexpr uint32_t kSysCmdOverrunMs = 30000;
constexpr uint32_t kSysCmdSettleMs = 100;

// Runs "/bin/sh -c command" once. Returns true when it ended with status 0 before end_us (a
// shell still running then is killed with its process group and the run counts as failed).
bool run_shell_once(const char *command, uint64_t end_us) {
  const uint64_t now_us = OS_GetTimeusc();
  const uint32_t timeout_ms = end_us > now_us ? static_cast<uint32_t>((end_us - now_us) / 1000) : 0;
  const char *const argv[] = {"/bin/sh", "-c", command, nullptr};
  const int status = RunArgv(argv, timeout_ms);
  if (status == RUN_TIMED_OUT)
    CAM_ERROR("command still running after its deadline, ended: %s", command);
  return status == 0;
}

}  // namespace

void InitEnv() {
  __atomic_store_n(&g_exit_flag, 0, __ATOMIC_RELAXED);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the main loop's blocking receive must return
  sigaction(SIGINT, &action, nullptr);
}

int GetExitProecssFlg() {
  return __atomic_load_n(&g_exit_flag, __ATOMIC_RELAXED) != 0 ? 1 : 0;
}

void OS_BlockSigint() {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

int SetSysCmd(const char *command, uint32_t timeout_ms) {
  // Measured on the monotonic clock: a step of the wall clock must not change the deadline.
  uint64_t start_us = OS_GetTimeusc();
  uint64_t end_us = start_us + static_cast<uint64_t>(timeout_ms) * 1000u;
  uint64_t hard_end_us = end_us + static_cast<uint64_t>(kSysCmdOverrunMs) * 1000u;
  do {
    if (run_shell_once(command, hard_end_us)) {
      OS_NotePrescribedWait(kSysCmdSettleMs);
      OS_msleep(kSysCmdSettleMs);
      return 0;
    }
  } while (OS_GetTimeusc() < end_us);
  OS_NotePrescribedWait(kSysCmdSettleMs);
  OS_msleep(kSysCmdSettleMs);
  return -1;
}
