// Display names of the video input devices from the system device enumerator.
#pragma once

#include <string>
#include <vector>

namespace uvcf::win {

// The calling thread must have initialised COM.
std::vector<std::string> ListVideoInputDevices();

}  // namespace uvcf::win
