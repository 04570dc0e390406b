// The system calls the Linux back-end makes on device nodes, injectable so the tests see the
// exact structures handed to each ioctl.
#pragma once

#include <functional>
#include <string>

namespace uvcf::lnx {

struct SysCalls {
  std::function<int(const std::string &path, int flags)> open;
  std::function<int(int fd)> close;
  // Returns the ioctl's result; -1 with errno set on failure.
  std::function<int(int fd, unsigned long request, void *arg)> ioctl;
};

// open(2), close(2) and ioctl(2) themselves.
SysCalls RealSysCalls();

}  // namespace uvcf::lnx
