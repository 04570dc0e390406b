// The AI last memory: built-in default, the working copy "/setting_A/AI_LastMem.bin" (NF2), the
// backup copy "/setting_B/AI_LastMem.bin" (NF3), the user default, the start-up load and the
// save of the periodic monitor.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ai/ai_memory.h"
#include "ai_internal.h"
#include "board/errcode.h"
#include "runtime/log.h"
#include "settings/flash_file.h"
#include "settings/last_mem_store.h"

// ANSI escapes for bold cyan, bold red and reset around the save and read log lines.
#define AI_CYAN "\033[1;36m"
#define AI_RED "\033[1;31m"
#define AI_RESET "\033[0m"

namespace {

// Every mode gets trigger enable 3 and sensitivity, speed and body-in-frame 1; zones stay zero
// here, and the default load sets the everywhere and stage zones to the full picture.
constexpr AiLastMemRecord make_default() {
  AiLastMemRecord r{};
  r.target_id = 0xFFFF;
  for (int m = 0; m < AI_MODE_COUNT; ++m) {
    r.trigger_zone_en[m] = 3;
    r.sensitivity[m] = 1;
    r.speed[m] = 1;
    r.body_in_frame[m] = 1;
  }
  r.track_body[5] = 1;
  r.last_tracking_mode = 0;
  r.last_framing_mode = 3;
  r.tracking_type = AI_TYPE_TRACKING;
  r.gesture = 3;
  r.track_mode = 0;
  r.tracking_on = AI_OFF;
  r.centerstage_on = AI_OFF;
  r.framing_size_auto = 1;
  r.framing_size_partition = 1;
  r.monitor_view = 1;
  r.track_view = 1;
  r.lens_vertical_pos = 1;
  r.track_led = 3;
  r.multi_target_framing = 3;
  r.partition_everywhere = 2;
  r.tracking_distance = 0;
  return r;
}

// Serialises u8AICfg_SaveAILastMem so two saves cannot interleave their writes of the two copies;
// the user default save does not take it.
std::mutex g_save_mutex;

// scratch is zeroed first; 1 only when the whole record was read and its stored checksum matches,
// and *opened is reset so a path failure reports 0.
uint8_t read_copy(FilePathIndex which, AiLastMemRecord *scratch, uint8_t *opened) {
  char path[FILE_PATH_CMD_LEN];
  memset(scratch, 0, sizeof *scratch);
  *opened = 0;
  if (!Settings_FilePath(path, which)) return 0;
  uint8_t whole = u8ReadFromFlashExact(path, scratch, AI_LAST_MEM_SIZE, opened);
  return whole && scratch->checksum == u8AICfg_Checksum(scratch) ? 1 : 0;
}

uint8_t write_copy(FilePathIndex which, const AiLastMemRecord *record) {
  char path[FILE_PATH_CMD_LEN];
  if (!Settings_FilePath(path, which)) return 0;
  return u8SaveToFlash_and_Check(path, record, AI_LAST_MEM_SIZE);
}

}  // namespace

const AiLastMemRecord g_tsAI_LastMem_Default = make_default();
AiLastMemRecord g_tsAI_LastMem_cmp{};
std::atomic<uint8_t> g_bAI_LastMem_Avail{0};
std::atomic<uint8_t> g_bAI_LastMemBak_Avail{0};

// Sums the first AI_LAST_MEM_SIZE - 1 bytes, so the record's final byte is outside the sum.
uint8_t u8AICfg_Checksum(const AiLastMemRecord *record) {
  return u8Settings_Checksum(record, AI_LAST_MEM_SIZE - 1);
}

// Zeroes the reserved bytes and sets both markers before the checksum, so the checksum covers
// them; changes the caller's record.
void vAICfg_Stamp(AiLastMemRecord *record) {
  memset(record->reserved608, 0, sizeof record->reserved608);
  record->marker765 = 'c';
  record->marker766 = 2;
  record->checksum = u8AICfg_Checksum(record);
}

// track_mode indexes the per-mode arrays, so values from AI_MODE_COUNT up become the default 0;
// last_tracking_mode keeps only 0, 1, 2 or 5, and last_framing_mode keeps only 3 or 4.
void vAICfg_SanitizeModes(AiLastMemRecord *record) {
  if (record->track_mode >= AI_MODE_COUNT) record->track_mode = g_tsAI_LastMem_Default.track_mode;
  const uint8_t lt = record->last_tracking_mode;
  if (lt != 0 && lt != 1 && lt != 2 && lt != 5)
    record->last_tracking_mode = g_tsAI_LastMem_Default.last_tracking_mode;
  const uint8_t lf = record->last_framing_mode;
  if (lf != 3 && lf != 4) record->last_framing_mode = g_tsAI_LastMem_Default.last_framing_mode;
}

