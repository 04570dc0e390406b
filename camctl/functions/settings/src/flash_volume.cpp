// Health, repair and mirroring of the two settings volumes.
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/run.h"
#include "settings/flash_file.h"
#include "settings_internal.h"

namespace {

constexpr const char *kAreaA = "/setting_A";
constexpr const char *kAreaB = "/setting_B";
// The prefix is compared only, so "/setting_B/LastMem.bin" maps to kAreaB.
constexpr size_t kAreaLen = 10;  // "/setting_A"

// The area a camera path belongs to ("/setting_A" or "/setting_B"), or nullptr.
const char *area_of(const char *path) {
  if (!path) return nullptr;
  if (strncmp(path, kAreaA, kAreaLen) == 0) return kAreaA;
  if (strncmp(path, kAreaB, kAreaLen) == 0) return kAreaB;
  return nullptr;
}

const char *other_area(const char *area) {
  // Compares pointers, which works because area_of returns these same constants.
  return area == kAreaA ? kAreaB : kAreaA;
}

}  // namespace

// Returns 0 only when the area's host path can be queried and is mounted writable; any other case
// returns -1, and u8SaveToFlash_and_Check then reformats and refills the area.
int NandFlash_Status_Check(const char *path) {
  const char *area = area_of(path);
  if (!area) {
    printf("Invalid file path: %s\n", path ? path : "(null)");
    fflush(stdout);
    return -1;
  }
  char host[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(area, host, sizeof host)) return -1;
  struct statvfs vfs;
  if (statvfs(host, &vfs) != 0) {
    printf("Invalid volume path: %s\n", area);
    fflush(stdout);
    return -1;
  }
  if (vfs.f_flag & ST_RDONLY) {
    printf("Filesystem %s is read-only\n", area);
    fflush(stdout);
    return -1;
  }
  return 0;
}

int NandFlash_Format(const char *path) {
  const char *area = area_of(path);
  if (!area) {
    printf("Invalid file path: %s\n", path ? path : "(null)");
    fflush(stdout);
    return -1;
  }
  // Skipping the leading slash gives the bare area name that the script takes as its argument.
  const char *name = area + 1;  // "setting_A"
  const char *const argv[] = {"ubi_format.sh", name, nullptr};
  // The script runs from an argument list with a time limit. A timeout is only logged here and is
  // then judged by the status checks below.
  const int status = RunArgv(argv, SETTINGS_FORMAT_TIMEOUT_MS);
  if (status == RUN_TIMED_OUT) {
    CAM_ERROR("%s did not end within %u ms; stopped", argv[0], SETTINGS_FORMAT_TIMEOUT_MS);
  }
  if (status == RUN_NOT_STARTED || status == RUN_SIGNALLED) {
    printf("Execute command Error :%s\n", "ubi_format.sh");
    fflush(stdout);
    return -1;
  }
  if (status != 0) {
    printf("Filesystem:%s format failed.\n", name);
    fflush(stdout);
    return -1;
  }
  printf("Filesystem:%s format passed.\n", name);
  fflush(stdout);
  char host[FILE_PATH_CMD_LEN + 256];
  if (Settings_HostPath(area, host, sizeof host)) Settings_Step(STEP_FORMATTED, host);
  return 0;
}

// Refills the area of path from the other area. sync runs whatever the copy result, so the copied
// part reaches flash even when the copy fails.
int NandFlash_CopyDest(const char *path) {
  const char *area = area_of(path);
  if (!area) {
    printf("Invalid file path: %s\n", path ? path : "(null)");
    fflush(stdout);
    return -1;
  }
  char src[FILE_PATH_CMD_LEN + 256], dst[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(other_area(area), src, sizeof src) ||
      !Settings_HostPath(area, dst, sizeof dst)) {
    return -1;
  }
  int rc = Settings_CopyTree(src, dst);
  sync();
  printf(rc == 0 ? "Filesystem:%s copy passed.\n" : "Filesystem:%s copy failed.\n", area + 1);
  fflush(stdout);
  return rc == 0 ? 0 : -1;
}

// Makes the backup area a copy of the working area. It needs the working area to exist and the
// backup area to be writable. The backup is cleared first, and a clear that leaves entries is only
// logged before the copy runs. Hidden entries survive the clear and are not copied.
uint8_t Settings_MirrorWorkingArea() {
  char a[FILE_PATH_CMD_LEN + 256], b[FILE_PATH_CMD_LEN + 256];
  if (!Settings_HostPath(kAreaA, a, sizeof a) || !Settings_HostPath(kAreaB, b, sizeof b)) {
    return 0;
  }
  FlashLock lock;
  if (!lock.held()) return 0;
  if (access(a, F_OK) != 0 || access(b, W_OK) != 0) return 0;
  if (Settings_ClearDir(b) != 0) CAM_ERROR("clearing %s left entries behind", kAreaB);
  Settings_Step(STEP_MIRROR_CLEARED, b);
  int rc = Settings_CopyTree(a, b);
  sync();
  Settings_Step(STEP_MIRROR_FLUSHED, b);
  if (rc != 0) {
    CAM_ERROR("mirror of %s into %s incomplete", kAreaA, kAreaB);
    return 0;
  }
  return 1;
}
