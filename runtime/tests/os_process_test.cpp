// Exit flag and SIGINT handling, and the shell runner with a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runtime/os.h"

namespace {

// Runs body in a forked child with stdout on a pipe; returns the child's output and wait status.
template <typename Body>
std::string run_in_child(Body body, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Flushed before fork so text still buffered in the parent is not written a second time by the
  // child's copy.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    // _exit keeps the child from running the test framework's shutdown and other exit handlers of
    // the copied process.
    _exit(body());
  }
  // The parent closes its write end so read sees end of file once the child exits; otherwise the
  // loop would wait forever.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

// InitEnv installs a SIGINT handler: the child prints the signal number, sets the exit flag and
// goes on running.
TEST(ExitFlagTest, SigintPrintsTheSignalAndSetsTheFlag) {
  int status = 0;
  std::string out = run_in_child(
      [] {
        InitEnv();
        if (GetExitProecssFlg() != 0) return 10;
        raise(SIGINT);
        return GetExitProecssFlg() == 1 ? 0 : 11;
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "Get a signal=2\n");
}

// SIGTERM is not caught, so the child dies from the signal without printing anything.
TEST(ExitFlagTest, SigtermKeepsItsDefaultAction) {
  int status = 0;
  std::string out = run_in_child(
      [] {
        InitEnv();
        raise(SIGTERM);
        return 0;
      },
      &status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(out, "");
}

// While SIGINT is blocked the handler does not run: the flag stays 0 and the signal stays pending.
TEST(ExitFlagTest, BlockSigintKeepsTheSignalPending) {
  int status = 0;
  run_in_child(
      [] {
        InitEnv();
        OS_BlockSigint();
        raise(SIGINT);
        if (GetExitProecssFlg() != 0) return 12;
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGINT) == 1 ? 0 : 13;
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- SetSysCmd ----------------------------------------------------------------------------------

uint64_t elapsed_ms_since(uint64_t start_us) {
  return (OS_GetTimeusc() - start_us) / 1000;
}

constexpr uint64_t kSlackMs = 5000;  // generous: the machine is shared

TEST(SetSysCmdTest, SuccessReturnsZeroAfterTheSettlingPause) {
  uint64_t start = OS_GetTimeusc();
  // true succeeds on the first attempt, and the 100 ms lower bound checks the pause after a
  // success.
  EXPECT_EQ(SetSysCmd("true", 1000), 0);
  uint64_t ms = elapsed_ms_since(start);
  EXPECT_GE(ms, 100u);
  EXPECT_LT(ms, 100u + kSlackMs);
}

TEST(SetSysCmdTest, FailureRetriesUntilTheDeadlineThenReturnsMinusOne) {
  uint64_t start = OS_GetTimeusc();
  // The 400 ms bound is the 300 ms deadline plus the same 100 ms pause seen after a success.
  EXPECT_EQ(SetSysCmd("false", 300), -1);
  uint64_t ms = elapsed_ms_since(start);
  EXPECT_GE(ms, 400u);
  EXPECT_LT(ms, 400u + kSlackMs);
}

TEST(SetSysCmdTest, RetriesUntilTheCommandSucceeds) {
  char dir[] = "/tmp/setsyscmd_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string log = std::string(dir) + "/attempts";
  // Each attempt appends a line; the third one succeeds.
  std::string command = "echo x >> " + log + "; [ $(wc -l < " + log + ") -ge 3 ]";
  EXPECT_EQ(SetSysCmd(command.c_str(), 30000), 0);
  FILE *f = fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int lines = 0;
  for (int c; (c = fgetc(f)) != EOF;) lines += c == '\n';
  fclose(f);
  EXPECT_EQ(lines, 3);
  unlink(log.c_str());
  rmdir(dir);
}

TEST(SetSysCmdTest, CommandKilledBySignalIsAFailure) {
  // $$ is the shell's own pid, so the shell kills itself with SIGKILL and leaves no exit status,
  // which must count as a failure.
  EXPECT_EQ(SetSysCmd("kill -9 $$", 200), -1);
}

}  // namespace
