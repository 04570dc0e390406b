// Threads, FIFO priority clamping and the task table.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "runtime/os.h"

namespace {

// OS_ClampFifoPriority is compared against the kernel's own FIFO bounds, not fixed numbers: a
// request of 150 must become the maximum, 0 and -5 the minimum, and 2 or either bound must come
// back unchanged.
TEST(OsThreadTest, PriorityIsClampedIntoTheFifoRange) {
  const int max = sched_get_priority_max(SCHED_FIFO);
  const int min = sched_get_priority_min(SCHED_FIFO);
  struct {
    int requested;
    int expected;
  } const cases[] = {{150, max}, {0, min}, {-5, min}, {2, 2}, {max, max}, {min, min}};
  for (const auto &c : cases) {
    // Each failure is tagged with the requested value, so the table row that failed can be
    // identified.
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(OS_ClampFifoPriority(c.requested), c.expected);
  }
}

// Filled in by the created thread itself. The fields start at -1 so that a field never written
// stays distinguishable from a real policy or priority, and name is sized at 16 bytes, the Linux
// limit for a thread name including its terminator.
struct Observed {
  int policy = -1;
  int priority = -1;
  bool sigint_blocked = false;
  char name[16] = {};
};

// Runs inside the new thread, so it records what the thread was actually given (policy, priority,
// whether SIGINT is in its mask, kernel name) rather than what was asked for.
void *observe(void *arg) {
  auto *seen = static_cast<Observed *>(arg);
  sched_param param{};
  pthread_getschedparam(pthread_self(), &seen->policy, &param);
  seen->priority = param.sched_priority;
  sigset_t mask;
  // With a null new set, pthread_sigmask only reads the current mask and changes nothing.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  seen->sigint_blocked = sigismember(&mask, SIGINT) == 1;
  pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
  return nullptr;
}

// Creates a thread and reports whether FIFO was actually granted on this machine.
bool create_and_observe(int priority, Observed *seen) {
  ThreadRecord rec{};
  strcpy(rec.name, "Clamp_test");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(ORVANE_thrCreate(&rec, observe, priority, 0, seen), 0);
  EXPECT_EQ(ORVANE_thrJoin(&rec), 0);
  // The priority is only worth comparing when the policy came back as FIFO, so the caller branches
  // on this result.
  return seen->policy == SCHED_FIFO;
}

TEST(OsThreadTest, CreatedThreadRunsClampedFifoWhenPermitted) {
  struct {
    int requested;
    int expected;
  } const cases[] = {
      {150, sched_get_priority_max(SCHED_FIFO)}, {0, sched_get_priority_min(SCHED_FIFO)}, {2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.requested);
    Observed seen;
    if (!create_and_observe(c.requested, &seen)) {
#ifdef CAM_BOARD_SIM
      // The PC build falls back to the default policy where FIFO is not permitted.
      EXPECT_EQ(seen.policy, SCHED_OTHER);
      // Under SCHED_OTHER the priority is not comparable with the FIFO expectation, so this row
      // stops here.
      continue;
#else
      // On the board any policy other than FIFO is a failure, whatever the priority.
      FAIL() << "thread not created with FIFO";
#endif
    }
    // For example, a request of 150 must arrive as sched_get_priority_max(SCHED_FIFO).
    EXPECT_EQ(seen.priority, c.expected);
  }
}

TEST(OsThreadTest, CreatedThreadHasItsNameAndSigintBlocked) {
  Observed seen;
  // The return value is ignored: the name and the signal mask are checked whichever policy was
  // granted.
  create_and_observe(2, &seen);
  EXPECT_STREQ(seen.name, "Clamp_test");
  EXPECT_TRUE(seen.sigint_blocked);
}

TEST(OsThreadTest, LongNameIsCutToWhatTheKernelKeeps) {
  Observed seen;
  ThreadRecord rec{};
  // Of these 19 characters the kernel keeps 15 plus the terminator, so the thread must report
  // "ABCDEFGHIJKLMNO".
  strcpy(rec.name, "ABCDEFGHIJKLMNOPQRS");  // 19 characters
  ASSERT_EQ(ORVANE_thrCreate(&rec, observe, 2, 0, &seen), 0);
  ORVANE_thrJoin(&rec);
  EXPECT_STREQ(seen.name, "ABCDEFGHIJKLMNO");
}

#ifdef CAM_BOARD_SIM
// Takes CAP_SYS_NICE away from this process, as on a PC where real-time scheduling is refused.
bool drop_sys_nice() {
  // A pid of 0 means the calling process. Version 3 splits each capability set over two 32-bit
  // words, which is why data has two elements.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_SYS_NICE is below 32, so it sits in data[0]. Clearing it from the permitted set as well
  // means the process cannot raise it again.
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  data[0].permitted &= ~(1u << CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs in a forked child so that losing CAP_SYS_NICE leaves the test process untouched, and the
// child's stdout goes into a pipe so the parent can count log lines.
TEST(OsThreadTest, SimBuildFallsBackToTheDefaultPolicyWithOneLogLine) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Flushed before fork so that output still buffered is not copied into the child and written
  // into the pipe along with its log.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    if (!drop_sys_nice()) _exit(1);
    // Two threads are created so the test can check that the warning is logged once, not once per
    // thread.
    for (int i = 0; i < 2; ++i) {
      Observed seen;
      ThreadRecord rec{};
      strcpy(rec.name, "Fallback");
      if (ORVANE_thrCreate(&rec, observe, 150, 0, &seen) != 0) _exit(2);
      ORVANE_thrJoin(&rec);
      if (seen.policy != SCHED_OTHER || !seen.sigint_blocked) _exit(3);
      if (strcmp(seen.name, "Fallback") != 0) _exit(4);
    }
    _exit(0);
  }
  // The parent closes its write end so that read sees end-of-file when the child exits. Without
  // this the loop below would block forever.
  close(out[1]);
  std::string log;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) log.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  size_t first = log.find("FIFO scheduling not permitted");
  EXPECT_NE(first, std::string::npos) << log;
  // The second search starts just past the first match, so any second occurrence of the message
  // fails the test.
  EXPECT_EQ(log.find("FIFO scheduling not permitted", first + 1), std::string::npos) << log;
}
#endif

