// Preset files: the camera block of the last memory as Preset_n.bin (256 bytes) and the image
// fields as ImageMode_n.bin (24 bytes) in "/setting_A/Preset/", read back only when size and
// checksum hold, with the backup area's copy and the factory values as fallbacks.
#include <stdio.h>
#include <string.h>

#include "ai/ai_memory.h"
#include "camctl_locks.h"
#include "image/image.h"
#include "preset/preset.h"
#include "preset_internal.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"

namespace {

// Before saving a preset, bytes 83..252 are zeroed; 253..255 then hold 'V', 0 and the checksum. In
// an image preset, bytes 12..20 are zeroed, byte 21 is 0x0F, byte 22 is 0 and byte 23 is the
// checksum.
constexpr uint32_t kZeroFirst = 83, kZeroEnd = 253;
constexpr uint32_t kImageReservedFirst = 12, kImageMarker21 = 21, kImageMarker22 = 22;
constexpr uint32_t kImageChecksum = 23;
// The backup path is the working path with its "/setting_A/" prefix swapped for "/setting_B/".
constexpr char kWorking[] = "/setting_A/";
constexpr char kBackup[] = "/setting_B/";

// "/setting_A/Preset/Preset_n.bin" (or the backup area's twin).
bool PresetFilePath(FilePathIndex which, int n, bool backup, char *out, size_t size) {
  char prefix[FILE_PATH_CMD_LEN];
  // An n outside 0..255, or a failed prefix lookup, yields false with out untouched.
  if (n < 0 || n >= PRESET_COUNT || Settings_FilePath(prefix, which) != 1) return false;
  const char *rest = prefix;
  if (backup) {
    // A prefix outside the working area has no backup twin.
    if (strncmp(prefix, kWorking, sizeof kWorking - 1) != 0) return false;
    rest = prefix + sizeof kWorking - 1;
  }
  // If the prefix is "/setting_A/Preset/Preset_" and n is 3, the backup path is
  // "/setting_B/Preset/Preset_3.bin".
  const int len = snprintf(out, size, "%s%s%d.bin", backup ? kBackup : "", rest, n);
  // snprintf returns the untruncated length, so a len of size or more means the path was cut short
  // and is rejected.
  return len > 0 && static_cast<size_t>(len) < size;
}

void StampPreset(uint8_t *r) {
  // Zeroes 170 bytes, so the checksum covers only the kept bytes and fixed markers.
  memset(r + kZeroFirst, 0, kZeroEnd - kZeroFirst);
  r[253] = 'V';
  r[254] = 0;
  // The sum covers bytes 0..254. ReadChecked recomputes it the same way over size - 1 bytes.
  r[255] = u8Settings_Checksum(r, 255);
}

void StampImage(uint8_t *r) {
  memset(r + kImageReservedFirst, 0, kImageMarker21 - kImageReservedFirst);
  r[kImageMarker21] = 0x0F;
  r[kImageMarker22] = 0;
  r[kImageChecksum] = u8Settings_Checksum(r, kImageChecksum);
}

enum class Got { kGood, kMissing, kDamaged };

// Exactly size bytes whose last byte is the inverted sum of the others.
Got ReadChecked(const char *path, uint8_t *buf, uint32_t size) {
  uint8_t opened = 0;
  const uint8_t exact = u8ReadFromFlashExact(path, buf, size, &opened);
  // opened separates a missing file from one that exists but has the wrong size: only the second
  // counts as damaged.
  if (opened == 0) return Got::kMissing;
  if (exact != 1) return Got::kDamaged;
  return buf[size - 1] == u8Settings_Checksum(buf, size - 1) ? Got::kGood : Got::kDamaged;
}

// The working copy, or the backup copy when the working one is damaged. A missing working
// copy (deleted or never stored) is not looked for in the backup area: that one may hold a
// preset deleted since the last mirror.
Got ReadWithBackup(FilePathIndex which, int n, uint8_t *buf, uint32_t size, const char *kind) {
  char path[FILE_PATH_CMD_LEN];
  if (!PresetFilePath(which, n, false, path, sizeof path)) return Got::kMissing;
  const Got got = ReadChecked(path, buf, size);
  if (got != Got::kDamaged) return got;
  printf("%s:%s %s checksum err, %02X %02X\r\n", __FILE_NAME__, __func__, path, buf[size - 1],
         u8Settings_Checksum(buf, size - 1));
  char backup[FILE_PATH_CMD_LEN];
  // The backup read reuses buf, so on a failed fallback buf holds partial data. Callers copy it
  // out only on kGood.
  if (PresetFilePath(which, n, true, backup, sizeof backup) &&
      ReadChecked(backup, buf, size) == Got::kGood) {
    printf("%s %d taken from the backup area\n", kind, n);
    fflush(stdout);
    return Got::kGood;
  }
  fflush(stdout);
  return Got::kDamaged;
}

// Hands the AI part the pan, tilt and zoom of stored preset n. Returns 0, leaving the outputs
// untouched, when neither copy is good.
int AiPresetRead(int n, int32_t *pan, int32_t *tilt, uint16_t *zoom) {
  LastMemRecord rec;
  if (!Preset_ReadStored(&rec, n)) return 0;
  *pan = rec.pan_pos;
  *tilt = rec.tilt_pos;
  *zoom = rec.zoom_pos;
  return 1;
}

int AiPresetSave(int n) {
  return Preset_StoreCurrent(n);
}

}  // namespace

