// Settings files on the two flash volumes "/setting_A" (working area) and "/setting_B" (backup
// area): the path table, checked reads, the write-and-verify routine every settings file is
// written with, and the repair and mirroring of the volumes.
//
// Paths given to these functions are the camera's own ("/setting_A/LastMem.bin"). Results:
// the u8 functions return 1 (OK) or 0 (NG); the NandFlash functions return 0 or -1.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int FILE_PATH_PART_LEN = 128;
constexpr int FILE_PATH_CMD_LEN = 320;  // longest full path accepted

struct FilePathPair {
  char dir[FILE_PATH_PART_LEN];
  char name[FILE_PATH_PART_LEN];
};

enum FilePathIndex : int {
  FP_LASTMEM_A = 0,
  FP_LASTMEM_B = 1,
  FP_LASTMEM_USER = 2,
  FP_PRESET = 3,        // Preset_n.bin
  FP_PRESET_IMAGE = 4,  // ImageMode_n.bin beside the presets
  FP_IMAGE_MODE = 5,    // ImageModen.bin
  FP_IQ_LASTMEM = 6,
  FP_IQ_LASTMEM_USER = 7,
  FP_AI_LASTMEM_A = 8,
  FP_AI_LASTMEM_B = 9,
  FP_AI_LASTMEM_USER = 10,
  FILE_PATH_COUNT = 11,
};

extern const FilePathPair g_tsFilePath[FILE_PATH_COUNT];

// "%s%s" of a path-table pair into out (FILE_PATH_CMD_LEN bytes); 0 when it would not fit
// ("Error(%s,%d): File path and name exceed buffer size." is printed).
int Settings_FilePath(char *out, FilePathIndex index);

// Opens read-only, reads up to length bytes. 0 only when the file cannot be opened; a short file
// still gives 1 with the rest of the buffer untouched.
uint8_t u8ReadFromFlash(const char *path, void *buffer, uint32_t length);
// As u8ReadFromFlash, but 1 only when the file holds exactly length bytes. *opened (optional)
// tells whether the file could be opened at all.
uint8_t u8ReadFromFlashExact(const char *path, void *buffer, uint32_t length, uint8_t *opened);

// Writes a settings file safely under the file-system lock "/UbiFs": repairs a missing or
// read-only volume first, writes a temporary file beside the target, flushes it, reads it back
// and compares, then renames it over the target and flushes the directory. The file on disk
// is always either the old or the new content.
uint8_t u8SaveToFlash_and_Check(const char *path, const void *data, uint32_t length);

// Removes the settings file of a path-table entry under the file-system lock ("rm -r <path>" is
// printed), then syncs.
void Settings_RemoveFile(FilePathIndex which);
// Removes one settings file given by its camera path under the file-system lock, then syncs.
// 1 when it is gone (also when it was not there), 0 otherwise.
uint8_t Settings_RemoveFlashFile(const char *camera_path);

int NandFlash_Status_Check(const char *path);
int NandFlash_Format(const char *path);
int NandFlash_CopyDest(const char *path);

// Copies the working area into the backup area (when "/setting_A" exists and "/setting_B" is
// writable) under the file-system lock: clears the backup area, copies every entry, flushes.
// 1 when the mirror ran completely, 0 otherwise.
uint8_t Settings_MirrorWorkingArea();

// Budget of the volume format script.
constexpr uint32_t SETTINGS_FORMAT_TIMEOUT_MS = 60000;
