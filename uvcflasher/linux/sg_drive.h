// The download drive through SG_IO on a SCSI generic (/dev/sgN) or block (/dev/sdX) node.
#pragma once

#include "../core/types.h"
#include "sys_calls.h"

namespace uvcf::lnx {

inline constexpr unsigned char kSenseLength = 24;

class SgDrive : public ScsiDrive {
 public:
  SgDrive(const SysCalls &sys, int fd) : sys_(sys), fd_(fd) {}
  ~SgDrive() override;
  IoResult Execute(const ScsiCommand &cmd) override;

 private:
  const SysCalls &sys_;
  int fd_;
};

// Opens `path` read-write; null when it can't be opened.
std::unique_ptr<ScsiDrive> OpenSgDrive(const SysCalls &sys, const std::string &path);

}  // namespace uvcf::lnx
