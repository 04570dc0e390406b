// Loading and saving the last memory: the working copy in "/setting_A", the backup copy in
// "/setting_B", the whole-area mirror, the user default and the rebuild from defaults.
#include "settings/last_mem_store.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "camctl_locks.h"
#include "runtime/log.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/flash_file.h"
#include "settings_internal.h"

LastMemRecord *pOrvane_LastMemroy = nullptr;
IqLastMemRecord *pOrvane_IQ_LastMemory = nullptr;
LastMemRecord gOrvane_LastMemroy_cmp{};
std::atomic<uint8_t> g_bLastMemBak_Avail{0};

namespace {

std::mutex g_save_mutex;

uint8_t *bytes(LastMemRecord *r) {
  return reinterpret_cast<uint8_t *>(r);
}
const uint8_t *bytes(const LastMemRecord *r) {
  return reinterpret_cast<const uint8_t *>(r);
}

void restore(LastMemRecord *record, const LastMemRecord &old, size_t first, size_t last) {
  memcpy(bytes(record) + first, bytes(&old) + first, last - first + 1);
}

// Reads one copy; 1 when it holds exactly one record whose both checksums hold.
uint8_t read_copy(FilePathIndex which, LastMemRecord *scratch, uint8_t *opened) {
  char path[FILE_PATH_CMD_LEN];
  memset(scratch, 0, sizeof *scratch);
  if (!Settings_FilePath(path, which)) return 0;
  uint8_t whole = u8ReadFromFlashExact(path, scratch, LAST_MEM_SIZE, opened);
  return whole && LastMem_ChecksumsOk(scratch) ? 1 : 0;
}

uint8_t write_copy(FilePathIndex which, const LastMemRecord *record) {
  char path[FILE_PATH_CMD_LEN];
  if (!Settings_FilePath(path, which)) return 0;
  return u8SaveToFlash_and_Check(path, record, LAST_MEM_SIZE);
}

}  // namespace

int LastMem_AttachSegments() {
  void *lm = nullptr, *iq = nullptr;
  if (!IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, LAST_MEM_SIZE) ||
      !IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &lm) ||
      !IPC_Share_Memory_Create(SHMKEY_IQ_LAST_MEMORY, IQ_LAST_MEM_SIZE) ||
      !IPC_Share_Memory_Addr_Get(SHMKEY_IQ_LAST_MEMORY, &iq)) {
    return 0;
  }
  pOrvane_LastMemroy = static_cast<LastMemRecord *>(lm);
  pOrvane_IQ_LastMemory = static_cast<IqLastMemRecord *>(iq);
  return 1;
}

uint8_t Settings_SysInfoByte(size_t offset) {
  SystemInfoRecord *si = SysInfo();
  if (!si || offset >= sizeof *si) return 0;
  return __atomic_load_n(reinterpret_cast<uint8_t *>(si) + offset, __ATOMIC_ACQUIRE);
}

// ---- Save and read --------------------------------------------------------------------------

uint8_t u8SaveLastMem(LastMemRecord *record) {
  // One save at a time (the monitor and a profile import may both save), so that the two copies
  // are always written as one sequence.
  std::lock_guard<std::mutex> one_save(g_save_mutex);
  LastMem_Stamp(record);
  if (g_bLastMemBak_Avail.load() == 0) {
    // The backup is not known to be good: make it good first, then the working copy.
    if (!write_copy(FP_LASTMEM_B, record)) return 0;
    g_bLastMemBak_Avail.store(1);
    return write_copy(FP_LASTMEM_A, record);
  }
  if (!write_copy(FP_LASTMEM_A, record)) return 0;
  // The working area is good: bring presets, image modes, defaults and every other file of it
  // into the backup area, then write the backup copy of the last memory itself.
  Settings_MirrorWorkingArea();
  uint8_t ok = write_copy(FP_LASTMEM_B, record);
  g_bLastMemBak_Avail.store(ok);
  return ok;
}

uint8_t u8ReadLastMem(LastMemRecord *record) {
  LastMemRecord scratch;
  uint8_t opened = 0;
  if (read_copy(FP_LASTMEM_A, &scratch, &opened)) {
    memcpy(record, &scratch, sizeof scratch);
    return 1;
  }
  if (!opened) CAM_ERROR("Read NF2 Last_Mem NG");
  const bool a_opened = opened != 0;
  if (!read_copy(FP_LASTMEM_B, &scratch, &opened)) {
    if (!opened) {
      printf("Read NF3 Last_Mem_Backup NG\n");
      fflush(stdout);
    }
    return 0;
  }
  g_bLastMemBak_Avail.store(1);
  memcpy(record, &scratch, sizeof scratch);
  // The working copy alone is written back from the backup at once, written and verified; not
  // the area mirror, which would copy whatever else is damaged in the working area over the
  // backup area.
  CAM_ERROR("last memory in /setting_A %s: loaded the backup, working copy rewritten%s",
            a_opened ? "damaged" : "missing", write_copy(FP_LASTMEM_A, &scratch) ? "" : " FAILED");
  return 1;
}

