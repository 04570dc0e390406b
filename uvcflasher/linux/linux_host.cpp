/*
 * Connects the core's Host interface to the Linux helpers. Drives are listed from sysfs as SG or
 * block nodes and video devices from video4linux. The USB tree and the string-descriptor request
 * come from sysfs and usbdevfs, all through the injected SysCalls and SysfsRoots.
 */
#include "linux_host.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "sg_drive.h"
#include "usbdevfs_flag.h"
#include "uvc_xu.h"

namespace uvcf::lnx {

std::vector<std::string> LinuxHost::ListDrives() {
  return ListDriveNodes(roots_);
}

// The drive keeps a reference to sys_, so it must not outlive this host.
std::unique_ptr<ScsiDrive> LinuxHost::OpenDrive(const std::string &path) {
  return OpenSgDrive(sys_, path);
}

std::vector<std::string> LinuxHost::ListVideoDevices() {
  std::vector<std::string> names;
  for (const VideoDevice &v : ListVideo(roots_)) names.push_back(v.display_name);
  return names;
}

// The display name's node is matched against a fresh enumeration; a name not listed, or a node
// that can't be opened read-write, gives null.
std::unique_ptr<XuDevice> LinuxHost::OpenXuDevice(const std::string &display_name) {
  const std::string node = NodeOfDisplayName(display_name);
  for (const VideoDevice &v : ListVideo(roots_)) {
    if (v.node != node) continue;
    std::vector<uint8_t> descriptors = ReadSysfsBytes(v.usb_device + "/descriptors");
    int fd = sys_.open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<UvcXuDevice>(sys_, fd, std::move(descriptors));
  }
  return nullptr;
}

IoResult LinuxHost::BuildUsbTree(UsbTreeNode &root) {
  lnx::BuildUsbTree(roots_, root);
  return IoResult::kOk;
}

// Only the device path is used; the hub path and port number play no part on Linux.
IoResult LinuxHost::GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                          uint32_t *got) {
  return lnx::GetStringDescriptorFF(sys_, port.device_path, desc, capacity, got);
}

void SteadyClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Monotonic milliseconds from an unspecified epoch, so only differences between readings mean
// anything.
uint64_t SteadyClock::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace uvcf::lnx
