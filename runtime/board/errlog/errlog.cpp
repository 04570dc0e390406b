// Error-code log: two 60-byte count files in "/tmp/ErrCode", the lifetime counts kept in EEPROM
// item 24. The directory and its files are opened without following symbolic links; a count's
// read-modify-write holds an exclusive flock on the directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/eeprom.h"
#include "board/errcode.h"

namespace {

// Counts each error code in two byte arrays: array 0 holds lifetime counts and array 1 holds
// session counts, each kept as a file in gErrDir, which ErrCode_SetDir can move. ErrorCode_Add,
// ErrCodeFile_init, ErrorCode_Load and ErrorCode_Clear hold the directory lock while they rewrite
// the files. ErrCode_Read_File, ErrCode_Write_File, ErrCode_PublishTo and ErrorCode_Save only open
// the directory. ErrorCode_Load builds the lifetime file from the EEPROM mirror plus the session
// counts, so Orvane_EEPROM_SR_Init must run first for saved counts to be seen. ErrorCode_Save
// writes the lifetime file back to the EEPROM item when the two differ.
char gErrDir[256] = "/tmp/ErrCode";

const char *FileName(int array) {
  // Any array other than 0 or 1 gets nullptr, which ReadAt and WriteAt treat as an open failure.
  return array == 0 ? ERRCODE_FILE_LIFETIME : (array == 1 ? ERRCODE_FILE_SESSION : nullptr);
}

int OpenDir() {
  // O_NOFOLLOW makes the open fail when gErrDir's last component is a symbolic link.
  return open(gErrDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The directory, locked exclusively (bounded wait); -1 when it cannot be opened or locked.
int LockDir() {
  int dfd = OpenDir();
  if (dfd < 0) {
    printf("%s:%d file open failure (%s)\n\r\n", __FILE_NAME__, __LINE__, gErrDir);
    return -1;
  }
  // Polls with LOCK_NB every 2 ms instead of blocking; waited counts only the sleeps, so about
  // ERRCODE_LOCK_BUDGET_MS / 2 + 1 attempts are made.
  for (uint32_t waited = 0;; waited += 2) {
    if (flock(dfd, LOCK_EX | LOCK_NB) == 0) return dfd;
    // Any error other than the lock being held ends the wait at once.
    if (errno != EWOULDBLOCK || waited >= ERRCODE_LOCK_BUDGET_MS) break;
    usleep(2000);
  }
  fprintf(stderr, "%s:%d lock of %s not granted within %u ms\n", __FILE_NAME__, __LINE__, gErrDir,
          ERRCODE_LOCK_BUDGET_MS);
  close(dfd);
  return -1;
}

void UnlockDir(int dfd) {
  flock(dfd, LOCK_UN);
  close(dfd);
}

int ReadAt(int dfd, int array, uint8_t *buffer) {
  const char *name = FileName(array);
  int fd = name != nullptr ? openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) {
    printf("%s:%d file open failure(%d)\n\r\n", __FILE_NAME__, __LINE__, array);
    return 0;
  }
  // A file shorter than ERRCODE_COUNT bytes counts as a failed read.
  ssize_t n = pread(fd, buffer, ERRCODE_COUNT, 0);
  close(fd);
  return n == static_cast<ssize_t>(ERRCODE_COUNT) ? 1 : 0;
}

// Rewrites the 60 bytes in place, so a concurrent reader sees the old or the new counts.
int WriteAt(int dfd, int array, const uint8_t *buffer) {
  const char *name = FileName(array);
  int fd =
      name != nullptr ? openat(dfd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
  if (fd < 0) {
    printf("%s:%d file open failure(%d)\n\r\n", __FILE_NAME__, __LINE__, array);
    return 0;
  }
  ssize_t n = pwrite(fd, buffer, ERRCODE_COUNT, 0);
  close(fd);
  return n == static_cast<ssize_t>(ERRCODE_COUNT) ? 1 : 0;
}

// Opens the directory without taking the lock.
int WithDir(int (*op)(int, int, uint8_t *), int array, uint8_t *buffer) {
  int dfd = OpenDir();
  if (dfd < 0) {
    printf("%s:%d file open failure(%d)\n\r\n", __FILE_NAME__, __LINE__, array);
    return 0;
  }
  int ok = op(dfd, array, buffer);
  close(dfd);
  return ok;
}

// Adapts WriteAt to the non-const signature WithDir expects; ErrCode_Write_File passes it a local
// copy of its const input.
int WriteAtMutable(int dfd, int array, uint8_t *buffer) {
  return WriteAt(dfd, array, buffer);
}

void Increment(int dfd, int array, int code) {
  uint8_t counts[ERRCODE_COUNT] = {};
  // The read's result is ignored, so a missing file starts the counts from zero.
  ReadAt(dfd, array, counts);
  // Counts stop at ERRCODE_SATURATION instead of wrapping.
  if (counts[code] < ERRCODE_SATURATION) counts[code]++;
  WriteAt(dfd, array, counts);
}

}  // namespace

void ErrCode_SetDir(const char *dir) {
  snprintf(gErrDir, sizeof(gErrDir), "%s", dir != nullptr ? dir : ERRCODE_DIR);
}

void ErrCodeFile_init() {
  // An existing directory is accepted; any other mkdir failure skips the reset of the files.
  if (mkdir(gErrDir, 0755) != 0 && errno != EEXIST) {
    printf("%s:%d file open failure (%s)\n\r\n", __FILE_NAME__, __LINE__, gErrDir);
    return;
  }
  int dfd = LockDir();
  if (dfd < 0) return;
  uint8_t zeros[ERRCODE_COUNT] = {};
  // The first failed write stops the loop, so array 1 keeps its old contents if array 0 could not
  // be written.
  for (int array = 0; array < 2; ++array) {
    if (WriteAt(dfd, array, zeros) != 1) {
      printf("%s:%d file open failure (%s/%s)\n\r\n", __FILE_NAME__, __LINE__, gErrDir,
             FileName(array));
      break;
    }
  }
  UnlockDir(dfd);
  sync();
}

int ErrCode_Read_File(int array, uint8_t *buffer) {
  return WithDir(ReadAt, array, buffer);
}

int ErrCode_Write_File(int array, const uint8_t *buffer) {
  uint8_t copy[ERRCODE_COUNT];
  memcpy(copy, buffer, ERRCODE_COUNT);
  return WithDir(WriteAtMutable, array, copy);
}

void ErrorCode_Add(int code) {
  // Codes outside 0 to ERRCODE_COUNT - 1 are dropped, since they index the count arrays.
  if (code < 0 || code >= static_cast<int>(ERRCODE_COUNT)) return;
  int dfd = LockDir();
  if (dfd < 0) return;
  // Both arrays are updated under one lock, so no other locked update can run between them.
  Increment(dfd, 0, code);
  Increment(dfd, 1, code);
  UnlockDir(dfd);
}

int ErrorCode_Get(int array, int group, uint8_t *out) {
  constexpr int kGroups = ERRCODE_COUNT / ERRCODE_GROUP_SIZE;
  if ((array != 0 && array != 1) || group < 0 || group >= kGroups) return 0;
  uint8_t counts[ERRCODE_COUNT] = {};
  // A failed read is not reported; the group then comes from the zeroed counts, or from whatever
  // part was read.
  ErrCode_Read_File(array, counts);
  // Group g is the ERRCODE_GROUP_SIZE bytes starting at g * ERRCODE_GROUP_SIZE.
  memcpy(out, counts + group * ERRCODE_GROUP_SIZE, ERRCODE_GROUP_SIZE);
  return 1;
}

void ErrorCode_Load() {
  uint8_t saved[ERRCODE_COUNT];
  // An item that fails its checksum (never written, or damaged) holds no counts.
  if (Orvane_EEPROM_ID_Read_SR(ERRCODE_EEPROM_ITEM, 0, ERRCODE_COUNT, saved) != 1) {
    memset(saved, 0, sizeof(saved));
  }
  int dfd = LockDir();
  if (dfd < 0) return;
  uint8_t session[ERRCODE_COUNT] = {};
  ReadAt(dfd, 1, session);
  uint8_t lifetime[ERRCODE_COUNT];
  for (uint32_t i = 0; i < ERRCODE_COUNT; ++i) {
    // Saved plus session, widened so the sum cannot wrap, then capped at ERRCODE_SATURATION; for
    // example, saved 3 and session 2 give 5 while 5 is below the cap.
    unsigned sum = static_cast<unsigned>(saved[i]) + session[i];
    lifetime[i] = static_cast<uint8_t>(sum < ERRCODE_SATURATION ? sum : ERRCODE_SATURATION);
  }
  // Replaces the lifetime file rather than adding to it, so repeating the call gives the same
  // result while the EEPROM item and the session file are unchanged.
  WriteAt(dfd, 0, lifetime);
  UnlockDir(dfd);
}

void ErrorCode_Save() {
  uint8_t lifetime[ERRCODE_COUNT] = {};
  // Reads the lifetime file without the directory lock.
  if (ErrCode_Read_File(0, lifetime) != 1) return;
  uint8_t saved[ERRCODE_COUNT];
  int valid = Orvane_EEPROM_ID_Read_SR(ERRCODE_EEPROM_ITEM, 0, ERRCODE_COUNT, saved);
  // An unchanged, valid item causes no chip write.
  if (valid == 1 && memcmp(saved, lifetime, ERRCODE_COUNT) == 0) return;
  Orvane_EEPROM_ID_Write(ERRCODE_EEPROM_ITEM, 0, ERRCODE_COUNT, lifetime);
  // Reloads the slot from the chip into the mirror; the return values of both calls are ignored.
  Orvane_ID_Read_EEPROM_to_SR(ERRCODE_EEPROM_ITEM);
}

void ErrorCode_Clear() {
  int dfd = LockDir();
  if (dfd >= 0) {
    uint8_t zeros[ERRCODE_COUNT] = {};
    WriteAt(dfd, 0, zeros);
    WriteAt(dfd, 1, zeros);
    UnlockDir(dfd);
  }
  // Runs even when the lock failed; after a successful reset, it writes the zeros to EEPROM.
  ErrorCode_Save();
}

void ErrCode_PublishTo(SystemInfoRecord *rec) {
  if (rec == nullptr) return;
  uint8_t counts[ERRCODE_COUNT] = {};
  // counts is cleared before each read, so a file that cannot be opened publishes zeros.
  ErrCode_Read_File(0, counts);
  memcpy(rec->err_lifetime, counts, ERRCODE_COUNT);
  memset(counts, 0, sizeof(counts));
  ErrCode_Read_File(1, counts);
  memcpy(rec->err_session, counts, ERRCODE_COUNT);
}