// Unlike u8ReadUserPreset, there is no factory fallback: false leaves record untouched.
bool Preset_ReadStored(LastMemRecord *record, int n) {
  uint8_t buf[PRESET_SIZE];
  if (ReadWithBackup(FP_PRESET, n, buf, PRESET_SIZE, "PresetMem") != Got::kGood) return false;
  // Only the first 256 bytes of the record are replaced.
  memcpy(record, buf, PRESET_SIZE);
  return true;
}

uint8_t u8SaveUserPreset(const LastMemRecord *record, int n) {
  char path[FILE_PATH_CMD_LEN];
  if (n < 0 || n >= PRESET_COUNT || !PresetFilePath(FP_PRESET, n, false, path, sizeof path)) {
    return 0;
  }
  uint8_t buf[PRESET_SIZE];
  // Stamping works on a local copy, so the caller's record keeps its bytes 83..255.
  memcpy(buf, record, PRESET_SIZE);
  StampPreset(buf);
  if (u8SaveToFlash_and_Check(path, buf, PRESET_SIZE) == 1) return 1;
  printf("%s(), Save PresetMem %d NG!!!!!!!\n", __func__, n);
  fflush(stdout);
  return 0;
}

uint8_t u8ReadUserPreset(LastMemRecord *record, int n) {
  uint8_t buf[PRESET_SIZE];
  const Got got = ReadWithBackup(FP_PRESET, n, buf, PRESET_SIZE, "PresetMem");
  if (got == Got::kGood) {
    memcpy(record, buf, PRESET_SIZE);
    return 1;
  }
  // Missing and damaged both load the factory block and still return 1; only the printed message
  // differs.
  if (got == Got::kMissing) {
    printf("PresetMem %d Read NG, Return NG\n", n);
  } else {
    printf("PresetMem %d Load Default\n", n);
  }
  fflush(stdout);
  UserPreset_Load_Default(record);
  return 1;
}

uint8_t u8SaveImagePreset(const uint8_t record[IMAGE_PRESET_SIZE], int n) {
  char path[FILE_PATH_CMD_LEN];
  // There is no explicit range check here, but PresetFilePath rejects n outside 0..255.
  if (!PresetFilePath(FP_PRESET_IMAGE, n, false, path, sizeof path)) return 0;
  uint8_t buf[IMAGE_PRESET_SIZE];
  memcpy(buf, record, IMAGE_PRESET_SIZE);
  StampImage(buf);
  if (u8SaveToFlash_and_Check(path, buf, IMAGE_PRESET_SIZE) == 1) return 1;
  printf("%s(), Save ImageMem %d NG!!!!!!!\n", __func__, n);
  fflush(stdout);
  return 0;
}

uint8_t u8ReadImagePreset(uint8_t record[IMAGE_PRESET_SIZE], int n) {
  uint8_t buf[IMAGE_PRESET_SIZE];
  const Got got = ReadWithBackup(FP_PRESET_IMAGE, n, buf, IMAGE_PRESET_SIZE, "ImageMem");
  if (got == Got::kGood) {
    memcpy(record, buf, IMAGE_PRESET_SIZE);
    return 1;
  }
  if (got == Got::kMissing) {
    printf("ImageMem %d Read NG, Return NG\n", n);
  } else {
    printf("ImageMem %d Load Default\n", n);
  }
  fflush(stdout);
  ImagePreset_Load_Default(record);
  return 1;
}

