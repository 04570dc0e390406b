// UVC extension-unit requests through the uvcvideo driver (UVCIOC_CTRL_QUERY). The unit id is
// looked up by GUID in the camera's USB descriptors.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/types.h"
#include "sys_calls.h"

namespace uvcf::lnx {

// Unit id of the VideoControl extension unit with `guid` in a raw configuration descriptor
// stream (as sysfs "descriptors" holds it), or -1 when the camera has no such unit.
int FindExtensionUnit(const std::vector<uint8_t> &descriptors, const Guid &guid);

class UvcXuDevice : public XuDevice {
 public:
  UvcXuDevice(const SysCalls &sys, int fd, std::vector<uint8_t> descriptors)
      : sys_(sys), fd_(fd), descriptors_(std::move(descriptors)) {}
  ~UvcXuDevice() override;
  int Set(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length) override;

 private:
  const SysCalls &sys_;
  int fd_;
  std::vector<uint8_t> descriptors_;
};

}  // namespace uvcf::lnx
