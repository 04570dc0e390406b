// "/setting_A/UVC.CFG": one byte, the camera's UVC/IP selection, reported by inquiry 188.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "inquiry/inquiry_service.h"
#include "runtime/log.h"

char g_inquiry_root[INQUIRY_ROOT_LEN] = "";

namespace {

constexpr const char *kUvcConfigDir = "/setting_A/";
constexpr const char *kUvcConfigName = "UVC.CFG";
constexpr uint8_t kUvcConfigDefault = 3;
constexpr uint8_t kUvcConfigUnreadable = 255;

bool host_path(char *out, size_t size, const char *name) {
  const int n = snprintf(out, size, "%s%s%s", g_inquiry_root, kUvcConfigDir, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

// Creates the file holding the default: written beside it, flushed, then renamed into place,
// so a power cut never leaves an empty file (which would read as 0).
bool create_default(const char *path) {
  char temp[320], dir[300];
  if (!host_path(temp, sizeof temp, "UVC.CFG.tmp") ||
      snprintf(dir, sizeof dir, "%s%s", g_inquiry_root, kUvcConfigDir) >=
          static_cast<int>(sizeof dir)) {
    return false;
  }
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t value = kUvcConfigDefault;
  const bool written = write(fd, &value, 1) == 1 && fsync(fd) == 0;
  close(fd);
  // link() never replaces: a file that appeared meanwhile is kept.
  if (!written || (link(temp, path) != 0 && errno != EEXIST)) {
    unlink(temp);
    return false;
  }
  unlink(temp);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

uint8_t Get_Camera_UVC_IP_Select_Config() {
  char path[320];
  if (!host_path(path, sizeof path, kUvcConfigName)) return kUvcConfigUnreadable;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return kUvcConfigUnreadable;
    if (!create_default(path)) {
      CAM_ERROR("%s%s cannot be created", kUvcConfigDir, kUvcConfigName);
      return kUvcConfigUnreadable;
    }
    return kUvcConfigDefault;
  }
  uint8_t value = 0;
  ssize_t got;
  do {
    got = read(fd, &value, 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return kUvcConfigUnreadable;
  return got == 0 ? 0 : value;
}
