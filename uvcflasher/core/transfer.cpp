/*
 * Drives the download drive through the 0xE8 vendor command. SendVendorCommand sends one block,
 * USB_ScsiWrite splits an image into chunks, ReadDeviceStatus polls the four status bytes, and
 * LoadImage combines them with an MD5-bearing LoadInfo record. Every loop checks Session::gone,
 * which SendVendorCommand sets on the first kGone result, so a vanished drive ends all work at
 * once.
 */
#include "transfer.h"

#include "md5.h"
#include "protocol.h"

namespace uvcf {

int SendVendorCommand(Session &s, uint8_t sub_command, DataDir direction, uint32_t length,
                      uint8_t *data) {
  // Over-long requests and a gone drive return 0 without reaching the drive; "device removed" is
  // logged only when gone first becomes true.
  if (s.gone || length > kMaxVendorData) return 0;
  ScsiCommand cmd = BuildVendorCommand(sub_command, direction, data, length);
  IoResult r = s.drive->Execute(cmd);
  if (r == IoResult::kGone) {
    if (!s.gone) s.log->LogMessage("device removed\n");
    s.gone = true;
  }
  return r == IoResult::kOk ? 1 : 0;
}

// Example: length 2500 with max_packet 1024 sends 1024 and 1024 as kSubChunk and the final 452 as
// kSubLastChunk. A remainder equal to max_packet also goes as the last chunk, and a zero-length
// write sends nothing and returns 0.
int USB_ScsiWrite(Session &s, const uint8_t *data, uint32_t length, uint32_t max_packet) {
  s.log->LogMessage("USB_ScsiWrite len %d maxpacket %lu\n", static_cast<int>(length),
                    static_cast<unsigned long>(max_packet));
  // A zero packet size would never advance the loop.
  if (max_packet == 0 || max_packet > kMaxVendorData) return -1;
  uint32_t sent = 0;
  uint32_t failures = 0;
  if (s.progress != nullptr && length > 0) s.progress->Transfer(0, length);
  while (sent < length) {
    uint32_t remain = length - sent;
    uint8_t sub = remain > max_packet ? kSubChunk : kSubLastChunk;
    uint32_t chunk = remain > max_packet ? max_packet : remain;
    // The pass-through buffer is not const; the data only travels to the device.
    if (SendVendorCommand(s, sub, DataDir::kToDevice, chunk, const_cast<uint8_t *>(data + sent))) {
      sent += chunk;
      if (s.progress != nullptr) s.progress->Transfer(sent, length);
      continue;
    }
    if (s.gone) return -1;
    // Failures add up over the whole transfer, not per chunk. The 101st failed send ends it, and
    // each earlier one is followed by a 100 ms pause and a resend of the same chunk.
    ++failures;
    if (failures > kWriteFailureBudget) {
      s.log->LogMessage("Scsi write time out:%lu\n", static_cast<unsigned long>(failures));
      return -1;
    }
    s.clock->SleepMs(kWriteRetryPauseMs);
  }
  return 0;
}

void ReadDeviceStatus(Session &s, uint8_t status[4]) {
  // Prefilled with 0xFF, so a status that could not be read never passes StatusOk.
  for (uint32_t i = 0; i < kStatusLength; ++i) status[i] = 0xFF;
  for (uint32_t send = 0; send < kStatusSends && !s.gone; ++send) {
    if (send > 0) s.clock->SleepMs(kStatusRetryPauseMs);
    uint8_t buf[kStatusLength] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (SendVendorCommand(s, kSubStatus, DataDir::kFromDevice, kStatusLength, buf)) {
      for (uint32_t i = 0; i < kStatusLength; ++i) status[i] = buf[i];
      return;
    }
  }
}

bool _readfile(Session &s, const std::string &path, std::vector<uint8_t> &out) {
  uint64_t expected = 0, actual = 0;
  switch (s.files->ReadWhole(path, out, &expected, &actual)) {
    case ReadStatus::kOk:
      return true;
    case ReadStatus::kOpenFailed:
      s.log->LogMessage("_readfile: open %s fail\n", path.c_str());
      return false;
    case ReadStatus::kNoMemory:
      s.log->LogMessage("_readfile: malloc fail\n");
      return false;
    case ReadStatus::kShortRead:
      // A short read fails the load: the unread tail is never flashed.
      s.log->LogMessage("_readfile: %d to read, but only read %d\n", static_cast<int>(expected),
                        static_cast<int>(actual));
      return false;
    case ReadStatus::kTooLarge:
      s.log->LogMessage("_readfile: %s is too large\n", path.c_str());
      return false;
  }
  return false;
}

int DownloadFirstStage(Session &s, const std::string &path) {
  std::vector<uint8_t> image;
  if (!_readfile(s, path, image)) return -1;
  if (USB_ScsiWrite(s, image.data(), static_cast<uint32_t>(image.size()), kFirstStagePacket) != 0) {
    s.log->LogMessage("download fail: %s\n", path.c_str());
    return -1;
  }
  return 0;
}

int LoadImage(Session &s, const std::string &path, uint32_t address) {
  std::vector<uint8_t> image;
  if (!_readfile(s, path, image)) {
    s.log->LogMessage("read file fail: %s\n", path.c_str());
    return -1;
  }
  uint8_t digest[kMd5Size] = {};
  if (Md5Digest(image.data(), image.size(), digest) != 0) {
    s.log->LogMessage("md5 fail: %s\n", path.c_str());
    return -1;
  }
  const uint32_t length = static_cast<uint32_t>(image.size());
  LoadInfoBytes info = EncodeLoadInfo(address, length, digest);
  // Each attempt sends LoadInfo, then the whole image, then reads the status. A failed LoadInfo
  // send only pauses 500 ms, and the attempt still writes the image.
  for (uint32_t attempt = 0; attempt < kLoadAttempts && !s.gone; ++attempt) {
    if (!SendVendorCommand(s, kSubLoadInfo, DataDir::kToDevice, kLoadInfoSize, info.data())) {
      if (s.gone) break;
      s.clock->SleepMs(kLoadInfoFailPauseMs);
    }
    if (USB_ScsiWrite(s, image.data(), length, kImagePacket) != 0) {
      s.log->LogMessage("load fail: %s\n", path.c_str());
      continue;
    }
    // The wait grows with size: a 1 MiB image waits 1048576 / 20480 = 51 ms, and images under
    // 20480 bytes wait 0 ms.
    s.clock->SleepMs(length / kLoadSettleBytesPerMs);
    uint8_t status[kStatusLength];
    ReadDeviceStatus(s, status);
    if (StatusOk(status)) return 0;
    s.log->LogMessage("load fail: %s, result:%02x %02x\n", path.c_str(), status[0], status[1]);
  }
  return -1;
}

int RunBootCommand(Session &s, const std::string &line) {
  // The text goes without a terminating NUL, its length taken from size(). A failed send pauses
  // 500 ms unless the drive is gone.
  if (line.size() > kMaxVendorData) return 0;
  if (SendVendorCommand(s, kSubBootCommand, DataDir::kToDevice, static_cast<uint32_t>(line.size()),
                        reinterpret_cast<uint8_t *>(const_cast<char *>(line.data()))))
    return 1;
  if (!s.gone) s.clock->SleepMs(kBootCommandFailPauseMs);
  return 0;
}

}  // namespace uvcf