uint8_t u8AICfg_SaveAILastMem(AiLastMemRecord *record) {
  std::lock_guard<std::mutex> one_save(g_save_mutex);
  vAICfg_Stamp(record);
  // A valid copy must always survive: the copy not known good is written first.
  const bool working_first = g_bAI_LastMemBak_Avail.load() != 0;
  const FilePathIndex order[2] = {working_first ? FP_AI_LASTMEM_A : FP_AI_LASTMEM_B,
                                  working_first ? FP_AI_LASTMEM_B : FP_AI_LASTMEM_A};
  for (FilePathIndex which : order) {
    const bool working = which == FP_AI_LASTMEM_A;
    if (!write_copy(which, record)) {
      if (working)
        printf(AI_RED "%s NF2 AI_Last_Mem NG\n" AI_RESET, __func__);
      else
        printf(AI_RED "%s NF3 AI_Last_Mem_Backup NG\n" AI_RESET, __func__);
      fflush(stdout);
      return 0;
    }
    (working ? g_bAI_LastMem_Avail : g_bAI_LastMemBak_Avail).store(1);
    printf(AI_CYAN "%s %s Save OK\n" AI_RESET, __func__, working ? "NF2" : "NF3");
  }
  printf("%s Done\n", __func__);
  fflush(stdout);
  return 1;
}

// Working copy first, then backup; only the copy actually used gets its flag set, and the working
// flag is cleared up front so it reads 0 after a fallback. A copy that opened but failed its
// checksum logs nothing; on failure *record is untouched.
uint8_t u8AICfg_ReadAILastMem(AiLastMemRecord *record) {
  g_bAI_LastMem_Avail.store(0);
  AiLastMemRecord scratch;
  uint8_t opened = 0;
  if (read_copy(FP_AI_LASTMEM_A, &scratch, &opened)) {
    memcpy(record, &scratch, sizeof scratch);
    g_bAI_LastMem_Avail.store(1);
    return 1;
  }
  if (!opened) {
    printf(AI_RED "Read NF2 AI_Last_Mem NG\n" AI_RESET);
    fflush(stdout);
  }
  if (!read_copy(FP_AI_LASTMEM_B, &scratch, &opened)) {
    if (!opened) {
      printf(AI_RED "Read NF3 AI_Last_Mem_Backup NG\n" AI_RESET);
      fflush(stdout);
    }
    return 0;
  }
  memcpy(record, &scratch, sizeof scratch);
  g_bAI_LastMemBak_Avail.store(1);
  return 1;
}

// A readable user default wins. Otherwise the built-in default with cleared zones and lost
// positions is used, and then, when the AI information can be locked, its results area is reset
// and mode 0's trigger zone, blocked areas and all zones are published. The record is filled even
// when the segment is absent or the lock fails.
void vAICfg_AI_LastMem_Load_Default(AiLastMemRecord *record) {
  if (u8AICfg_UserAIDefine_Check(record)) return;
  *record = g_tsAI_LastMem_Default;
  memset(record->trigger_zone, 0, sizeof record->trigger_zone);
  memset(record->block_areas, 0, sizeof record->block_areas);
  memset(record->lost_ptz, 0, sizeof record->lost_ptz);
  record->zone_everywhere = kAiFullPicture;
  record->zone_stage = kAiFullPicture;
  memset(record->zones_partition_tracking, 0, sizeof record->zones_partition_tracking);
  memset(record->zones_partition_framing, 0, sizeof record->zones_partition_framing);
  record->centerstage_ptz = AiPtz{};
  if (g_pAI_Info == nullptr) return;
  AiLock lock(AI_LOCK_INFO);
  if (!lock.ok()) return;
  AiInfoRecord *info = g_pAI_Info;
  // Only the bytes before AI_INFO_RESULTS_END are cleared.
  memset(info, 0, AI_INFO_RESULTS_END);
  info->tracking_active = AI_OFF;
  info->framing_active = AI_OFF;
  memset(info->set3, 3, sizeof info->set3);
  info->trigger_zone = record->trigger_zone[0];
  memcpy(info->block_areas, record->block_areas[0], sizeof info->block_areas);
  info->zone_everywhere = record->zone_everywhere;
  info->zone_stage = record->zone_stage;
  memcpy(info->zones_partition_tracking, record->zones_partition_tracking,
         sizeof info->zones_partition_tracking);
  memcpy(info->zones_partition_framing, record->zones_partition_framing,
         sizeof info->zones_partition_framing);
}

