// Copying and clearing the content of a settings area with library calls (no shell): the
// equivalent of "cp -adpr <src>/* <dst>/" and "rm -rf <dir>/*".
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/log.h"
#include "settings_internal.h"

namespace {

constexpr size_t kPathMax = 1024;

bool join(char *out, const char *dir, const char *name) {
  int n = snprintf(out, kPathMax, "%s/%s", dir, name);
  // Fails on truncation, so a cut-off path is never opened or removed.
  return n > 0 && static_cast<size_t>(n) < kPathMax;
}

// The next entry of d, or nullptr at the end; a read error (which also ends the listing) sets
// *rc to -1, so that a half-read folder is never reported as copied or cleared.
dirent *next_entry(DIR *d, int *rc) {
  // readdir returns null both at the end and on an error; clearing errno first is the only way to
  // tell them apart.
  errno = 0;
  dirent *e = readdir(d);
  if (e == nullptr && errno != 0) {
    CAM_ERROR("reading a folder failed: %s", strerror(errno));
    *rc = -1;
  }
  return e;
}

// Uses lstat, so a symbolic link is unlinked rather than followed. A missing path counts as
// removed. Children are removed before the rmdir, and an error in one child is recorded but does
// not stop the others.
int remove_tree(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 ? 0 : -1;
  DIR *d = opendir(path);
  if (!d) return -1;
  int rc = 0;
  while (dirent *e = next_entry(d, &rc)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char child[kPathMax];
    if (!join(child, path, e->d_name) || remove_tree(child) != 0) rc = -1;
  }
  closedir(d);
  if (rmdir(path) != 0) rc = -1;
  return rc;
}

// Takes AT_SYMLINK_NOFOLLOW for links so the times land on the link itself; the result is not
// checked.
void keep_times(const char *path, const struct stat &st, int flags) {
  timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, path, times, flags);
}

// The mode is set again with fchmod after creation, because the mode passed to open is reduced by
// the umask. Ownership, mode and times are applied even after a read or write error, and rc still
// reports that error.
int copy_file(const char *src, const char *dst, const struct stat &st) {
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return -1;
  }
  int rc = 0;
  char buf[8192];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = -1;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        rc = -1;
        break;
      }
      done += w;
    }
    // The inner break leaves only the write loop; this check ends the read loop as well.
    if (rc != 0) break;
  }
  if (fchown(out, st.st_uid, st.st_gid) != 0) {
    // Ownership is kept where the process may set it; the content matters more.
  }
  fchmod(out, st.st_mode & 07777);
  timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  if (close(out) != 0) rc = -1;
  close(in);
  return rc;
}

// Declared ahead because copy_entry and copy_dir_content call each other for nested folders.
int copy_entry(const char *src, const char *dst);

int copy_dir_content(const char *src_dir, const char *dst_dir, bool skip_hidden) {
  DIR *d = opendir(src_dir);
  if (!d) return -1;
  int rc = 0;
  while (dirent *e = next_entry(d, &rc)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // Only Settings_CopyTree passes true, so hidden names are skipped only at the top level. This
    // includes the ".<name>.tmp" files made beside files in the area root.
    if (skip_hidden && e->d_name[0] == '.') continue;
    char s[kPathMax], t[kPathMax];
    if (!join(s, src_dir, e->d_name) || !join(t, dst_dir, e->d_name) || copy_entry(s, t) != 0) {
      CAM_ERROR("copy of %s failed", e->d_name);
      rc = -1;
    }
  }
  closedir(d);
  return rc;
}

// The destination is made the same kind as the source: a folder replaces a non-folder, a regular
// file replaces a folder or a link, and a link replaces anything. A failed entry inside a folder
// marks rc but the copy of its siblings goes on.
int copy_entry(const char *src, const char *dst) {
  struct stat st;
  if (lstat(src, &st) != 0) return -1;
  struct stat dst_st;
  bool dst_exists = lstat(dst, &dst_st) == 0;
  int rc = 0;
  if (S_ISDIR(st.st_mode)) {
    if (dst_exists && !S_ISDIR(dst_st.st_mode) && unlink(dst) != 0) return -1;
    if ((!dst_exists || !S_ISDIR(dst_st.st_mode)) && mkdir(dst, st.st_mode & 07777) != 0) {
      return -1;
    }
    rc = copy_dir_content(src, dst, false);
    if (lchown(dst, st.st_uid, st.st_gid) != 0) {
      // as for files
    }
    // Mode and times are set after the content is copied, because writing entries into the folder
    // would change its times again.
    chmod(dst, st.st_mode & 07777);
    keep_times(dst, st, 0);
  } else if (S_ISREG(st.st_mode)) {
    if (dst_exists && S_ISDIR(dst_st.st_mode) && remove_tree(dst) != 0) return -1;
    if (dst_exists && S_ISLNK(dst_st.st_mode)) unlink(dst);
    rc = copy_file(src, dst, st);
  } else if (S_ISLNK(st.st_mode)) {
    char target[kPathMax];
    // One byte is kept free for the terminator, which readlink does not write.
    ssize_t n = readlink(src, target, sizeof target - 1);
    if (n < 0) return -1;
    target[n] = '\0';
    if (dst_exists && remove_tree(dst) != 0) return -1;
    if (symlink(target, dst) != 0) return -1;
    if (lchown(dst, st.st_uid, st.st_gid) != 0) {
      // as for files
    }
    keep_times(dst, st, AT_SYMLINK_NOFOLLOW);
  } else {
    // Devices, pipes and sockets are skipped, count as success and report no step.
    CAM_LOG("skipping special file %s", src);
    return 0;
  }
  Settings_Step(STEP_MIRROR_COPIED, dst);
  return rc;
}

}  // namespace

int Settings_CopyTree(const char *src_dir, const char *dst_dir) {
  return copy_dir_content(src_dir, dst_dir, true);
}

int Settings_ClearDir(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return -1;
  int rc = 0;
  while (dirent *e = next_entry(d, &rc)) {
    // Every name starting with '.' is skipped, which covers "." and "..", and the folder itself is
    // kept.
    if (e->d_name[0] == '.') continue;
    char child[kPathMax];
    if (!join(child, dir, e->d_name) || remove_tree(child) != 0) rc = -1;
  }
  closedir(d);
  return rc;
}
