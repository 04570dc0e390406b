/*
 * Sends SCSI commands to the download drive through IOCTL_SCSI_PASS_THROUGH on a drive-letter
 * handle. OpenPassThroughDrive opens the path, and the PassThroughDrive it returns owns that
 * handle and one reusable header+sense+data block. Execute fills the header from a ScsiCommand and
 * copies outgoing data into the block. It then issues the ioctl and copies incoming data back out.
 * Failures on a device that has left the bus are reported as kGone, so callers can tell removal
 * from other errors.
 */
#include "scsi_passthrough.h"

#include <winioctl.h>
// winioctl.h before ntddscsi.h
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "../core/protocol.h"

namespace uvcf::win {

namespace {

// Each command offers the driver room for 24 sense bytes.
constexpr size_t kSenseLength = 24;
constexpr DWORD kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE

// Header, sense buffer and data in one block. The offsets are taken from the compiler: the
// header is 44 bytes on 32-bit Windows and 56 on 64-bit (DataBufferOffset is pointer-sized).
struct PassThroughBlock {
  SCSI_PASS_THROUGH spt;
  // Eight-byte alignment fixes the sense and data offsets that the static_asserts below pin for
  // each pointer size.
  alignas(8) UCHAR sense[kSenseLength];
  alignas(8) UCHAR data[kMaxVendorData];
};
static_assert(offsetof(PassThroughBlock, sense) >= sizeof(SCSI_PASS_THROUGH));
static_assert(offsetof(PassThroughBlock, data) >= offsetof(PassThroughBlock, sense) + kSenseLength);
static_assert(offsetof(PassThroughBlock, data) % 8 == 0);
#ifdef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH) == 56 && offsetof(PassThroughBlock, sense) == 56 &&
              offsetof(PassThroughBlock, data) == 80);
#else
static_assert(sizeof(SCSI_PASS_THROUGH) == 44 && offsetof(PassThroughBlock, sense) == 48 &&
              offsetof(PassThroughBlock, data) == 72);
#endif
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) + 16 <= sizeof(SCSI_PASS_THROUGH));

class PassThroughDrive : public ScsiDrive {
 public:
  explicit PassThroughDrive(HANDLE h) : h_(h) {}
  ~PassThroughDrive() override { CloseHandle(h_); }
  IoResult Execute(const ScsiCommand &cmd) override;

 private:
  HANDLE h_;
  // Allocated once per drive and reused for every command. Because it uses nothrow, a failed
  // allocation makes every Execute return kFailed rather than throwing.
  std::unique_ptr<PassThroughBlock> block_{new (std::nothrow) PassThroughBlock};
};

IoResult PassThroughDrive::Execute(const ScsiCommand &cmd) {
  // Data beyond the block's data area and CDBs beyond the 16-byte Cdb field are rejected before
  // anything is sent.
  if (!block_ || cmd.length > kMaxVendorData || cmd.cdb_length > 16) return IoResult::kFailed;
  PassThroughBlock &b = *block_;
  // Only the header and sense are zeroed; the data area is filled below for writes, or by the
  // driver for reads.
  memset(&b, 0, offsetof(PassThroughBlock, data));
  b.spt.Length = sizeof(SCSI_PASS_THROUGH);
  b.spt.PathId = 0;
  b.spt.TargetId = cmd.target_id;
  b.spt.Lun = 0;
  b.spt.CdbLength = cmd.cdb_length;
  b.spt.SenseInfoLength = kSenseLength;
  b.spt.DataIn = cmd.direction == DataDir::kFromDevice ? SCSI_IOCTL_DATA_IN
                 : cmd.direction == DataDir::kToDevice ? SCSI_IOCTL_DATA_OUT
                                                       : SCSI_IOCTL_DATA_UNSPECIFIED;
  b.spt.DataTransferLength = cmd.length;
  b.spt.TimeOutValue = cmd.timeout_s;
  b.spt.DataBufferOffset = offsetof(PassThroughBlock, data);
  b.spt.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  memcpy(b.spt.Cdb, cmd.cdb, cmd.cdb_length);
  if (cmd.direction == DataDir::kToDevice && cmd.length > 0) memcpy(b.data, cmd.data, cmd.length);
  // The identify request sends only the header; vendor commands send header, sense and data.
  const DWORD in_size = cmd.cdb[0] == kInquiryCdb[0]
                            ? static_cast<DWORD>(sizeof(SCSI_PASS_THROUGH))
                            : static_cast<DWORD>(offsetof(PassThroughBlock, data) + cmd.length);
  // The output size always covers header, sense and data. On 64-bit, a 36-byte read asks for 80 +
  // 36 = 116 bytes.
  const DWORD out_size = static_cast<DWORD>(offsetof(PassThroughBlock, data) + cmd.length);
  DWORD returned = 0;
  if (!DeviceIoControl(h_, IOCTL_SCSI_PASS_THROUGH, &b, in_size, &b, out_size, &returned,
                       nullptr)) {
    // Errors that mean the device left the bus become kGone; every other ioctl error becomes
    // kFailed.
    return IsGoneError(GetLastError()) ? IoResult::kGone : IoResult::kFailed;
  }
  // A non-zero SCSI status fails even when the ioctl succeeded, and the sense bytes are not
  // examined.
  if (b.spt.ScsiStatus != 0) return IoResult::kFailed;
  if (cmd.direction == DataDir::kFromDevice && cmd.length > 0) memcpy(cmd.data, b.data, cmd.length);
  return IoResult::kOk;
}

}  // namespace

bool IsGoneError(DWORD e) {
  return e == ERROR_DEVICE_NOT_CONNECTED || e == kErrorNoSuchDevice || e == ERROR_DEV_NOT_EXIST ||
         e == ERROR_FILE_NOT_FOUND || e == ERROR_DEVICE_REMOVED;
}

std::vector<std::string> DriveLetterPaths() {
  std::vector<std::string> paths;
  // Produces 23 paths, D through Z; A to C are never tried.
  for (char c = 'D'; c <= 'Z'; ++c) paths.push_back(std::string("\\\\.\\") + c + ":");
  return paths;
}

std::unique_ptr<ScsiDrive> OpenPassThroughDrive(const std::string &path) {
  // The handle is opened without the overlapped flag, so DeviceIoControl blocks until the command
  // completes or times out.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<PassThroughDrive>(h);
}

}  // namespace uvcf::win