void vAICfg_Load_AI_LastMem() {
  if (g_pAI_LastMem == nullptr) return;
  AiLastMemRecord rec{};
  bool defaulted = false;
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (u8AICfg_ReadAILastMem(&rec)) {
      vAICfg_SanitizeModes(&rec);
      *g_pAI_LastMem = rec;
    } else {
      defaulted = true;
    }
  }
  if (defaulted) {
    // The default load publishes into the AI information under its own semaphore, which
    // comes before the AI last memory's: build the record first, then store and save it.
    vAICfg_AI_LastMem_Load_Default(&rec);
    vAICfg_SanitizeModes(&rec);
    CAM_MILESTONE("Init AI_Last_Mem load default");
    AiLock lock(AI_LOCK_LASTMEM);
    // A failed save adds error code 2, but the defaulted record is still made live.
    if (!u8AICfg_SaveAILastMem(&rec)) {
      ErrorCode_Add(2);
      vUpdate_SystemInfo_ErrCode();
    }
    *g_pAI_LastMem = rec;
  }
  // The monitor baseline becomes the live record, so only later changes are saved.
  AiLock lock(AI_LOCK_LASTMEM);
  g_tsAI_LastMem_cmp = *g_pAI_LastMem;
}

// A single copy, with no backup and no save mutex; the caller's record is stamped.
uint8_t u8AICfg_UserDefine_AI_LastMem_Save(AiLastMemRecord *record) {
  vAICfg_Stamp(record);
  if (write_copy(FP_AI_LASTMEM_USER, record)) {
    printf(AI_CYAN "%s Memory Save OK\n" AI_RESET, __func__);
    fflush(stdout);
    return 1;
  }
  printf(AI_RED "%s NG\n" AI_RESET, __func__);
  fflush(stdout);
  return 0;
}

uint8_t u8AICfg_UserAIDefine_Check(AiLastMemRecord *record) {
  // Only a whole record with a good checksum replaces the settings.
  AiLastMemRecord scratch;
  uint8_t opened = 0;
  // A missing user file is silent; one that opened but failed its checks is logged and ignored.
  if (!read_copy(FP_AI_LASTMEM_USER, &scratch, &opened)) {
    if (opened) CAM_ERROR("user default of the AI last memory damaged; not used");
    return 0;
  }
  vAICfg_SanitizeModes(&scratch);
  memcpy(record, &scratch, sizeof scratch);
  printf("u8AICfg_UserAIDefine_Check OK\n");
  fflush(stdout);
  return 1;
}

// Without the file, vAICfg_AI_LastMem_Load_Default falls back to the built-in default.
void vAICfg_UserDefine_AI_LastMem_Reset() {
  Settings_RemoveFile(FP_AI_LASTMEM_USER);
}

// A snapshot is taken under the lock and saved outside it. The save stamps its argument, so a
// separate copy is saved and the unstamped snapshot becomes the baseline. The baseline moves only
// on success, so a failed save is retried on the next call.
void vAICfg_Monitor_Save() {
  if (g_pAI_LastMem == nullptr) return;
  AiLastMemRecord now;
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) return;
    now = *g_pAI_LastMem;
  }
  if (memcmp(&now, &g_tsAI_LastMem_cmp, sizeof now) == 0) return;
  AiLastMemRecord out = now;
  if (u8AICfg_SaveAILastMem(&out))
    g_tsAI_LastMem_cmp = now;
  else
    CAM_ERROR("AI last memory not saved; retried next cycle");
}

// The live record is copied under the lock and written to the user default file outside it; 0 when
// the segment is missing, the lock fails or the write fails.
uint8_t u8AICfg_UserDefine_FromLive() {
  if (g_pAI_LastMem == nullptr) return 0;
  AiLastMemRecord copy;
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) return 0;
    copy = *g_pAI_LastMem;
  }
  return u8AICfg_UserDefine_AI_LastMem_Save(&copy);
}
