/*
 * Carries out the replacement that net_file.h declares. NetFile_Replace writes a mkostemp
 * temporary named after the target, gives it the old file's mode and owner, fsyncs and closes it,
 * renames it over the target, and then fsyncs the directory so the rename itself is stored. The
 * test hook is called between these steps. NetFile_ReplaceSymlink uses the same rename-then-flush
 * order for links, and NetFile_Read is a bounded read that always terminates the buffer.
 */
#include "net/net_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/net_paths.h"

namespace {}  // namespace

// Only NetFile_SetStepHookForTest sets this, through extern, which is why it sits outside the
// anonymous namespace. While it is null, step() does nothing.
NetFileStepHook g_net_file_hook = nullptr;

namespace {

void step(NetFileStep s, const char *path) {
  if (g_net_file_hook != nullptr) g_net_file_hook(s, path);
}

// Directory part of path into out ("." when there is none).
void dir_of(const char *path, char *out, size_t size) {
  // For example, "/var/www/ini.json" gives "/var/www", "/x" gives "/" and "ini.json" gives ".".
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(out, size, ".");
  } else if (slash == path) {
    snprintf(out, size, "/");
  } else {
    snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
  }
}

// Errors are ignored because the rename has already happened, so the caller still reports success.
void flush_dir(const char *path) {
  char dir[NET_PATH_MAX];
  dir_of(path, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool write_all(int fd, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    // After a short write, p moves past the bytes written and the loop writes the rest. EINTR
    // retries without moving p.
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int NetFile_Replace(const char *path, const void *data, size_t length) {
  if (path == nullptr || (data == nullptr && length > 0)) {
    errno = EINVAL;
    return -1;
  }
  char tmp[NET_PATH_MAX];
  // snprintf returns the length it needed. A 505-character path plus ".XXXXXX" makes 512
  // characters, which needs 513 bytes with the NUL, so the call is refused.
  if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= static_cast<int>(sizeof tmp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // The temporary is created exclusively in the target's own directory, so the rename stays on one
  // file system.
  int fd = mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) return -1;
  step(NET_STEP_TEMP_CREATED, path);
  struct stat old_st {};
  // When stat fails because there is no old file, the mode is NET_FILE_NEW_MODE and the chown is
  // skipped.
  bool had_old = stat(path, &old_st) == 0;
  bool ok = write_all(fd, data, length);
  if (ok) step(NET_STEP_WRITTEN, path);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  if (ok) ok = fchmod(fd, had_old ? (old_st.st_mode & 07777) : NET_FILE_NEW_MODE) == 0;
  // Keeping the owner needs the right to give files away; without it the file stays ours.
  if (ok && had_old && (old_st.st_uid != geteuid() || old_st.st_gid != getegid())) {
    if (fchown(fd, old_st.st_uid, old_st.st_gid) != 0 && errno != EPERM) ok = false;
  }
  if (ok) ok = fsync(fd) == 0;
  // errno is saved here so that close and unlink cannot overwrite the first failure's reason. A
  // close error replaces it only when every earlier step succeeded.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) step(NET_STEP_FLUSHED, path);
  if (ok && rename(tmp, path) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // Every failure after mkostemp reaches this point, so the temporary is removed each time.
    unlink(tmp);
    errno = saved;
    return -1;
  }
  step(NET_STEP_RENAMED, path);
  flush_dir(path);
  step(NET_STEP_DIR_FLUSHED, path);
  return 0;
}

int NetFile_ReplaceSymlink(const char *path, const char *target) {
  if (path == nullptr || target == nullptr) {
    errno = EINVAL;
    return -1;
  }
  char tmp[NET_PATH_MAX];
  if (snprintf(tmp, sizeof tmp, "%s.new-link", path) >= static_cast<int>(sizeof tmp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A leftover link from an interrupted call would make symlink fail with EEXIST.
  unlink(tmp);
  if (symlink(target, tmp) != 0) return -1;
  if (rename(tmp, path) != 0) {
    int saved = errno;
    unlink(tmp);
    errno = saved;
    return -1;
  }
  flush_dir(path);
  return 0;
}

long NetFile_Read(const char *path, char *buffer, size_t size, long *file_length) {
  if (file_length != nullptr) *file_length = 0;
  if (path == nullptr || buffer == nullptr || size == 0) return -1;
  // The buffer is zeroed before open, so it is already an empty string when the open fails.
  memset(buffer, 0, size);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The length comes from fstat and can exceed the returned count. A 1000-byte file read with size
  // 256 returns 255 and reports 1000.
  if (fstat(fd, &st) == 0 && file_length != nullptr) *file_length = static_cast<long>(st.st_size);
  size_t got = 0;
  while (got < size - 1) {
    ssize_t n = read(fd, buffer + got, size - 1 - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      // After a read error, any partial content is cut to an empty string.
      buffer[0] = '\0';
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  buffer[got] = '\0';
  return static_cast<long>(got);
}
