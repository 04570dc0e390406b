// The file-system lock "/UbiFs" across processes: a writer waits for it, and a lock left taken
// by a writer that died is taken over after the runtime's bound and handed back free.
#include <semaphore.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "runtime/os.h"
#include "runtime/shm.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

using FlashLockTest = SettingsFixture;

TEST_F(FlashLockTest, LockLeftByADeadWriterIsTakenOverAfterTheBoundAndReleased) {
  pid_t pid = fork();
  if (pid == 0) {
    sem_t *s = nullptr;
    _exit(Posix_mutex_init(&s, NSEM_UBIFS) == 0 && Posix_mutex_lock(s) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child took the lock and died";

  LastMemRecord r = MakeRecord(3);
  uint64_t start = OS_GetTimeusc();
  ASSERT_EQ(u8SaveToFlash_and_Check("/setting_A/LastMem.bin", &r, sizeof r), 1);
  uint64_t waited_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(waited_ms, POSIX_MUTEX_WAIT_MS - 100) << "the writer waited for the lock first";

  // The lock is free again: the next write does not wait.
  sem_t *s = nullptr;
  ASSERT_EQ(Posix_mutex_init(&s, NSEM_UBIFS), 0);
  int value = -1;
  ASSERT_EQ(sem_getvalue(s, &value), 0);
  EXPECT_EQ(value, 1);
  Posix_mutex_close(s);
}

}  // namespace
