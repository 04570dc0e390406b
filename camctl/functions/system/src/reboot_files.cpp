// Marker files of the reboot command.
#include "reboot_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops because write can store fewer bytes than asked. An interrupted call is retried; any other
// error returns -1.
int write_all(int fd, const void *data, size_t length) {
  const auto *p = static_cast<const uint8_t *>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Cuts the path at its last slash: "/a/b.msg" gives "/a", and "/b.msg" keeps "/" as the root.
// Flushing the directory makes the rename itself durable. Failures are ignored.
void flush_directory_of(const char *path) {
  char dir[512];
  snprintf(dir, sizeof dir, "%s", path);
  char *slash = strrchr(dir, '/');
  if (slash == nullptr) return;
  if (slash == dir)
    slash[1] = '\0';
  else
    *slash = '\0';
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

int MarkerFile_Write(const char *path, const void *data, size_t length) {
  char temp[512];
  // A name that would not fit is refused rather than truncated, since a truncated name could point
  // at another file.
  if (snprintf(temp, sizeof temp, "%s.tmp", path) >= static_cast<int>(sizeof temp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  unlink(temp);  // a stale temporary (or a link planted in its place) is removed, not followed
  // O_EXCL together with O_NOFOLLOW makes open fail instead of writing into an existing file or
  // through a link. The unlink before it clears the way.
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // The temporary is removed and errno is restored afterwards, so the caller sees the write or
  // flush error, not one from unlink.
  if (write_all(fd, data, length) != 0 || fsync(fd) != 0) {
    int saved = errno;
    close(fd);
    unlink(temp);
    errno = saved;
    return -2;
  }
  // rename replaces the target in one step, so a reader sees either the old contents or all of the
  // new ones.
  if (close(fd) != 0 || rename(temp, path) != 0) {
    int saved = errno;
    unlink(temp);
    errno = saved;
    return -2;
  }
  flush_directory_of(path);
  return 0;
}

ssize_t MarkerFile_Read(const char *path, void *buffer, size_t capacity, off_t *file_size) {
  // With O_NOFOLLOW, a symbolic link at path makes open fail, giving -1.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // Anything other than a regular file, such as a directory or a FIFO, is refused with -2.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  if (file_size != nullptr) *file_size = st.st_size;
  size_t got = 0;
  auto *p = static_cast<uint8_t *>(buffer);
  // Stops at capacity or end of file, so a shorter file returns fewer bytes. file_size lets the
  // caller notice a longer one.
  while (got < capacity) {
    ssize_t n = read(fd, p + got, capacity - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return -2;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

bool MarkerFile_Exists(const char *path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as existing.
  return lstat(path, &st) == 0;
}

int MarkerFile_Remove(const char *path) {
  // A file that is already gone counts as removed, so removal can be repeated safely.
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  return -1;
}
