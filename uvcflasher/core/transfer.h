// Transfers on the download drive built on the vendor command: chunked image writes, status
// reads, the first stage, image loads with LoadInfo and MD5, boot-loader commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log.h"
#include "types.h"

namespace uvcf {

inline constexpr uint32_t kWriteFailureBudget = 100;  // failed chunk sends per transfer
inline constexpr uint32_t kWriteRetryPauseMs = 100;
inline constexpr uint32_t kStatusSends = 10;
inline constexpr uint32_t kStatusRetryPauseMs = 100;
inline constexpr uint32_t kLoadAttempts = 5;
inline constexpr uint32_t kLoadInfoFailPauseMs = 500;
inline constexpr uint32_t kBootCommandFailPauseMs = 500;
inline constexpr uint32_t kLoadSettleBytesPerMs = 20480;

// What one transfer operation works with. `gone` is set as soon as the drive has left the bus;
// every operation then ends at once with failure.
struct Session {
  ScsiDrive *drive = nullptr;
  Clock *clock = nullptr;
  Logger *log = nullptr;
  FileSystem *files = nullptr;
  ProgressSink *progress = nullptr;
  bool gone = false;
};

// 1 when the pass-through call succeeded, 0 otherwise.
int SendVendorCommand(Session &s, uint8_t sub_command, DataDir direction, uint32_t length,
                      uint8_t *data);
int USB_ScsiWrite(Session &s, const uint8_t *data, uint32_t length, uint32_t max_packet);
void ReadDeviceStatus(Session &s, uint8_t status[4]);
// Reads a whole file; false (with the log line) when it can't be read completely.
bool _readfile(Session &s, const std::string &path, std::vector<uint8_t> &out);
int DownloadFirstStage(Session &s, const std::string &path);
int LoadImage(Session &s, const std::string &path, uint32_t address);
// 1 when the command line reached the boot loader, 0 when its transfer failed.
int RunBootCommand(Session &s, const std::string &line);

}  // namespace uvcf
