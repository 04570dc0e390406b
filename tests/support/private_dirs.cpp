/*
 * Covers a folder with a fresh tmpfs while keeping the source and build trees usable. Each tree
 * lying under the folder is opened as an O_PATH handle before the mount. After the tmpfs is
 * mounted, the tree's path is recreated on it and the handle is bind-mounted back there.
 */
#include "private_dirs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// True only strictly inside dir: "/tmp/a" is under "/tmp", while "/tmp" and "/tmpx" are not.
bool Under(const std::string &path, const std::string &dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

void MakeDirs(const std::string &path) {
  for (size_t p = 1; p != std::string::npos; p = path.find('/', p + 1)) {
    mkdir(path.substr(0, p).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

}  // namespace

int CamTest_MountPrivateTmpfs(const char *dir, const char *options, char *err, int err_len) {
  // Trees to keep, opened before the tmpfs hides them and bound back afterwards.
  const std::string trees[] = {CAM_TEST_SOURCE_DIR, CAM_TEST_BINARY_DIR};
  int fds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    if (Under(trees[i], dir)) fds[i] = open(trees[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  int rc = 0;
  if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
    snprintf(err, err_len, "tmpfs on %s: %s", dir, strerror(errno));
    rc = -1;
  }
  for (int i = 0; i < 2 && rc == 0; ++i) {
    if (fds[i] < 0) continue;
    MakeDirs(trees[i]);
    // The handle still reaches the directory that the tmpfs now hides, so binding from it restores
    // the original contents.
    const std::string from = "/proc/self/fd/" + std::to_string(fds[i]);
    if (mount(from.c_str(), trees[i].c_str(), nullptr, MS_BIND, nullptr) != 0) {
      snprintf(err, err_len, "bind %s back: %s", trees[i].c_str(), strerror(errno));
      rc = -1;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return rc;
}
