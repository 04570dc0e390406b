// The update-flag request on Linux: GET_DESCRIPTOR(string, index 255) sent straight to the
// device through usbdevfs (USBDEVFS_CONTROL).
#pragma once

#include <cstdint>
#include <string>

#include "../core/types.h"
#include "sys_calls.h"

namespace uvcf::lnx {

inline constexpr unsigned kControlTimeoutMs = 5000;

IoResult GetStringDescriptorFF(const SysCalls &sys, const std::string &device_node, uint8_t *desc,
                               uint32_t capacity, uint32_t *got);

}  // namespace uvcf::lnx
