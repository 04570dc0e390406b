// Portable interfaces of the flasher core: the download drive, the video devices with their
// extension unit, the USB tree, the clock, the log and the files are all reached through these,
// so the same core runs on Windows, on Linux and against the simulated camera in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace uvcf {

// Boot stage that answers on the download drive.
enum DeviceState : int { kStateRom = 0, kStateUpdater = 1, kStateUboot = 2, kStateNone = 3 };

// Outcome of one request to a device. kGone: the device has left the bus (unplugged or
// re-enumerating); the handle is useless from then on.
enum class IoResult { kOk, kFailed, kGone };

enum class DataDir { kNone, kToDevice, kFromDevice };

// One SCSI command as handed to the platform's pass-through.
struct ScsiCommand {
  uint8_t cdb[16] = {};
  uint8_t cdb_length = 0;
  DataDir direction = DataDir::kNone;
  uint8_t *data = nullptr;  // in/out buffer of `length` bytes
  uint32_t length = 0;
  uint32_t timeout_s = 0;
  uint8_t target_id = 0;
};

class ScsiDrive {
 public:
  virtual ~ScsiDrive() = default;
  // Runs the command. kOk only when the transport and the SCSI status both report success.
  virtual IoResult Execute(const ScsiCommand &cmd) = 0;
};

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// A video device opened for extension-unit requests.
class XuDevice {
 public:
  virtual ~XuDevice() = default;
  // SET_CUR on the extension unit `guid`: negative when the camera (or the unit lookup) refused,
  // zero or more when it accepted.
  virtual int Set(const Guid &guid, uint8_t selector, const uint8_t *data, uint32_t length) = 0;
};

// Where a USB device sits: the hub (platform path) and the port on it, plus the platform's own
// path of the device where it has one (Linux addresses the device directly).
struct UsbPortRef {
  std::string hub_path;
  int port = 0;
  std::string device_path;
};

// A device record of the USB tree: description, driver key, interface path.
struct UsbDeviceRecord {
  std::string description;
  std::string driver_key;
  std::string interface_path;
};

struct UsbTreeNode {
  std::string text;
  bool has_record = false;
  UsbDeviceRecord record;
  UsbPortRef port;
  std::vector<UsbTreeNode> children;
};

class Host {
 public:
  virtual ~Host() = default;
  // Candidate drives, in probing order.
  virtual std::vector<std::string> ListDrives() = 0;
  // Opens a candidate drive for reading and writing; null when it can't be opened.
  virtual std::unique_ptr<ScsiDrive> OpenDrive(const std::string &path) = 0;
  // Display names of the video capture devices, in enumeration order.
  virtual std::vector<std::string> ListVideoDevices() = 0;
  // Opens a video device for extension-unit requests; null when it can't be opened.
  virtual std::unique_ptr<XuDevice> OpenXuDevice(const std::string &display_name) = 0;
  // Builds the USB device tree (root item "Device Tree").
  virtual IoResult BuildUsbTree(UsbTreeNode &root) = 0;
  // GET_DESCRIPTOR(string, index 255, wLength 255) to the device on `port`. `desc` receives the
  // descriptor bytes only (any platform request header removed), `*got` their count.
  virtual IoResult GetStringDescriptorFF(const UsbPortRef &port, uint8_t *desc, uint32_t capacity,
                                         uint32_t *got) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual uint64_t NowMs() = 0;
};

// Receives each formatted log message (printf-formatted, the message's own "\n" kept).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Message(const char *text) = 0;
};

// Receives the progress of each chunked image transfer.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Transfer(uint32_t sent, uint32_t total) = 0;
};

enum class ReadStatus { kOk, kOpenFailed, kNoMemory, kShortRead, kTooLarge };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Reads the whole file. On kShortRead `expected` and `actual` tell the sizes.
  virtual ReadStatus ReadWhole(const std::string &path, std::vector<uint8_t> &out,
                               uint64_t *expected, uint64_t *actual) = 0;
};

}  // namespace uvcf
