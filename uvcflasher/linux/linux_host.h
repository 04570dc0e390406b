// The flasher's Host on Linux: SG_IO drives, uvcvideo extension units, sysfs enumeration and
// usbdevfs control requests; plus the steady clock.
#pragma once

#include "../core/types.h"
#include "sys_calls.h"
#include "sysfs_enum.h"

namespace uvcf::lnx {

class LinuxHost : public Host {
 public:
  explicit LinuxHost(SysCalls sys = RealSysCalls(), SysfsRoots roots = {})
      : sys_(std::move(sys)), roots_(std::move(roots)) {}

  std::vector<std::string> ListDrives() override;
  std::unique_ptr<ScsiDrive> OpenDrive(const std::string &path) override;
  std::vector<std::string> ListVideoDevices() override;
  std::unique_ptr<XuDevice> OpenXuDevice(const std::string &display_name) override;
  IoResult BuildUsbTree(UsbTreeNode &root) override;
  IoResult GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                 uint32_t *got) override;

 private:
  SysCalls sys_;
  SysfsRoots roots_;
};

class SteadyClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override;
  uint64_t NowMs() override;
};

}  // namespace uvcf::lnx
