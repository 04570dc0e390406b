// Shared-memory segments, the system record and named semaphores, across real processes (each
// test process has its own IPC namespace and /dev/shm).
#include "runtime/shm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runtime/os.h"
#include "runtime/system_info.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Waits for a child with a bound; a child that does not end is killed. Returns its exit code.
int wait_child(pid_t pid) {
  // Polls up to 3000 times at 10 ms, about 30 s in all. It returns the exit code, -1 for a child
  // that did not exit normally, and -2 for one that had to be killed; these negatives cannot be
  // confused with the children's 0 to 4.
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    OS_msleep(10);
  }
  // The child is killed and then reaped with a blocking wait, so no zombie is left behind.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

// Detaches and removes every segment of the table so that each test starts afresh.
class ShmTest : public testing::Test {
 protected:
  // Every key in the table is detached and released, including keys the current test never
  // created.
  void TearDown() override {
    for (const ShmEntry &e : ShareMemoryTable) {
      IPC_Share_Memory_mdt(e.key);
      IPC_Share_Memory_Release(e.key);
    }
  }
};

TEST(ShmTableTest, ElevenEntriesWithTheirLabels) {
  struct {
    uint32_t key;
    const char *name;
  } const rows[] = {
      {0x00123456, "Orvane SHM last_memory"},
      {0x12141678, "Orvane SHM System"},
      {0x00876543, "Orvane SHM Preset_PTZ"},
      {0x20200318, "Orvane SHM Debug"},
      {0x20230309, "Orvane SHM AF_FV"},
      {0x20240229, "Orvane SHM AI_Info"},
      {0x20230614, "Orvane SHM IQ last_memory"},
      {0x20240625, "Orvane SHM AI Global Info"},
      {0x20240626, "Orvane SHM AI last_memory"},
      {0x20240705, "Orvane SHM AI Track Setting"},
      {0x20240708, "Orvane SHM AI Track Calibration"},
  };
  // Ties the row count to SHM_TABLE_SIZE at compile time, so a change in table size breaks the
  // build instead of reading past rows.
  static_assert(sizeof rows / sizeof rows[0] == SHM_TABLE_SIZE);
  for (int i = 0; i < SHM_TABLE_SIZE; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ShareMemoryTable[i].key, rows[i].key);
    EXPECT_STREQ(ShareMemoryTable[i].name, rows[i].name);
  }
}

TEST_F(ShmTest, SizeIsRoundedUpAndAccessIsBounded) {
  // A request for 13 bytes must become 16, both in the table's record and in the kernel segment.
  // Entry 10 is this key in table order.
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AI_TRACK_CALI, 13), 1);
  void *address = nullptr;
  ASSERT_EQ(IPC_Share_Memory_Addr_Get(SHMKEY_AI_TRACK_CALI, &address), 1);
  EXPECT_EQ(ShareMemoryTable[10].size, 16u);
  shmid_ds info;
  ASSERT_EQ(shmctl(ShareMemoryTable[10].id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 16u);

  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // The bound is the rounded size of 16, not the 13 requested: 12+4=16 is accepted, 12+5=17 is
  // refused.
  EXPECT_EQ(IPC_Share_Memory_Write(SHMKEY_AI_TRACK_CALI, 12, bytes, 4), 1);
  EXPECT_EQ(IPC_Share_Memory_Write(SHMKEY_AI_TRACK_CALI, 12, bytes, 5), 0);
  // In 32-bit arithmetic 0xFFFFFFF0+0x20 wraps to 0x10, which a plain sum check against 16 would
  // accept, so refusing this shows the bound check does not overflow.
  EXPECT_EQ(IPC_Share_Memory_Write(SHMKEY_AI_TRACK_CALI, 0xFFFFFFF0u, bytes, 0x20), 0);
  uint8_t back[4] = {};
  EXPECT_EQ(IPC_Share_Memory_Read(SHMKEY_AI_TRACK_CALI, 12, back, 4), 1);
  EXPECT_EQ(memcmp(back, bytes, 4), 0);
  // The read range 13+4=17 passes the end at 16, so it is refused.
  EXPECT_EQ(IPC_Share_Memory_Read(SHMKEY_AI_TRACK_CALI, 13, back, 4), 0);
  // Byte 15 is the last of the four written at offset 12, read through the raw address, so Write
  // and Addr_Get go through the same mapping.
  EXPECT_EQ(static_cast<uint8_t *>(address)[15], 4);
}