// Never returns, so this thread can only end through ORVANE_thrDelete.
void *sleep_forever(void *) {
  for (;;) OS_msleep(1000);
  return nullptr;
}

TEST(OsThreadTest, DeleteCancelsAndReturnsNonZero) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's runtime reports a stack underflow at the exit of any cancelled
  // thread (its own sigaltstack clean-up after the forced unwind), even in a bare
  // pthread_create/pthread_cancel program.
  GTEST_SKIP() << "pthread_cancel is not usable under the address sanitizer";
#endif
  ThreadRecord rec{};
  strcpy(rec.name, "Deleted");
  ASSERT_EQ(ORVANE_thrCreate(&rec, sleep_forever, 2, 256 * 1024, nullptr), 0);
  // Here a non-zero return is what the test expects, unlike create and join, which return 0.
  EXPECT_NE(ORVANE_thrDelete(&rec), 0);
}

// ---- Task table ---------------------------------------------------------------------------------

TEST(TaskTableTest, FortySevenEntriesNumberedByIndexWithFixedPriorityAndStack) {
  ASSERT_EQ(Thread_table_size, 47);
  for (int i = 0; i < Thread_table_size; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Thread_Table[i].id, static_cast<uint32_t>(i));
    EXPECT_EQ(Thread_Table[i].priority, 2u);
    EXPECT_EQ(Thread_Table[i].stack_size, 0u);
    EXPECT_EQ(Thread_Table[i].spare, 0u);
    // strnlen is bounded by THREAD_NAME_LEN so that an unterminated name cannot be read past its
    // field. A length below THREAD_NAME_LEN proves the terminator lies inside the field.
    size_t len = strnlen(Thread_Table[i].thread.name, THREAD_NAME_LEN);
    EXPECT_GT(len, 0u);
    EXPECT_LT(len, static_cast<size_t>(THREAD_NAME_LEN));
  }
}

TEST(TaskTableTest, NamesOfTheTasksThisSystemStarts) {
  struct {
    uint32_t id;
    const char *name;
  } const rows[] = {
      {0, "Visca_UART"},      {3, "IP_Feedback"},    {8, "FW Download"},     {15, "IP_Core_Rx"},
      {16, "Ir_socket1"},     {20, "VISCA_IP_soc1"}, {30, "SYS_socket2"},    {31, "Ipc_receiver"},
      {32, "CMD_Handle"},     {33, "Sync_CM_Task"},  {35, "IP_QPAD77_SCAN"}, {36, "Polling_Fun"},
      {37, "Function_RunIn"}, {38, "Web_MOJ_Creat"}, {39, "PT_Monitor"},     {40, "PT_Exec"},
      {46, "AI_Monitor"},
  };
  for (const auto &r : rows) EXPECT_STREQ(Thread_Table[r.id].thread.name, r.name) << r.id;
  // Ids 9 and 11 share a name; every other name is unique.
  std::set<std::string> names;
  for (int i = 0; i < Thread_table_size; ++i) names.insert(Thread_Table[i].thread.name);
  // 47 entries with one duplicated pair give 46 distinct names.
  EXPECT_EQ(names.size(), 46u);
}

// Shared through a global because the task body receives its table entry as argument, not a
// pointer the test could choose.
struct TaskRun {
  OSSem started;
  TaskEntry *self = nullptr;
};
TaskRun g_run;

// Records the argument first and posts afterwards, so the test reads self only after it has been
// set.
void *task_body(void *arg) {
  g_run.self = static_cast<TaskEntry *>(arg);
  OSSemPost(&g_run.started);
  return nullptr;
}

TEST(TaskTableTest, TaskCreateStartsTheEntryWithItsOwnEntryAsArgument) {
  // The count starts at 0, so the sem_wait below blocks until task_body has run.
  ASSERT_EQ(OSSemCreate(&g_run.started, 0), 1);
  ASSERT_EQ(OrvaneTaskCreate(TASK_POLLING, task_body), 0);
  EXPECT_EQ(sem_wait(&g_run.started), 0);
  EXPECT_EQ(g_run.self, &Thread_Table[TASK_POLLING]);
  // Joined before the semaphore is destroyed, so the task cannot post to a destroyed semaphore.
  EXPECT_EQ(OrvaneTaskJoin(TASK_POLLING), 0);
  OSSemDestroy(&g_run.started);
}

TEST(TaskTableTest, UnknownIdStartsNothing) {
  // Reset because the previous test left self pointing at the polling entry. Without it the null
  // check would depend on test order.
  g_run.self = nullptr;
  // 99 is past the 47 entries. Create and join still return 0, and no body runs.
  EXPECT_EQ(OrvaneTaskCreate(99, task_body), 0);
  EXPECT_EQ(OrvaneTaskJoin(99), 0);
  EXPECT_EQ(g_run.self, nullptr);
}

}  // namespace
