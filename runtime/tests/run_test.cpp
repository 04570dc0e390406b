// The argv runner: exit status, programs that cannot start, the deadline, output capture.
#include "runtime/run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/os.h"

namespace {

constexpr uint32_t kGenerousMs = 10000;  // the machine is shared: never the bound under test

// Under qemu-user (the camera's build tested on a PC) posix_spawn's vfork runs as a plain fork, so
// an exec failure reaches the caller as exit status 127, and PR_SET_CHILD_SUBREAPER is refused.
bool Emulated() {
  const char *v = getenv("CAM_TEST_EMULATED");
  return v != nullptr && v[0] == '1';
}

struct StatusCase {
  const char *name;
  const char *const argv[5];
  int expected;
};

TEST(RunArgvTest, ReportsTheExitStatusOrHowTheProgramEnded) {
  static const StatusCase kCases[] = {
      {"success", {"true", nullptr}, 0},
      {"failure", {"false", nullptr}, 1},
      {"status passed through", {"/bin/sh", "-c", "exit 7", nullptr}, 7},
      {"arguments reach the program unexpanded", {"test", "$HOME", "=", "$HOME", nullptr}, 0},
      {"killed by a signal", {"/bin/sh", "-c", "kill -9 $$", nullptr}, RUN_SIGNALLED},
  };
  for (const StatusCase &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunArgv(c.argv, kGenerousMs), c.expected);
  }
}

long VoluntarySwitchesOfThisThread() {
  std::ifstream in("/proc/thread-self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return atol(line.c_str() + 24);
  }
  return -1;
}

// The runner learns of the end from the child itself: it sleeps once, not once per pause of a
// polling loop (which would have woken dozens of times over these 300 ms).
TEST(RunArgvTest, WaitsForTheEndWithoutPolling) {
  if (Emulated()) GTEST_SKIP() << "the emulator may not offer pid file descriptors";
  const char *const argv[] = {"sleep", "0.3", nullptr};
  const long before = VoluntarySwitchesOfThisThread();
  ASSERT_GE(before, 0);
  EXPECT_EQ(RunArgv(argv, kGenerousMs), 0);
  EXPECT_LE(VoluntarySwitchesOfThisThread() - before, 5);
}

TEST(RunArgvTest, ProgramThatCannotStartIsReportedWithErrno) {
  const char *const empty[] = {nullptr};
  EXPECT_EQ(RunArgv(empty, kGenerousMs), RUN_NOT_STARTED);
  if (Emulated()) GTEST_SKIP() << "the emulator reports a failed exec as exit status 127";
  const char *const missing[] = {"no-such-program-run-test", nullptr};
  char out[16] = "stale";
  errno = 0;
  EXPECT_EQ(RunArgv(missing, kGenerousMs, out, sizeof(out)), RUN_NOT_STARTED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(out, "");
}

TEST(RunArgvTest, WorkingDirectoryIsTheOneGiven) {
  char out[256] = "";
  const char *const pwd[] = {"pwd", nullptr};
  EXPECT_EQ(RunArgvIn("/usr", pwd, kGenerousMs, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "/usr\n");
  // The emulator reports a child that could not start as one that ended with status 127.
  if (!Emulated()) {
    EXPECT_EQ(RunArgvIn("/no-such-dir-run-test", pwd, kGenerousMs, out, sizeof(out)),
              RUN_NOT_STARTED);
  }
}

// A program still running at the bound is killed with the processes it started, and reaped.
TEST(RunArgvTest, ProgramOutlivingTheBoundIsKilledWithItsGroupAndReaped) {
  if (Emulated()) GTEST_SKIP() << "the emulator has no child subreaper";
  // Orphans of the runner's child become ours, so the test can see how they ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool capturing : {false, true}) {
    SCOPED_TRACE(capturing ? "capturing" : "not capturing");
    char dir[] = "/tmp/run_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pid_file = std::string(dir) + "/pid";
    const std::string script = "sleep 30 & echo $! > " + pid_file + "; wait";
    const char *const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    char out[64];
    const uint64_t start_us = OS_GetTimeusc();
    EXPECT_EQ(RunArgv(argv, 300, capturing ? out : nullptr, capturing ? sizeof(out) : 0),
              RUN_TIMED_OUT);
    EXPECT_LT((OS_GetTimeusc() - start_us) / 1000, 300u + kGenerousMs);

    FILE *f = fopen(pid_file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int grandchild = 0;
    ASSERT_EQ(fscanf(f, "%d", &grandchild), 1);
    fclose(f);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && done == 0; ++i) {  // bounded: 10 s
      done = waitpid(grandchild, &status, WNOHANG);
      if (done == 0) OS_msleep(10);
    }
    ASSERT_EQ(done, grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left behind
    unlink(pid_file.c_str());
    rmdir(dir);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(RunArgvTest, CapturesStandardOutputCutToTheBuffer) {
  const char *const echo[] = {"printf", "default via 10.0.0.1 dev eth0\\n", nullptr};
  char out[64];
  EXPECT_EQ(RunArgv(echo, kGenerousMs, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "default via 10.0.0.1 dev eth0\n");

  char small[8];
  EXPECT_EQ(RunArgv(echo, kGenerousMs, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "default");

  // Far more than a pipe holds: the rest is drained so the program still ends on its own.
  const char *const flood[] = {"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x; exit 3",
                               nullptr};
  EXPECT_EQ(RunArgv(flood, kGenerousMs, small, sizeof(small)), 3);
  EXPECT_STREQ(small, "xxxxxxx");
}

// Without a buffer the program writes where the caller does (the process's log).
TEST(RunArgvTest, WithoutABufferTheProgramWritesToTheCallersOutput) {
  char path[] = "/tmp/run_test_out_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  const char *const echo[] = {"echo", "to the log", nullptr};
  const int rc = RunArgv(echo, kGenerousMs);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(rc, 0);
  char buf[64] = {};
  EXPECT_EQ(pread(fd, buf, sizeof(buf) - 1, 0), 11);
  EXPECT_STREQ(buf, "to the log\n");
  close(fd);
  unlink(path);
}

// A camera process ignores or blocks SIGINT in its worker threads; the programs it runs must
// still end on SIGINT.
TEST(RunArgvTest, ChildHasSigintAtItsDefaultActionAndUnblocked) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  const char *const argv[] = {"/bin/sh", "-c", "kill -INT $$; exit 0", nullptr};
  const int rc = RunArgv(argv, kGenerousMs);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(rc, RUN_SIGNALLED);
}

}  // namespace
