// The image-quality last memory: one working copy in "/setting_A" (it reaches the backup area
// only through the whole-area mirror) and its user default.
#include <stdio.h>
#include <string.h>

#include "runtime/log.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"
#include "settings_internal.h"

IqLastMemRecord gOrvane_IQ_LastMemory_cmp{};

namespace {

// The copy the whole-area mirror keeps of the working file in the backup area.
constexpr char kIqBackupPath[] = "/setting_B/IQ_LastMem.bin";

uint8_t read_iq_path(const char *path, IqLastMemRecord *scratch, uint8_t *opened) {
  memset(scratch, 0, sizeof *scratch);
  uint8_t whole = u8ReadFromFlashExact(path, scratch, IQ_LAST_MEM_SIZE, opened);
  return whole && IQLastMem_ChecksumOk(scratch) ? 1 : 0;
}

uint8_t read_iq(FilePathIndex which, IqLastMemRecord *scratch, uint8_t *opened) {
  char path[FILE_PATH_CMD_LEN];
  memset(scratch, 0, sizeof *scratch);
  if (!Settings_FilePath(path, which)) return 0;
  return read_iq_path(path, scratch, opened);
}

uint8_t write_iq(FilePathIndex which, const IqLastMemRecord *record) {
  char path[FILE_PATH_CMD_LEN];
  if (!Settings_FilePath(path, which)) return 0;
  return u8SaveToFlash_and_Check(path, record, IQ_LAST_MEM_SIZE);
}

}  // namespace

uint8_t u8SaveIQLastMem(IqLastMemRecord *record) {
  IQLastMem_Stamp(record);
  return write_iq(FP_IQ_LASTMEM, record);
}

uint8_t u8ReadIQLastMem(IqLastMemRecord *record) {
  IqLastMemRecord scratch;
  uint8_t opened = 0;
  uint8_t backup_opened = 0;
  if (read_iq(FP_IQ_LASTMEM, &scratch, &opened)) {
    memcpy(record, &scratch, sizeof scratch);
  } else if (read_iq_path(kIqBackupPath, &scratch, &backup_opened)) {
    // The backup area's copy is good: load it and put it back in place of the damaged working
    // file at once (the next area mirror would otherwise copy the damage over the backup).
    CAM_ERROR("IQ last memory in /setting_A %s: loaded the copy in /setting_B",
              opened ? "damaged" : "missing");
    memcpy(record, &scratch, sizeof scratch);
    if (!write_iq(FP_IQ_LASTMEM, record)) CAM_ERROR("IQ last memory in /setting_A not rewritten");
  } else {
    printf("IQ Last Memory Read NG, Return NG\n");
    fflush(stdout);
    *record = gIQ_LastMemroy_Default;
    u8SaveIQLastMem(record);
  }
  gOrvane_IQ_LastMemory_cmp = *record;
  return 1;
}

void IQLastMem_Load_Default(IqLastMemRecord *record) {
  if (!u8UserIQDefine_Check(record)) *record = gIQ_LastMemroy_Default;
}

uint8_t u8UserIQDefine_Save(IqLastMemRecord *record) {
  IQLastMem_Stamp(record);
  if (write_iq(FP_IQ_LASTMEM_USER, record)) {
    printf("%s Memory Save OK\n", __func__);
    fflush(stdout);
    return 1;
  }
  printf("%s UserDefine IQ_Last_Mem NG\n", __func__);
  fflush(stdout);
  return 0;
}

uint8_t u8UserIQDefine_Check(IqLastMemRecord *record) {
  IqLastMemRecord scratch;
  uint8_t opened = 0;
  if (!read_iq(FP_IQ_LASTMEM_USER, &scratch, &opened)) {
    if (opened) CAM_ERROR("user default of the IQ last memory damaged; not used");
    return 0;
  }
  memcpy(record, &scratch, sizeof scratch);
  printf("u8UserIQDefine_Check OK\n");
  fflush(stdout);
  return 1;
}

void UserIQDefine_Reset() {
  Settings_RemoveFile(FP_IQ_LASTMEM_USER);
}
