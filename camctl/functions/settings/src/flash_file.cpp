// Checked reads and the write-and-verify routine of the settings files.
#include "settings/flash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/shm.h"
#include "settings_internal.h"

// Process-wide mutex that every FlashLock takes before the cross-process semaphore, so two camctl
// threads never compete for the semaphore and the lazy open of g_ubifs happens only once.
pthread_mutex_t g_flash_mutex = PTHREAD_MUTEX_INITIALIZER;
sem_t *g_ubifs = nullptr;  // opened on first use, guarded by g_flash_mutex

namespace {

// The record is written in pieces of this size (a flash page).
constexpr uint32_t kWriteChunk = 256;

// Reads until length bytes or end of file. Returns the count, or -1 on a read error.
ssize_t read_full(int fd, void *buffer, size_t length) {
  // Short reads are continued and EINTR is retried, but end of file stops early, so the count can
  // be below length: asking for 128 bytes of a 100-byte file returns 100.
  size_t got = 0;
  auto *p = static_cast<uint8_t *>(buffer);
  while (got < length) {
    ssize_t n = read(fd, p + got, length - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Loops over partial writes and retries EINTR; any other error returns false with part of the data
// possibly written. A length of 0 writes nothing and returns true.
bool write_full(int fd, const uint8_t *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// "<dir>/.<name>.tmp" beside the target.
bool temp_path_of(const char *path, char *out, size_t size) {
  // Example: "/mnt/setting_A/LastMem.bin" gives dir_len 15 and name "LastMem.bin", so out is
  // "/mnt/setting_A/.LastMem.bin.tmp". A path with no slash gives ".LastMem.bin.tmp". Keeping the
  // temp file in the target's directory keeps the later rename on one file system.
  const char *slash = strrchr(path, '/');
  int dir_len = slash ? static_cast<int>(slash - path + 1) : 0;
  const char *name = slash ? slash + 1 : path;
  int n = snprintf(out, size, "%.*s.%s.tmp", dir_len, path, name);
  // False when snprintf truncated, so a cut-off temp name is never used.
  return n > 0 && static_cast<size_t>(n) < size;
}

// Flushes the directory entry that a rename changed. The directory comes from cutting at the last
// slash: "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
bool fsync_parent_dir(const char *path) {
  char dir[FILE_PATH_CMD_LEN + 256];
  snprintf(dir, sizeof dir, "%s", path);
  char *slash = strrchr(dir, '/');
  if (!slash)
    snprintf(dir, sizeof dir, ".");
  else if (slash == dir)
    dir[1] = '\0';
  else
    *slash = '\0';
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

// ---- File-system lock ---------------------------------------------------------------------

FlashLock::FlashLock() {
  pthread_mutex_lock(&g_flash_mutex);
  // Set before the semaphore is touched, so the destructor knows it must give the mutex back; the
  // failure branch below clears it and unlocks here instead.
  held_ = true;
  // g_ubifs is opened only once; on failure it stays null, so the next FlashLock tries the open
  // again.
  if (!g_ubifs && Posix_mutex_init(&g_ubifs, NSEM_UBIFS) != 0) {
    g_ubifs = nullptr;
    CAM_ERROR("file-system lock %s unavailable; flash write refused", NSEM_UBIFS);
    held_ = false;
    pthread_mutex_unlock(&g_flash_mutex);
    return;
  }
  if (Posix_mutex_lock(g_ubifs) != 0) {
    // Only camctl takes this lock and its own threads are serialised by the mutex above, so a
    // lock still taken after the wait was left by a camctl that died while writing: take it
    // over, and give it back at the end so the next writer finds it free again.
    CAM_ERROR("file-system lock %s not released within %u ms; taken over", NSEM_UBIFS,
              POSIX_MUTEX_WAIT_MS);
  }
  // Set on both the normal path and the takeover path, so the destructor releases the semaphore in
  // either case.
  sem_taken_ = true;
}

// Releases in the reverse order of taking: the semaphore first, then the in-process mutex. A lock
// that was never held does nothing.
FlashLock::~FlashLock() {
  if (!held_) return;
  if (sem_taken_) Posix_mutex_unlock(g_ubifs);
  pthread_mutex_unlock(&g_flash_mutex);
}

// ---- Reads --------------------------------------------------------------------------------

uint8_t u8ReadFromFlash(const char *path, void *buffer, uint32_t length) {
  char host[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(path, host, sizeof host)) return 0;
  int fd = open(host, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("%s:%d file open failure(%s)\n\r\n", __FILE_NAME__, __LINE__, path);
    fflush(stdout);
    return 0;
  }
  // A return of 1 means only that the file opened. Callers that need the exact length use
  // u8ReadFromFlashExact.
  read_full(fd, buffer, length);
  close(fd);
  return 1;
}

uint8_t u8ReadFromFlashExact(const char *path, void *buffer, uint32_t length, uint8_t *opened) {
  // *opened lets callers tell a missing file (0) from a file that opened but had the wrong size
  // (1).
  if (opened) *opened = 0;
  char host[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(path, host, sizeof host)) return 0;
  int fd = open(host, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("%s:%d file open failure(%s)\n\r\n", __FILE_NAME__, __LINE__, path);
    fflush(stdout);
    return 0;
  }
  if (opened) *opened = 1;
  ssize_t got = read_full(fd, buffer, length);
  uint8_t extra;
  // The extra byte is probed only after a full read. For length 128, a 129-byte file gives more 1
  // and a 127-byte file gives got 127, and both return 0.
  ssize_t more = (got == static_cast<ssize_t>(length)) ? read_full(fd, &extra, 1) : 0;
  close(fd);
  return (got == static_cast<ssize_t>(length) && more == 0) ? 1 : 0;
}

// ---- Write and verify ---------------------------------------------------------------------

uint8_t u8SaveToFlash_and_Check(const char *path, const void *data, uint32_t length) {
  char host[FILE_PATH_CMD_LEN + 256];
  char temp[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(path, host, sizeof host) || !temp_path_of(host, temp, sizeof temp)) {
    return 0;
  }
  // The lock is taken before the volume check, so a repair and the write cannot interleave with
  // another writer.
  FlashLock lock;
  if (!lock.held()) return 0;

  // If the area is not writable, it is reformatted and refilled from the other area before any
  // write; either failure ends the save.
  if (NandFlash_Status_Check(path) != 0) {
    if (NandFlash_Format(path) != 0) return 0;
    if (NandFlash_CopyDest(path) != 0) return 0;
  }

  // The new record goes to the temp file, so the target keeps its old content until the verified
  // rename.
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    printf("%s:%d file open failure (%s)\n\r\n", __FILE_NAME__, __LINE__, path);
    fflush(stdout);
    return 0;
  }
  Settings_Step(STEP_TEMP_CREATED, temp);
  const auto *bytes = static_cast<const uint8_t *>(data);
  bool ok = true;
  // Example: a length of 600 is written as 256, 256 and 88 bytes, with a step reported after each
  // chunk. A length of 0 creates an empty file.
  for (uint32_t done = 0; ok && done < length; done += kWriteChunk) {
    uint32_t n = length - done < kWriteChunk ? length - done : kWriteChunk;
    ok = write_full(fd, bytes + done, n);
    if (ok) Settings_Step(STEP_CHUNK_WRITTEN, temp);
  }
  // The data reaches flash before the read-back, so the comparison reads what was stored.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    CAM_ERROR("write of %s failed: %s", path, strerror(errno));
    unlink(temp);
    return 0;
  }
  Settings_Step(STEP_TEMP_FLUSHED, temp);

  // One byte more than expected is read, so a file that grew shows up as got == length + 1 and
  // fails the comparison. The size also stays non-zero when length is 0.
  auto *check = static_cast<uint8_t *>(calloc(length + 1, 1));
  if (!check) {
    printf("%s:%d malloc failure\n\r\n", __FILE_NAME__, __LINE__);
    fflush(stdout);
    unlink(temp);
    return 0;
  }
  ssize_t got = -1;
  fd = open(temp, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    got = read_full(fd, check, length + 1);
    close(fd);
  }
  // If the open fails, got stays -1 and the record counts as different.
  bool same = got == static_cast<ssize_t>(length) && memcmp(check, data, length) == 0;
  free(check);
  if (!same) {
    printf("%s:%d compare failure\n\r\n", __FILE_NAME__, __LINE__);
    fflush(stdout);
    unlink(temp);
    return 0;
  }
  Settings_Step(STEP_VERIFIED, temp);

  // The verified temp file replaces the target in one rename, so readers see either the old record
  // or the new one.
  if (rename(temp, host) != 0) {
    CAM_ERROR("rename to %s failed: %s", path, strerror(errno));
    unlink(temp);
    return 0;
  }
  Settings_Step(STEP_RENAMED, host);
  // By this point the rename has already happened, so a 0 here leaves the new content in place
  // with its directory entry possibly not yet on flash.
  if (!fsync_parent_dir(host)) {
    CAM_ERROR("flush of the directory of %s failed", path);
    return 0;
  }
  Settings_Step(STEP_DIR_FLUSHED, host);
  return 1;
}

// ---- Remove -----------------------------------------------------------------------------------

void Settings_RemoveFile(FilePathIndex which) {
  char path[FILE_PATH_CMD_LEN];
  char host[FILE_PATH_CMD_LEN + 256];
  if (!Settings_FilePath(path, which) || !Settings_HostPath(path, host, sizeof host)) return;
  // Only a log line: the removal below is an unlink of the single file, and sync runs only when
  // the unlink succeeded.
  printf("rm -r %s\n", path);
  fflush(stdout);
  FlashLock lock;
  if (!lock.held()) return;
  if (unlink(host) == 0) sync();
}

uint8_t Settings_RemoveFlashFile(const char *camera_path) {
  char host[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(camera_path, host, sizeof host)) return 0;
  printf("rm -r %s\n", camera_path);
  fflush(stdout);
  FlashLock lock;
  if (!lock.held()) return 0;
  // A file that is already missing counts as removed (1). Any other unlink error returns 0.
  if (unlink(host) != 0) return errno == ENOENT ? 1 : 0;
  sync();
  return 1;
}
