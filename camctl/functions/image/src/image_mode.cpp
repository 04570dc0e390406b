// Image modes: four stored sets of the main image settings in "/setting_A/ImageMode/", the
// built-in rows, and applying a set to the last memory and the image processor.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "camctl_locks.h"
#include "image_internal.h"
#include "runtime/log.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"

namespace {

// One row per built-in mode in kFields byte order; byte 0 of each row equals its mode number.
// Stamp fills bytes 12 to 23.
constexpr uint8_t kBuiltIn[IMAGE_MODE_BUILT_IN][12] = {
    {0, 3, 3, 5, 0, 7, 1, 2, 7, 7, 3, 7},
    {1, 3, 3, 5, 0, 7, 1, 2, 7, 7, 3, 7},
    {2, 3, 3, 5, 0, 5, 1, 2, 7, 7, 1, 7},
    {3, 3, 2, 7, 1, 9, 1, 2, 7, 10, 2, 7},
};
// The 24-byte record holds 12 settings bytes, zeroed bytes 12 to 20, fixed markers at 21 and 22,
// and at 23 u8Settings_Checksum over a length of 23.
constexpr uint32_t kMarker21 = 21, kMarker22 = 22, kChecksum = 23, kReservedFirst = 12;

// The last-memory field behind each of bytes 0..11.
constexpr size_t kFields[12] = {
    IMG_LM(image_mode),    IMG_LM(image_advanced), IMG_LM(expcomp_mode), IMG_LM(expcomp_level),
    IMG_LM(wdr_level),     IMG_LM(aperture),       IMG_LM(nr2d_level),   IMG_LM(nr3d_level),
    IMG_LM(iq_brightness), IMG_LM(iq_saturation),  IMG_LM(iq_gamma),     IMG_LM(iq_hue),
};

// Must run after the settings bytes are final, because the checksum is taken last over them. Two
// records with equal settings therefore always stamp to identical bytes.
void Stamp(uint8_t *r) {
  memset(&r[kReservedFirst], 0, kMarker21 - kReservedFirst);
  r[kMarker21] = 0x0F;
  r[kMarker22] = 0;
  r[kChecksum] = u8Settings_Checksum(r, kChecksum);
}

// Example: n = 2 gives the FP_IMAGE_MODE prefix followed by "2.bin". Returns false when the prefix
// lookup fails or the result would be cut short.
bool CameraPath(uint8_t n, char *out, size_t size) {
  char prefix[FILE_PATH_CMD_LEN];
  if (Settings_FilePath(prefix, FP_IMAGE_MODE) != 1) return false;
  const int len = snprintf(out, size, "%s%u.bin", prefix, static_cast<unsigned>(n));
  return len > 0 && static_cast<size_t>(len) < size;
}

// Exactly 24 bytes from a regular file (a symbolic link is not followed). 1 read, 0 missing or
// unreadable, -1 of another size.
int ReadFile(const char *camera_path, uint8_t *record) {
  char host[FILE_PATH_CMD_LEN + 256];
  if (ImgHostPath(camera_path, host, sizeof host) != 1) return 0;
  const int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  // One spare byte tells a longer file apart: reading stops at 25 bytes. Any total other than 24
  // returns -1, including an empty file or a read error part way through.
  uint8_t buf[IMAGE_MODE_SIZE + 1];
  ssize_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + total, sizeof buf - static_cast<size_t>(total));
    if (got <= 0) break;
    total += got;
    if (static_cast<size_t>(total) == sizeof buf) break;
  }
  close(fd);
  if (total != static_cast<ssize_t>(IMAGE_MODE_SIZE)) return -1;
  memcpy(record, buf, IMAGE_MODE_SIZE);
  return 1;
}

}  // namespace

// Modes past the built-in rows get all-zero settings, still stamped.
void ImageMode_Default(uint8_t n, uint8_t record[IMAGE_MODE_SIZE]) {
  memset(record, 0, IMAGE_MODE_SIZE);
  if (n < IMAGE_MODE_BUILT_IN) memcpy(record, kBuiltIn[n], sizeof kBuiltIn[n]);
  Stamp(record);
}

