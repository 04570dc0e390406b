// The USB device tree from the device-setup lists and the hub requests, and the update-flag
// request (a string-descriptor read through the hub).
#pragma once

#include "../core/types.h"

namespace uvcf::win {

IoResult BuildWindowsUsbTree(UsbTreeNode &root);
IoResult HubStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                               uint32_t *got);

}  // namespace uvcf::win
