// The flasher's Host on Windows: pass-through drives, the video device list, the extension-unit
// library, the USB tree and hub requests; plus the tick clock.
#pragma once

#include "../core/types.h"
#include "ait_ext_api.h"

namespace uvcf::win {

class WinHost : public Host {
 public:
  std::vector<std::string> ListDrives() override;
  std::unique_ptr<ScsiDrive> OpenDrive(const std::string &path) override;
  std::vector<std::string> ListVideoDevices() override;
  std::unique_ptr<XuDevice> OpenXuDevice(const std::string &display_name) override;
  IoResult BuildUsbTree(UsbTreeNode &root) override;
  IoResult GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                 uint32_t *got) override;

 private:
  AitExtApi ait_;
};

class TickClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { Sleep(ms); }
  uint64_t NowMs() override { return GetTickCount64(); }
};

}  // namespace uvcf::win
