// The white-balance calibration data service (inquiry 157): calibration values from the EEPROM
// mirror, upload of the calibration files to a TFTP server, the server's address, and gains read
// from the calibration files. The answer is a 13-byte VISCA message: 90 50 00 sub-function, eight
// data nibbles, FF.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "board/eeprom.h"
#include "maint/maint.h"
#include "maint_paths.h"
#include "runtime/log.h"
#include "runtime/run.h"

namespace {

// Sub-function codes as assembled from the first two parameter nibbles: 6 reads a calibration
// value, 7 uploads a file, 8 returns the server address, and 9 through 12 read one gain each.
constexpr uint8_t kReadCalibration = 6;
constexpr uint8_t kUpload = 7;
constexpr uint8_t kServerAddress = 8;
constexpr uint8_t kFirstGain = 9;
constexpr uint8_t kLastGain = 12;
constexpr uint8_t kAnswerLength = 13;
// EEPROM items read by sub-function 6: data set 0 reads item 31, data set 1 reads item 32.
constexpr int kHighTemperatureItem = 31;
constexpr int kLowTemperatureItem = 32;
// Each gain is two bytes, so sub-function 9 reads offset 0x38 and sub-function 12 reads 0x3E.
constexpr uint32_t kGainOffset = 0x38;  // RGain_H; then BGain_H, RGain_L, BGain_L
constexpr char kCalibrationDir[] = "/customer";
constexpr const char *kFiles[2] = {"awb_cali.data", "awb_cali.data2"};
constexpr const char *kGainNames[4] = {"RGain_H", "BGain_H", "RGain_L", "BGain_L"};

std::mutex g_server_mutex;
uint8_t g_server[4] = {0, 0, 0, 0};

// Index 1 is the second data set, any other the first.
int SetOf(uint8_t index) {
  return index == 1 ? 1 : 0;
}

// Writes the low count nibbles of value, most significant first: 0x5A with count 2 gives 5, A;
// 0x1234 with count 4 gives 1, 2, 3, 4. Higher bits are dropped.
void PutNibbles(uint8_t *at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) at[i] = (value >> (4 * (count - 1 - i))) & 0x0F;
}

// 16-bit little-endian value at offset of a calibration file; 0 when the file is missing, a
// link, or too short.
uint16_t ReadGain(int set, uint32_t offset) {
  const std::string path = Maint_Path(kCalibrationDir) + "/" + kFiles[set];
  // With O_NOFOLLOW the open fails when the file is a symbolic link, so a linked file reads as
  // gain 0.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  uint8_t b[2] = {};
  // pread reads at the offset without moving a file position; a file that ends inside the value
  // returns fewer than 2 bytes.
  const ssize_t n = pread(fd, b, 2, offset);
  close(fd);
  if (n != 2) return 0;
  // Little-endian: bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void Upload(int set) {
  uint8_t server[4];
  // A local copy is taken, so the mutex is not held while tftp runs.
  WB_Calibration_GetTftpServer(server);
  char address[16];
  snprintf(address, sizeof address, "%u.%u.%u.%u", server[0], server[1], server[2], server[3]);
  printf("cd %s; tftp -p -r %s %s\n", kCalibrationDir, kFiles[set], address);
  fflush(stdout);
  const char *const argv[] = {"tftp", "-p", "-r", kFiles[set], address, nullptr};
  const std::string dir = Maint_Path(kCalibrationDir);
  // Only a timeout or a failed start is logged; the inquiry answer does not report the upload's
  // result.
  const int rc = RunArgvIn(dir.c_str(), argv, WB_TFTP_BUDGET_MS);
  if (rc == RUN_TIMED_OUT) {
    CAM_ERROR("tftp upload of %s to %s still running after %u ms: stopped", kFiles[set], address,
              WB_TFTP_BUDGET_MS);
  } else if (rc == RUN_NOT_STARTED) {
    CAM_ERROR("tftp could not be started in %s", dir.c_str());
  }
}

}  // namespace

void WB_Calibration_SetTftpServer(const uint8_t address[4]) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  memcpy(g_server, address, 4);
}

void WB_Calibration_GetTftpServer(uint8_t address[4]) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  memcpy(address, g_server, 4);
}

void WB_Calibration_Inquiry(const FuncCmdMsg *inquiry, FuncAckMsg *reply) {
  // The sub-function is built from the low nibbles of param[0] and param[1] (0 and 9 give 9), and
  // the index from param[2] and param[3].
  const uint8_t sub =
      static_cast<uint8_t>(((inquiry->param[0] & 0x0F) << 4) | (inquiry->param[1] & 0x0F));
  const uint8_t index =
      static_cast<uint8_t>(((inquiry->param[2] & 0x0F) << 4) | (inquiry->param[3] & 0x0F));
  uint8_t *a = reply->answer;
  // Clearing the answer keeps unused nibbles at 0, so an unknown sub-function such as 5 or 13
  // answers with only the header, the sub-function and FF.
  memset(a, 0, sizeof reply->answer);
  reply->reply_len = kAnswerLength;
  a[0] = 0x90;
  a[1] = 0x50;
  a[2] = 0x00;
  a[3] = sub;
  a[12] = 0xFF;
  uint8_t *data = &a[4];
  if (sub == kReadCalibration) {
    const int item = SetOf(index) == 1 ? kLowTemperatureItem : kHighTemperatureItem;
    uint8_t value = 0;
    // Any read result other than 1, such as an item with a bad checksum, is reported as value 0.
    if (Orvane_EEPROM_ID_Read_SR(item, 0, 1, &value) != 1) value = 0;
    PutNibbles(&data[0], index, 2);
    PutNibbles(&data[2], value, 2);
  } else if (sub == kUpload) {
    Upload(SetOf(index));
    // The upload runs before the answer is built and can take up to the tftp budget; the answer
    // carries only the index.
    PutNibbles(&data[0], index, 2);
  } else if (sub == kServerAddress) {
    uint8_t server[4];
    WB_Calibration_GetTftpServer(server);
    for (int i = 0; i < 4; ++i) PutNibbles(&data[2 * i], server[i], 2);
  } else if (sub >= kFirstGain && sub <= kLastGain) {
    const int which = sub - kFirstGain;
    const uint16_t value = ReadGain(SetOf(index), kGainOffset + 2u * static_cast<uint32_t>(which));
    printf("%s=%d\n", kGainNames[which], value);
    fflush(stdout);
    // Four gain nibbles, then the index in data[4] and data[5].
    PutNibbles(&data[0], value, 4);
    PutNibbles(&data[4], index, 2);
  }
}