// Without a last-memory record the result is all zeros.
void ImagePreset_Get_Data(uint8_t record[IMAGE_MODE_SIZE]) {
  memset(record, 0, IMAGE_MODE_SIZE);
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t *lm = reinterpret_cast<const uint8_t *>(pOrvane_LastMemroy);
  for (int i = 0; i < 12; ++i) record[i] = lm[kFields[i]];
  OSMutexUnlock(&Last_mem_mutex);
}

// Stamps the caller's buffer in place, so after the call it holds the checksum that was written.
uint8_t u8SaveImageMode(uint8_t record[IMAGE_MODE_SIZE], uint8_t n) {
  if (n > IMAGE_MODE_WRITE_MAX) return 0;
  char path[FILE_PATH_CMD_LEN];
  if (!CameraPath(n, path, sizeof path)) return 0;
  Stamp(record);
  return u8SaveToFlash_and_Check(path, record, IMAGE_MODE_SIZE);
}

uint8_t u8ReadImageMode(uint8_t record[IMAGE_MODE_SIZE], uint8_t n) {
  // Only modes 0..3 have a built-in row to fall back on.
  if (n >= IMAGE_MODE_BUILT_IN) return 0;
  char path[FILE_PATH_CMD_LEN];
  if (!CameraPath(n, path, sizeof path)) return 0;
  uint8_t file[IMAGE_MODE_SIZE];
  // The file's record is used only when it is 24 bytes and its checksum matches.
  const int got = ReadFile(path, file);
  if (got == 1 && file[kChecksum] == u8Settings_Checksum(file, kChecksum)) {
    memcpy(record, file, IMAGE_MODE_SIZE);
    return 1;
  }
  // A missing or unreadable file logs "Read NG", and a wrong size or bad checksum logs damage.
  // Either way the built-in row is used, the file is rewritten, and 1 is returned even if that
  // rewrite fails.
  if (got == 0) {
    printf("ImageMode %d Read NG, Return NG\n", n);
    fflush(stdout);
  } else {
    CAM_ERROR("image mode %u file damaged: built-in values used", static_cast<unsigned>(n));
  }
  ImageMode_Default(n, record);
  // Saving from a copy leaves record exactly as ImageMode_Default built it.
  uint8_t copy[IMAGE_MODE_SIZE];
  memcpy(copy, record, sizeof copy);
  if (u8SaveImageMode(copy, n) != 1) {
    CAM_ERROR("image mode %u file could not be rewritten", static_cast<unsigned>(n));
  }
  return 1;
}

// The last memory is written under the lock, then the commands go out after unlocking. They are
// sent even when no last-memory record exists.
void ImageMode_Apply(const uint8_t r[IMAGE_MODE_SIZE]) {
  if (pOrvane_LastMemroy != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    uint8_t *lm = reinterpret_cast<uint8_t *>(pOrvane_LastMemroy);
    for (int i = 0; i < 12; ++i) {
      if (i != 1) lm[kFields[i]] = r[i];  // the advanced flag is not part of a mode
    }
    OSMutexUnlock(&Last_mem_mutex);
  }
  static constexpr struct {
    uint16_t code;
    uint8_t byte;
  } kOrder[] = {{ISP_IMAGE_MODE, 0}, {ISP_EXPCOMP, 3},  {ISP_WDR_LEVEL, 4},  {ISP_APERTURE, 5},
                {ISP_NR2D, 6},       {ISP_NR3D, 7},     {ISP_BRIGHTNESS, 8}, {ISP_HUE, 11},
                {ISP_SATURATION, 9}, {ISP_IQ_GAMMA, 10}};
  // Hue (byte 11) goes before saturation and gamma. Bytes 1 and 2 are never sent.
  for (const auto &c : kOrder) ImgIspSend(c.code, r[c.byte]);
}

// Byte 0 of the live settings picks the file. A mode above IMAGE_MODE_WRITE_MAX counts as success
// with nothing written.
uint8_t Image_SaveCurrentMode() {
  uint8_t record[IMAGE_MODE_SIZE];
  ImagePreset_Get_Data(record);
  const uint8_t n = record[0];
  if (n > IMAGE_MODE_WRITE_MAX) return 1;  // no file for this mode
  if (u8SaveImageMode(record, n) == 1) return 1;
  CAM_ERROR("image mode %u file not written", static_cast<unsigned>(n));
  return 0;
}
