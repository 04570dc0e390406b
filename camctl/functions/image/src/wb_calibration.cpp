// White-balance calibration: the image processor's calibration steps (commands 41..43), the two
// 64-byte data sets kept in EEPROM items 30 and 33 with their flags (item 29) and colour
// temperatures (items 31, 32), and the files "/customer/awb_cali.data" and "…data2" the image
// processor reads. The EEPROM is the master copy: the start-up check restores each file from it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handler_contract.h"
#include "handlers.h"
#include "image_internal.h"
#include "runtime/log.h"
#include "sysinfo_access.h"

namespace {

// Size of each data set, in the EEPROM item and in the file alike.
constexpr uint32_t kDataSize = 64;
constexpr int kItemFlags = 29, kItemHighTemp = 31, kItemLowTemp = 32;

// flag is the set's bit in the flags item: 0x02 for set 1 and 0x04 for set 2.
struct DataSet {
  int item;
  uint8_t flag;
  const char *path;
  const char *written;  // the line after the data set went to the EEPROM
};
constexpr DataSet kSet1 = {30, 1u << 1, "/customer/awb_cali.data",
                           "write awb_calibration.data to EEPROM"};
constexpr DataSet kSet2 = {33, 1u << 2, "/customer/awb_cali.data2",
                           "write awb_calibration.data2 to EEPROM"};

// Gives 0 when the read fails, so an unreadable flags item means no data set is present and an
// unreadable temperature reads as 0.
uint8_t ReadItemByte(int item) {
  uint8_t v = 0;
  if (Image_Port().item_read(item, &v, 1) != 1) return 0;
  return v;
}

// Exactly 64 bytes of a regular file (a symbolic link is not followed).
bool ReadDataFile(const char *camera_path, uint8_t *data) {
  char host[512];
  if (ImgHostPath(camera_path, host, sizeof host) != 1) return false;
  const int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // One spare byte: a longer file fills 65 bytes and is refused, just like a short or empty one.
  uint8_t buf[kDataSize + 1];
  size_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + total, sizeof buf - total);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
    if (total == sizeof buf) break;
  }
  close(fd);
  if (total != kDataSize) return false;
  memcpy(data, buf, kDataSize);
  return true;
}

// A file that is already missing counts as removed.
bool RemoveDataFile(const char *camera_path) {
  char host[512];
  if (ImgHostPath(camera_path, host, sizeof host) != 1) return false;
  return unlink(host) == 0 || errno == ENOENT;
}

// Temporary file beside the target, flushed, renamed over it, directory flushed.
bool WriteDataFile(const char *camera_path, const uint8_t *data) {
  // tmp is 28 bytes longer than host, so host plus ".tmp" always fits.
  char host[512], tmp[540];
  if (ImgHostPath(camera_path, host, sizeof host) != 1) return false;
  snprintf(tmp, sizeof tmp, "%s.tmp", host);
  // Removing a leftover temporary lets the O_EXCL create succeed. O_EXCL and O_NOFOLLOW refuse any
  // name already present, links included.
  unlink(tmp);
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, data, kDataSize) == static_cast<ssize_t>(kDataSize);
  // The data is flushed before the rename, so the target name never points at unflushed bytes. On
  // any failure the temporary is removed and the old file stays.
  const bool synced = written && fsync(fd) == 0;
  close(fd);
  if (!synced || rename(tmp, host) != 0) {
    unlink(tmp);
    return false;
  }
  // Flushing the parent directory makes the rename last; a failure here is not reported. Example:
  // ".../customer/awb_cali.data" flushes ".../customer".
  char dir[512];
  snprintf(dir, sizeof dir, "%s", host);
  char *slash = strrchr(dir, '/');
  if (slash != nullptr) {
    *slash = '\0';
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return true;
}

// With the set's flag bit clear, the file is left as it is whatever it holds. Otherwise a missing,
// wrong-size or differing file is replaced by the EEPROM bytes.
void CheckDataSet(const DataSet &set) {
  const uint8_t flags = ReadItemByte(kItemFlags);
  if ((flags & set.flag) == 0) {
    printf("No WB Calibration Data\n");
    fflush(stdout);
    return;
  }
  uint8_t eeprom[kDataSize];
  if (Image_Port().item_read(set.item, eeprom, kDataSize) != 1) {
    // A damaged item never replaces the file.
    CAM_ERROR("white-balance calibration item %d unreadable: %s left as it is", set.item, set.path);
    return;
  }
  uint8_t file[kDataSize];
  if (ReadDataFile(set.path, file) && memcmp(file, eeprom, kDataSize) == 0) {
    printf("WB CALI Data memcmp OK\n");
    fflush(stdout);
    return;
  }
  printf("WB CALI Data memcmp NG\n");
  fflush(stdout);
  // Removing first means a failed write leaves no file rather than the mismatched one.
  RemoveDataFile(set.path);
  if (!WriteDataFile(set.path, eeprom)) CAM_ERROR("%s could not be written", set.path);
}