// ---- Defaults ---------------------------------------------------------------------------------

void LastMem_Load_Default(LastMemRecord *record, uint8_t mode) {
  const LastMemRecord old = *record;
  uint8_t user = u8UserDefine_Check(record);
  if (mode == LASTMEM_DEFAULT_FACTORY || !user) *record = LastMemroy_Default;

  uint8_t limit = Settings_SysInfoByte(offsetof(SystemInfoRecord, resolution_limit));
  if (limit != 255 && record->video_format < limit) record->video_format = limit;
  if (mode == LASTMEM_DEFAULT_FACTORY) return;

  if (mode == LASTMEM_DEFAULT_KEEP_NET) {
    uint8_t old_format = old.video_format;
    bool low_rate = old_format == 10 || old_format == 11 || old_format == 12 || old_format == 16 ||
                    old_format == 17 || old_format == 18;
    uint8_t floor = low_rate ? 5 : 6;
    if (record->shutter_spriority < floor) record->shutter_spriority = floor;
    if (record->shutter_manual < floor) record->shutter_manual = floor;
    restore(record, old, 270, 291);
    restore(record, old, 293, 293);
    restore(record, old, 298, 298);
    restore(record, old, 311, 311);
    restore(record, old, 316, 330);
    restore(record, old, 334, 336);
    restore(record, old, 338, 342);
    restore(record, old, 344, 402);
    restore(record, old, 406, 415);
    restore(record, old, 447, 469);
  }
  if (mode == LASTMEM_DEFAULT_KEEP_NET || mode == LASTMEM_DEFAULT_KEEP_ID) {
    for (size_t at : {297u, 315u, 331u, 332u, 333u, 337u}) restore(record, old, at, at);
    restore(record, old, 416, 446);
  }
}

void Last_Mem_Not_Record(uint8_t apply) {
  OSMutexLock(&Last_mem_mutex);
  pOrvane_LastMemroy->ir_receive = 2;
  pOrvane_LastMemroy->tally_lamp = 3;
  uint8_t lamp = pOrvane_LastMemroy->tally_lamp;
  OSMutexUnlock(&Last_mem_mutex);
  if (apply && LastMem_Hooks().tally_apply) {
    CmdSlot slot{};
    slot.cmd.source = SRC_INTERNAL;
    slot.cmd.kind = KIND_COMMAND;
    slot.cmd.ack_state = 1;
    slot.cmd.param[0] = lamp;
    LastMem_Hooks().tally_apply(&slot);
  }
}

void vLoad_LastMem() {
  OSMutexLock(&Last_mem_mutex);
  if (u8ReadLastMem(pOrvane_LastMemroy)) {
    OSMutexUnlock(&Last_mem_mutex);
    Last_Mem_Not_Record(0);
  } else {
    LastMem_Load_Default(pOrvane_LastMemroy, LASTMEM_DEFAULT_FACTORY);
    CAM_MILESTONE("Init Last_Mem load default");
    if (!u8SaveLastMem(pOrvane_LastMemroy) && LastMem_Hooks().errlog_add) {
      LastMem_Hooks().errlog_add(2);
    }
    OSMutexUnlock(&Last_mem_mutex);
  }
  OSMutexLock(&Last_mem_mutex);
  gOrvane_LastMemroy_cmp = *pOrvane_LastMemroy;
  OSMutexUnlock(&Last_mem_mutex);
}

// ---- User default -----------------------------------------------------------------------------

uint8_t u8UserDefine_Save(LastMemRecord *record) {
  LastMem_Stamp(record);
  if (write_copy(FP_LASTMEM_USER, record)) {
    printf("%s Memory Save OK\n", __func__);
    fflush(stdout);
    return 1;
  }
  printf("%s UserDefine Last_Mem NG\n", __func__);
  fflush(stdout);
  return 0;
}

uint8_t u8UserDefine_Check(LastMemRecord *record) {
  LastMemRecord scratch;
  uint8_t opened = 0;
  if (!read_copy(FP_LASTMEM_USER, &scratch, &opened)) {
    if (opened) CAM_ERROR("user default of the last memory damaged; not used");
    return 0;
  }
  memcpy(record, &scratch, sizeof scratch);
  printf("u8UserDefine_Check OK\n");
  fflush(stdout);
  return 1;
}

void UserDefine_Reset() {
  Settings_RemoveFile(FP_LASTMEM_USER);
}
