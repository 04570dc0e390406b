// The command runner and the USB status files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "maint/maint.h"
#include "maint_paths.h"
#include "runtime/log.h"
#include "runtime/run.h"

// The root put before every fixed path (tests only set it).
std::mutex g_maint_root_mutex;
// When this is empty, every fixed path is used as written.
std::string g_maint_root;

namespace {

constexpr char kUvcFlag[] = "/orvs/usb/uvc_en_flag";
constexpr char kUsbConnected[] = "/sys/kernel/usb_status/connected";

}  // namespace

std::string Maint_Path(const char *path) {
  std::lock_guard<std::mutex> lock(g_maint_root_mutex);
  // This is a plain string join. For example, the root "/tmp/t" with "/orvs/usb/uvc_en_flag" gives
  // "/tmp/t/orvs/usb/uvc_en_flag".
  return g_maint_root + path;
}

int system_cmd(const char *const argv[]) {
  char discarded[256];
  // Output is read into a buffer that is thrown away afterwards.
  const int rc = RunArgv(argv, SYSTEM_CMD_BUDGET_MS, discarded, sizeof discarded);
  if (rc == RUN_NOT_STARTED) return -1;
  if (rc == RUN_TIMED_OUT)
    CAM_ERROR("%s still running after %u ms: stopped", argv[0], SYSTEM_CMD_BUDGET_MS);
  // The result is 0 after a timeout too, and whatever the command's exit status was.
  return 0;
}

int Get_UVC_Status() {
  struct stat st;
  // Any kind of entry at the path counts, including a directory.
  return stat(Maint_Path(kUvcFlag).c_str(), &st) == 0 ? 1 : 0;
}

int Get_USB_Status() {
  const int fd = open(Maint_Path(kUsbConnected).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char c = 0;
  // Only the first byte is read. An empty file gives -1, just as a file that cannot be opened
  // does.
  const ssize_t n = read(fd, &c, 1);
  close(fd);
  if (n != 1) return -1;
  return c == '1' ? 1 : 0;
}