// Deletes only the working copy. ReadWithBackup treats a missing working file as missing, so the
// backup copy left behind is not read.
uint8_t RemoveUserPreset(int n) {
  char path[FILE_PATH_CMD_LEN];
  if (!PresetFilePath(FP_PRESET, n, false, path, sizeof path)) return 0;
  return Settings_RemoveFlashFile(path);
}

uint8_t RemoveImagePreset(int n) {
  char path[FILE_PATH_CMD_LEN];
  if (!PresetFilePath(FP_PRESET_IMAGE, n, false, path, sizeof path)) return 0;
  return Settings_RemoveFlashFile(path);
}

void UserPreset_Load_Default(LastMemRecord *record) {
  memcpy(record, &LastMemroy_Default, PRESET_SIZE);
}

void ImagePreset_Load_Default(uint8_t record[IMAGE_PRESET_SIZE]) {
  memset(record, 0, IMAGE_PRESET_SIZE);
  const LastMemRecord &d = LastMemroy_Default;
  // This order fixes the layout of bytes 0..11 of an image preset and must match
  // ImagePreset_ToLastMem.
  const uint8_t fields[12] = {d.image_mode,    d.image_advanced, d.expcomp_mode, d.expcomp_level,
                              d.wdr_level,     d.aperture,       d.nr2d_level,   d.nr3d_level,
                              d.iq_brightness, d.iq_saturation,  d.iq_gamma,     d.iq_hue};
  memcpy(record, fields, sizeof fields);
  // The memset already zeroed the reserved bytes; stamping adds the markers and the checksum.
  StampImage(record);
}

void ImagePreset_ToLastMem(const uint8_t r[IMAGE_PRESET_SIZE], LastMemRecord *lm) {
  lm->image_mode = r[0];
  lm->image_advanced = r[1];
  lm->expcomp_mode = r[2];
  lm->expcomp_level = r[3];
  lm->wdr_level = r[4];
  lm->aperture = r[5];
  lm->nr2d_level = r[6];
  lm->nr3d_level = r[7];
  lm->iq_brightness = r[8];
  lm->iq_saturation = r[9];
  lm->iq_gamma = r[10];
  lm->iq_hue = r[11];
}

int Preset_StoreCurrent(int n) {
  // A detached live record or an n outside 0..255 returns 0 without writing anything.
  if (pOrvane_LastMemroy == nullptr || n < 0 || n >= PRESET_COUNT) return 0;
  LastMemRecord copy;
  // The live block is copied under the mutex, so it cannot change mid-copy. The slow flash writes
  // happen after unlocking.
  OSMutexLock(&Last_mem_mutex);
  memcpy(&copy, pOrvane_LastMemroy, PRESET_SIZE);
  OSMutexUnlock(&Last_mem_mutex);
  uint8_t image[IMAGE_PRESET_SIZE];
  ImagePreset_Get_Data(image);
  // Both files are written even if the first write fails; the result is 1 only when both succeed.
  const uint8_t a = u8SaveUserPreset(&copy, n);
  const uint8_t b = u8SaveImagePreset(image, n);
  return a == 1 && b == 1 ? 1 : 0;
}

int Preset_LoadPreset0() {
  if (pOrvane_LastMemroy == nullptr) return 0;
  LastMemRecord preset;
  // Both reads fall back to factory values and return 1, so the live memory is always overwritten.
  // The reads happen before the lock is taken.
  u8ReadUserPreset(&preset, 0);
  uint8_t image[IMAGE_PRESET_SIZE];
  u8ReadImagePreset(image, 0);
  OSMutexLock(&Last_mem_mutex);
  memcpy(pOrvane_LastMemroy, &preset, PRESET_SIZE);
  // The image fields are applied after the camera block, so where both set a field the image
  // preset's value is kept.
  ImagePreset_ToLastMem(image, pOrvane_LastMemroy);
  OSMutexUnlock(&Last_mem_mutex);
  return 1;
}

void Preset_InstallAiAccess() {
  // Registers the two adapters, so the AI part reads presets through the checksum and backup path
  // and stores through Preset_StoreCurrent.
  AiCfg_SetPresetAccess(AiPresetRead, AiPresetSave);
}