// Sub-command 3: the file the image processor produced becomes the EEPROM's data set.
void StoreDataSet(CmdSlot *slot, const DataSet &set) {
  const ImagePort &port = Image_Port();
  uint8_t data[kDataSize];
  bool stored = false;
  if (!ReadDataFile(set.path, data)) {
    CAM_ERROR("%s missing or not %u bytes: not stored", set.path, kDataSize);
  } else {
    stored = port.item_stage(set.item, data, kDataSize) == 1 && port.item_commit(set.item) == 1;
    if (!stored) CAM_ERROR("white-balance calibration item %d not committed", set.item);
  }
  // The flag bit is rewritten on both outcomes: set when the data was committed, cleared
  // otherwise, including when the file was missing.
  uint8_t flags = ReadItemByte(kItemFlags);
  flags = static_cast<uint8_t>(stored ? flags | set.flag : flags & ~set.flag);
  if (port.item_stage(kItemFlags, &flags, 1) != 1 || port.item_commit(kItemFlags) != 1) {
    CAM_ERROR("white-balance calibration flags not committed");
    stored = false;
  }
  // Printed whether or not the store succeeded.
  printf("%s\n", set.written);
  fflush(stdout);
  if (!stored) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;  // the file stays: nothing else holds the data
  }
  // This relies on the flag bit just set, without which CheckDataSet would leave no file. The
  // rewritten file then matches what the EEPROM now holds byte for byte.
  RemoveDataFile(set.path);
  CheckDataSet(set);  // restores the file from the EEPROM
}

// Each value is 0 when its item cannot be read.
void PublishTemperatures() {
  const uint8_t flags = ReadItemByte(kItemFlags), high = ReadItemByte(kItemHighTemp),
                low = ReadItemByte(kItemLowTemp);
  SysInfoSet(SYSINFO_OFF(wb_cal_high), high);
  SysInfoSet(SYSINFO_OFF(wb_cal_low), low);
  SysInfoSet(SYSINFO_OFF(wb_cal_flags), flags);
  printf("WB CALI data:%X H Temp:%X L Temp:%X\n", flags, high, low);
  fflush(stdout);
}

}  // namespace

// Only the first set's start-up check publishes the temperatures and flags.
void WB_Cali_Data_init() {
  PublishTemperatures();
  CheckDataSet(kSet1);
}

void WB_Cali_Data2_init() {
  CheckDataSet(kSet2);
}

// Accepted whatever the parameters, so failures show only through the completion. Sub-commands 0
// to 2 use consecutive codes from ISP_WB_CAL_0, sending 2, 4 and 1 fields.
void CAM_WB_Calibration(CmdSlot *slot) {
  if (ImgAccept(slot, true)) return;
  const uint8_t *p = slot->cmd.param;
  const int s = ImgTwoNibbles(&p[0]);
  const uint32_t a = static_cast<uint32_t>(ImgTwoNibbles(&p[2])),
                 b = static_cast<uint32_t>(ImgTwoNibbles(&p[4])),
                 c = static_cast<uint32_t>(ImgTwoNibbles(&p[6])),
                 d = static_cast<uint32_t>(ImgTwoNibbles(&p[8]));
  switch (s) {
    case 0: {
      const uint32_t f[4] = {a, b, 0, 0};
      ImgIspSendFields(slot, 1, ISP_WB_CAL_0, f, true);
      break;
    }
    case 1: {
      const uint32_t f[4] = {a, b, c, d};
      ImgIspSendFields(slot, 1, ISP_WB_CAL_0 + 1, f, true);
      break;
    }
    case 2: {
      const uint32_t f[4] = {a, 0, 0, 0};
      ImgIspSendFields(slot, 1, ISP_WB_CAL_0 + 2, f, true);
      break;
    }
    case 3:
      // Only a == 1 selects set 2; any other value stores set 1.
      StoreDataSet(slot, a == 1 ? kSet2 : kSet1);
      break;
    case 4:
    case 5: {
      // a can reach 0xFFF but only its low byte is stored: 0x1A5 becomes 0xA5.
      const uint8_t v = static_cast<uint8_t>(a);
      const int item = s == 4 ? kItemHighTemp : kItemLowTemp;
      if (Image_Port().item_stage(item, &v, 1) != 1 || Image_Port().item_commit(item) != 1) {
        HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      }
      break;
    }
    // Other sub-commands do nothing beyond acceptance.
    default:
      break;
  }
}