TEST_F(ShmTest, CreateRefusesZeroSizeAndUnknownKeys) {
  void *address = nullptr;
  uint8_t b = 0;
  // A zero size is refused, and so is a key that is not in the table.
  EXPECT_EQ(IPC_Share_Memory_Create(SHMKEY_AF_FV, 0), 0);
  EXPECT_EQ(IPC_Share_Memory_Create(0x01010101, 16), 0);
  EXPECT_EQ(IPC_Share_Memory_Addr_Get(0x01010101, &address), 0);
  EXPECT_EQ(IPC_Share_Memory_Write(0x01010101, 0, &b, 1), 0);
  // Nothing is attached in this process, because TearDown detached everything after the previous
  // test.
  EXPECT_EQ(IPC_Share_Memory_Read(SHMKEY_AF_FV, 0, &b, 1), 0);  // not attached
  CaptureStdout();
  EXPECT_EQ(IPC_Share_Memory_Addr_Get(SHMKEY_AF_FV, &address), 0);  // does not exist
  // The printed message is compared exactly, including its leading space and newline.
  EXPECT_EQ(GetCapturedStdout(), " get stateMachine memory handle failed!\n");
}

TEST_F(ShmTest, NewSegmentIsZeroedAndAnotherProcessSeesItsContents) {
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, 768), 1);
  uint8_t block[768];
  ASSERT_EQ(IPC_Share_Memory_Read(SHMKEY_LAST_MEMORY, 0, block, sizeof block), 1);
  for (uint8_t b : block) ASSERT_EQ(b, 0);
  const char text[] = "preset 7";
  // sizeof text counts the terminator, 9 bytes, which matches the child's memcmp length.
  ASSERT_EQ(IPC_Share_Memory_Write(SHMKEY_LAST_MEMORY, 100, text, sizeof text), 1);

  pid_t pid = fork();
  if (pid == 0) {
    // A fresh attachment in another process: detach what fork inherited first.
    IPC_Share_Memory_mdt(SHMKEY_LAST_MEMORY);
    if (IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, 768) != 1) _exit(1);
    void *address = nullptr;
    if (IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &address) != 1) _exit(2);
    if (memcmp(static_cast<char *>(address) + 100, "preset 7", 9) != 0) _exit(3);
    const uint8_t answer = 0x77;
    // 767 is the last byte of the 768-byte segment, and the parent reads it through its own
    // attachment.
    _exit(IPC_Share_Memory_Write(SHMKEY_LAST_MEMORY, 767, &answer, 1) == 1 ? 0 : 4);
  }
  EXPECT_EQ(wait_child(pid), 0);
  uint8_t answer = 0;
  ASSERT_EQ(IPC_Share_Memory_Read(SHMKEY_LAST_MEMORY, 767, &answer, 1), 1);
  EXPECT_EQ(answer, 0x77);
}

TEST_F(ShmTest, OpeningAnExistingSmallerSegmentFails) {
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AI_INFO, 40), 1);
  pid_t pid = fork();
  if (pid == 0) {
    IPC_Share_Memory_mdt(SHMKEY_AI_INFO);
    // The child asks for 80 bytes from an existing 40-byte segment and exits 0 only if Create
    // refuses.
    _exit(IPC_Share_Memory_Create(SHMKEY_AI_INFO, 80) == 0 ? 0 : 1);
  }
  EXPECT_EQ(wait_child(pid), 0);
}

TEST_F(ShmTest, DetachThenAddrGetReattachesWithTheRecordedSize) {
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_IQ_LAST_MEMORY, 128), 1);
  uint8_t v = 0x3C;
  ASSERT_EQ(IPC_Share_Memory_Write(SHMKEY_IQ_LAST_MEMORY, 127, &v, 1), 1);
  ASSERT_EQ(IPC_Share_Memory_mdt(SHMKEY_IQ_LAST_MEMORY), 1);
  // Once detached, writes fail until the segment is attached again.
  EXPECT_EQ(IPC_Share_Memory_Write(SHMKEY_IQ_LAST_MEMORY, 0, &v, 1), 0);
  void *address = nullptr;
  // Reattaches using the 128 bytes recorded at Create, so byte 127 is reachable again.
  ASSERT_EQ(IPC_Share_Memory_Addr_Get(SHMKEY_IQ_LAST_MEMORY, &address), 1);
  EXPECT_EQ(static_cast<uint8_t *>(address)[127], 0x3C);
  EXPECT_EQ(IPC_Share_Memory_Release(SHMKEY_IQ_LAST_MEMORY), 1);
}

