/*
 * Looks up a UVC extension unit's id by walking the camera's raw descriptor stream, and sends
 * SET_CUR queries to that unit through the uvcvideo ioctl. UvcXuDevice owns the fd and closes it
 * when destroyed. Each Set repeats the unit lookup in the stored descriptors, then copies at most
 * 64 bytes into a local buffer for the query.
 */
#include "uvc_xu.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>

#include <cstring>

#include "../core/protocol.h"

namespace uvcf::lnx {

namespace {
constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kVcExtensionUnit = 0x06;
constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
constexpr size_t kXuGuidOffset = 4;
constexpr size_t kXuMinLength = 4 + 16;
}  // namespace

int FindExtensionUnit(const std::vector<uint8_t> &d, const Guid &guid) {
  const std::array<uint8_t, 16> want = GuidBytes(guid);
  bool in_video_control = false;
  size_t i = 0;
  while (i + 2 <= d.size()) {
    const uint8_t len = d[i];
    // A length below 2, or a descriptor that runs past the end, stops the walk, so a truncated or
    // malformed stream yields -1 and never loops or reads out of bounds.
    if (len < 2 || i + len > d.size()) break;
    const uint8_t type = d[i + 1];
    if (type == kInterfaceDescriptor && len >= 9) {
      // Each interface descriptor resets the context, so extension units are matched only while
      // inside a VideoControl interface (class 0x0E, subclass 0x01).
      in_video_control = d[i + 5] == kVideoClass && d[i + 6] == kVideoControlSubclass;
    } else if (in_video_control && type == kCsInterface && len >= kXuMinLength &&
               d[i + 2] == kVcExtensionUnit &&
               memcmp(&d[i + kXuGuidOffset], want.data(), 16) == 0) {
      return d[i + 3];
    }
    i += len;
  }
  return -1;
}

UvcXuDevice::~UvcXuDevice() {
  sys_.close(fd_);
}

int UvcXuDevice::Set(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length) {
  int unit = FindExtensionUnit(descriptors_, guid);
  if (unit < 0 || length > 0xFFFF) return -1;
  uint8_t buf[64] = {};
  if (length > sizeof buf) return -1;
  memcpy(buf, data, length);
  struct uvc_xu_control_query q {};
  q.unit = static_cast<__u8>(unit);
  q.selector = selector;
  q.query = UVC_SET_CUR;
  q.size = static_cast<__u16>(length);
  q.data = buf;
  return sys_.ioctl(fd_, UVCIOC_CTRL_QUERY, &q) < 0 ? -1 : 0;
}

}  // namespace uvcf::lnx
