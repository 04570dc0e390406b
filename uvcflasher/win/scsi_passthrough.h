// The download drive through IOCTL_SCSI_PASS_THROUGH on a drive letter ("\\.\F:").
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "../core/types.h"

namespace uvcf::win {

// "\\.\D:" ... "\\.\Z:"
std::vector<std::string> DriveLetterPaths();
std::unique_ptr<ScsiDrive> OpenPassThroughDrive(const std::string &path);
// Errors that mean the device has left the bus.
bool IsGoneError(DWORD error);

}  // namespace uvcf::win
