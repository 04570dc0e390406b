/*
 * Runs each ScsiCommand as one SG_IO ioctl on an open node and maps the outcome onto IoResult. The
 * drive closes its descriptor on destruction and makes its calls through a SysCalls that it
 * references.
 */
#include "sg_drive.h"

#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace uvcf::lnx {

namespace {
constexpr unsigned short kDidNoConnect = 0x01;  // host status: the device is gone
}

SgDrive::~SgDrive() {
  sys_.close(fd_);
}

IoResult SgDrive::Execute(const ScsiCommand &cmd) {
  sg_io_hdr_t h{};
  unsigned char sense[kSenseLength] = {};
  unsigned char cdb[16];
  for (int i = 0; i < 16; ++i) cdb[i] = cmd.cdb[i];
  h.interface_id = 'S';
  switch (cmd.direction) {
    case DataDir::kNone:
      h.dxfer_direction = SG_DXFER_NONE;
      break;
    case DataDir::kToDevice:
      h.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case DataDir::kFromDevice:
      h.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
  }
  // A zero-length command carries no data whatever its stated direction, and its buffer pointer
  // goes as null.
  if (cmd.length == 0) h.dxfer_direction = SG_DXFER_NONE;
  h.cmd_len = cmd.cdb_length;
  h.mx_sb_len = kSenseLength;
  h.dxfer_len = cmd.length;
  h.dxferp = cmd.length == 0 ? nullptr : cmd.data;
  h.cmdp = cdb;
  h.sbp = sense;
  // SG_IO takes milliseconds, so the vendor command's 120 s becomes 120000.
  h.timeout = cmd.timeout_s * 1000;
  if (sys_.ioctl(fd_, SG_IO, &h) < 0) {
    // Errors meaning the node or device vanished map to kGone; every other ioctl error is kFailed.
    return (errno == ENODEV || errno == ENXIO || errno == ENOENT) ? IoResult::kGone
                                                                  : IoResult::kFailed;
  }
  if (h.host_status == kDidNoConnect) return IoResult::kGone;
  // Any nonzero SCSI, host or driver status is kFailed; the sense bytes are not examined.
  if (h.status != 0 || h.host_status != 0 || h.driver_status != 0) return IoResult::kFailed;
  return IoResult::kOk;
}

std::unique_ptr<ScsiDrive> OpenSgDrive(const SysCalls &sys, const std::string &path) {
  int fd = sys.open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<SgDrive>(sys, fd);
}

}  // namespace uvcf::lnx
