/*
 * Implements the Windows Host by passing each call straight to a platform helper: drive listing
 * and SCSI pass-through, DirectShow device names, the extension-unit library and the USB hub
 * requests.
 */
#include "win_host.h"

#include "scsi_passthrough.h"
#include "usb_tree.h"
#include "video_devices.h"

namespace uvcf::win {

std::vector<std::string> WinHost::ListDrives() {
  return DriveLetterPaths();
}

std::unique_ptr<ScsiDrive> WinHost::OpenDrive(const std::string &path) {
  return OpenPassThroughDrive(path);
}

std::vector<std::string> WinHost::ListVideoDevices() {
  return ListVideoInputDevices();
}

std::unique_ptr<XuDevice> WinHost::OpenXuDevice(const std::string &display_name) {
  // Every extension-unit device is opened through the one AitExtApi member.
  return ait_.Open(display_name);
}

IoResult WinHost::BuildUsbTree(UsbTreeNode &root) {
  return BuildWindowsUsbTree(root);
}

IoResult WinHost::GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                        uint32_t *got) {
  return HubStringDescriptorFF(port, desc, capacity, got);
}

}  // namespace uvcf::win
