#include "sys_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace uvcf::lnx {

// Binds the three members to the real system calls, so their results and errno come straight from
// the kernel.
SysCalls RealSysCalls() {
  SysCalls s;
  s.open = [](const std::string &path, int flags) { return ::open(path.c_str(), flags); };
  s.close = [](int fd) { return ::close(fd); };
  s.ioctl = [](int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); };
  return s;
}

}  // namespace uvcf::lnx
