// Drive, video-device and USB-tree enumeration from sysfs. The roots are injectable so the tests
// enumerate a fake tree in a temporary directory.
#pragma once

#include <string>
#include <vector>

#include "../core/types.h"

namespace uvcf::lnx {

struct SysfsRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// SCSI generic nodes ("<dev>/sg0", ...) in number order; the SCSI disks ("<dev>/sda", ...) when
// there is no generic driver.
std::vector<std::string> ListDriveNodes(const SysfsRoots &r);

struct VideoDevice {
  std::string display_name;  // "usb#vid_1d6b&pid_0102&mi_00#<dev>/video0"
  std::string node;          // "<dev>/video0"
  std::string usb_device;    // sysfs directory of the USB device
};
// First video node of every USB video function, in number order.
std::vector<VideoDevice> ListVideo(const SysfsRoots &r);
// The video node named at the end of a display name ("#<node>").
std::string NodeOfDisplayName(const std::string &display_name);

// USB tree: "Device Tree" > one "Root Hub 控制器" per bus > "RootHub" > ports. Driver keys are the
// sysfs device names ("1-2.3"); each port refers to its hub's device name and the device's
// usbdevfs node "<dev>/bus/usb/BBB/DDD".
void BuildUsbTree(const SysfsRoots &r, UsbTreeNode &root);

std::string ReadSysfsLine(const std::string &path);
std::vector<uint8_t> ReadSysfsBytes(const std::string &path);

}  // namespace uvcf::lnx