TEST_F(ShmTest, SystemRecordBytesSitWhereOtherProcessesLookForThem) {
  // Null before attaching, since TearDown detached the system segment.
  EXPECT_EQ(SysInfo(), nullptr);
  ASSERT_EQ(SysInfo_Attach(), 1);
  SystemInfoRecord *info = SysInfo();
  ASSERT_NE(info, nullptr);
  // The record is 208 bytes, so err_session[59] lands on the last byte, offset 207.
  EXPECT_EQ(ShareMemoryTable[1].size, 208u);
  info->system_ready = 1;
  info->pt_bits = SYSINFO_PT_READY | SYSINFO_PT_MOVING;
  info->run_in_cycles = 0xFFFFFFFFu;
  info->zoom_req_target = 0x1234;
  memcpy(info->product_code, "ZRQ552", 6);
  info->err_session[59] = 9;

  // Expected layout: system_ready at offset 1, pt_bits at 40, run_in_cycles over 28 to 31,
  // zoom_req_target little-endian at 48 (0x34) and 49 (0x12), and product_code from 64.
  struct {
    uint32_t offset;
    uint8_t value;
  } const bytes[] = {{1, 1},     {40, 0x05}, {28, 0xFF}, {31, 0xFF},
                     {48, 0x34}, {49, 0x12}, {64, 'Z'},  {207, 9}};
  for (const auto &b : bytes) {
    uint8_t got = 0;
    ASSERT_EQ(IPC_Share_Memory_Read(SHMKEY_SYSTEM, b.offset, &got, 1), 1);
    EXPECT_EQ(got, b.value) << "byte " << b.offset;
  }
  ASSERT_EQ(IPC_Share_Memory_mdt(SHMKEY_SYSTEM), 1);
  // Detaching also clears the pointer returned by SysInfo.
  EXPECT_EQ(SysInfo(), nullptr);
}

// ---- Named semaphores ---------------------------------------------------------------------------

TEST(NamedSemTest, ExcludesAcrossProcesses) {
  sem_t *sem = nullptr;
  // Init creates the semaphore with a count of one, and the lock takes it down to zero.
  ASSERT_EQ(Posix_mutex_init(&sem, NSEM_AI_INFO), 0);
  ASSERT_EQ(Posix_mutex_lock(sem), 0);
  // The pipe makes the parent unlock only after the child's trywait has failed. Otherwise the
  // unlock could come first and the trywait would succeed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    sem_t *other = nullptr;
    if (Posix_mutex_get(&other, NSEM_AI_INFO, 0, 0) != 0) _exit(1);
    // Held by the parent: a try must fail.
    if (sem_trywait(other) == 0) _exit(2);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    // Now wait for the parent to release it.
    if (Posix_mutex_operation(other, -1) != 0) _exit(4);
    if (Posix_mutex_operation(other, 1) != 0) _exit(5);
    Posix_mutex_close(other);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(Posix_mutex_unlock(sem), 0);
  EXPECT_EQ(wait_child(pid), 0);
  // The child gave it back: it is free again, with a count of one.
  int value = -1;
  sem_getvalue(sem, &value);
  EXPECT_EQ(value, 1);
  // A step of zero is refused with -1.
  EXPECT_EQ(Posix_mutex_operation(sem, 0), -1);
  EXPECT_EQ(Posix_mutex_close(sem), 0);
  // Free removes the name, so later tests do not find the semaphore.
  EXPECT_EQ(Posix_mutex_free(NSEM_AI_INFO), 0);
}

TEST(NamedSemTest, GetFailsForAMissingSemaphoreAndInitCreatesAtOne) {
  sem_t *sem = nullptr;
  CaptureStdout();
  // This semaphore was never created here, so get fails and prints a message naming it.
  EXPECT_EQ(Posix_mutex_get(&sem, NSEM_AI_TRACKCALI, 0, 0), -1);
  EXPECT_EQ(GetCapturedStdout(), "Posix_mutex_get: Failed to get a semaphore /AI_TrackCali. \n");
  ASSERT_EQ(Posix_mutex_init(&sem, NSEM_MODE_CHANGE), 0);
  int value = -1;
  sem_getvalue(sem, &value);
  EXPECT_EQ(value, 1);
  Posix_mutex_close(sem);
  // Freed so that a later init starts from a count of one again.
  Posix_mutex_free(NSEM_MODE_CHANGE);
}

}  // namespace
