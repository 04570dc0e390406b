/*
 * Sends the update-flag request, a standard GET_DESCRIPTOR control transfer, straight to a USB
 * device node through usbdevfs and returns the reply length. The node is opened for this one
 * request and closed before the result is judged. A node that is missing at open, or a device that
 * goes away during the transfer, gives kGone instead of kFailed.
 */
#include "usbdevfs_flag.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "../core/protocol.h"

namespace uvcf::lnx {

namespace {
constexpr uint8_t kRequestTypeDeviceToHost = 0x80;
constexpr uint8_t kGetDescriptor = 0x06;
}  // namespace

IoResult GetStringDescriptorFF(const SysCalls &sys, const std::string &node, uint8_t *desc,
                               uint32_t capacity, uint32_t *got) {
  *got = 0;
  // The transfer always asks for kUpdateFlagLength bytes, so a smaller buffer is refused before
  // anything is sent.
  if (capacity < kUpdateFlagLength) return IoResult::kFailed;
  int fd = sys.open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? IoResult::kGone : IoResult::kFailed;
  struct usbdevfs_ctrltransfer t {};
  t.bRequestType = kRequestTypeDeviceToHost;
  t.bRequest = kGetDescriptor;
  t.wValue = kUpdateFlagValue;
  t.wIndex = 0;
  t.wLength = kUpdateFlagLength;
  t.timeout = kControlTimeoutMs;
  t.data = desc;
  int n = sys.ioctl(fd, USBDEVFS_CONTROL, &t);
  // errno is saved before close, because close could overwrite the ioctl's error code.
  int err = errno;
  sys.close(fd);
  if (n < 0) return err == ENODEV ? IoResult::kGone : IoResult::kFailed;
  *got = static_cast<uint32_t>(n) > capacity ? capacity : static_cast<uint32_t>(n);
  return IoResult::kOk;
}

}  // namespace uvcf::lnx
