// The inquiries answered from stores other than the last memory: the error-code log, the
// EEPROM identity store, the image-quality last memory, the 3A statistics segment and the AI
// memories (each AI segment read under its named semaphore).
#include <semaphore.h>
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "camctl_locks.h"
#include "inquiry_internal.h"
#include "runtime/log.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// EEPROM identity item holding the six bytes reported by inquiries 185 and 296.
constexpr int kEepromItemMac = 25;
constexpr uint32_t kMacLength = 6;
constexpr uint32_t kAfStatisticsOffset = 454;  // 32-bit value reported by inquiry 255, sub 5

// The whole AI last-memory segment is read at once. The highest index used is 607, for inquiry
// 291.
constexpr uint32_t kAiLastMemSize = 768;
constexpr uint32_t kAiTrackCaliSize = 13;
constexpr uint32_t kAiTrackModeOffset = 48;

// ---- Error-code log ---------------------------------------------------------------------------

// 131..136: group (number - 131) of the lifetime counts; 137..142: of the counts since power-up.
// The array's file is then read back into its published copy.
void error_log_group(uint16_t number, uint8_t *a) {
  // Example: 133 gives array 0, group 2; 140 gives array 1, group 3.
  const int array = number < 137 ? 0 : 1;
  const int group = number - (array == 0 ? 131 : 137);
  // A failed read clears ERRCODE_GROUP_SIZE answer bytes; the refresh below still runs.
  if (ErrorCode_Get(array, group, a) != 1) memset(a, 0, ERRCODE_GROUP_SIZE);
  const size_t published = array == 0 ? offsetof(SystemInfoRecord, err_lifetime)
                                      : offsetof(SystemInfoRecord, err_session);
  uint8_t counts[ERRCODE_COUNT];
  // The published copy is read out, offered to ErrCode_Read_File, then written back byte by byte.
  // This happens after the group is already in the answer.
  for (uint32_t i = 0; i < ERRCODE_COUNT; ++i) counts[i] = SysInfoGet(published + i);
  ErrCode_Read_File(array, counts);  // a missing file leaves the published copy as it is
  for (uint32_t i = 0; i < ERRCODE_COUNT; ++i) SysInfoSet(published + i, counts[i]);
}

// ---- 3A statistics ----------------------------------------------------------------------------

bool af_statistics_value(uint32_t *value) {
  void *address = nullptr;
  uint8_t bytes[4];
  // Both the address lookup and the four-byte read at offset 454 must succeed.
  if (IPC_Share_Memory_Addr_Get(SHMKEY_AF_FV, &address) != 1 ||
      IPC_Share_Memory_Read(SHMKEY_AF_FV, kAfStatisticsOffset, bytes, sizeof bytes) != 1) {
    return false;
  }
  *value = Inq_U32(bytes);
  return true;
}

// 90 50, the eight nibbles of value, five zero bytes, FF.
void statistics_message(FuncAckMsg *reply, uint32_t value) {
  // Bytes 10..14 stay zero from the initializer. 0x12345678 gives 90 50 01 02 03 04 05 06 07 08,
  // then five 00 bytes, then FF.
  uint8_t m[16] = {0x90, 0x50};
  Inq_PutNibbles(&m[2], value, 8);
  m[15] = 0xFF;
  memcpy(reply->answer, m, sizeof m);
  reply->reply_len = sizeof m;
}

InquiryResult statistics_inquiry(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  // Built from the low nibbles of the first two parameters: 00 05 gives 5.
  const uint8_t sub =
      static_cast<uint8_t>(((inquiry.param[0] & 0x0F) << 4) | (inquiry.param[1] & 0x0F));
  if (sub == 2) {
    // Asked on a copy, so the image processor's answer is repacked rather than sent as is. Its
    // four bytes are read as one big-endian value.
    FuncAckMsg answer = *reply;
    if (Inq_AskImageProcessor(255, inquiry, &answer) != INQ_ANSWERED) return INQ_NOT_ANSWERED;
    // The four answer bytes in order: their eight nibbles.
    const uint8_t *b = answer.answer;
    statistics_message(reply, (static_cast<uint32_t>(b[0]) << 24) |
                                  (static_cast<uint32_t>(b[1]) << 16) |
                                  (static_cast<uint32_t>(b[2]) << 8) | b[3]);
    return INQ_ANSWERED;
  }
  if (sub == 5) {
    uint32_t value = 0;
    if (!af_statistics_value(&value)) {
      CAM_ERROR("3A statistics segment not attached: inquiry 255 not answered");
      return INQ_NOT_ANSWERED;
    }
    statistics_message(reply, value);
    return INQ_ANSWERED;
  }
  // Any other sub-number goes to the camera module with code 255 and the reply as pre-filled.
  return Inq_AskCameraModule(255, inquiry, reply);
}

// ---- Image-quality last memory ----------------------------------------------------------------

InquiryResult image_quality(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  uint8_t *a = reply->answer;
  // Inquiry 270 answers with the parameters pre-filled by Inquiry_PrepareReply.
  if (inquiry.func_id == 270) return INQ_ANSWERED;  // reports nothing: the parameters
  if (pOrvane_IQ_LastMemory == nullptr) {
    CAM_ERROR("image-quality last memory not attached: inquiry %u not answered",
              static_cast<unsigned>(inquiry.func_id));
    return INQ_NOT_ANSWERED;
  }
  IqLastMemRecord iq;
  // The same Last_mem_mutex that guards the main last memory.
  OSMutexLock(&Last_mem_mutex);
  memcpy(&iq, pOrvane_IQ_LastMemory, sizeof iq);
  OSMutexUnlock(&Last_mem_mutex);
  if (inquiry.func_id == 268) {
    a[0] = static_cast<uint8_t>(iq.black_level_mode & 0x0F);
    // Mode's low nibble at byte 0, then the black level as two nibbles at 1..2.
    Inq_PutNibbles(&a[1], iq.black_level, 2);
    return INQ_ANSWERED;
  }
  // 269: the colour-correction matrix.
  printf("%s: VISCA_IQ_CCM_INQ, mode = %u\n", __func__, static_cast<unsigned>(iq.ccm_mode));
  fflush(stdout);
  uint8_t values[6];
  if (iq.ccm_mode == 0) {
    // Mode 0 reports six stored bytes starting at ccm_rg. Any other mode asks the image processor
    // for its six live values.
    memcpy(values, &iq.ccm_rg, sizeof values);
  } else {
    FuncAckMsg answer = *reply;
    if (Inq_AskImageProcessor(269, inquiry, &answer) != INQ_ANSWERED) return INQ_NOT_ANSWERED;
    memcpy(values, answer.answer, sizeof values);
  }
  a[0] = iq.ccm_mode;
  // Mode at byte 0, then each of the six values as two nibbles across bytes 1..12.
  for (int i = 0; i < 6; ++i) Inq_PutNibbles(&a[1 + 2 * i], values[i], 2);
  return INQ_ANSWERED;
}

// ---- AI memories ------------------------------------------------------------------------------

struct AiStore {
  uint32_t key;
  const char *semaphore;
  const char *name;
  // Opened on first use and kept for later reads.
  sem_t *handle;
};

AiStore g_ai_last_mem = {SHMKEY_AI_LAST_MEMORY, NSEM_AI_LASTMEM, "AI last memory", nullptr};
AiStore g_ai_track_cali = {SHMKEY_AI_TRACK_CALI, NSEM_AI_TRACKCALI, "AI tracking calibration",
                           nullptr};
AiStore g_ai_info = {SHMKEY_AI_GLOBAL, NSEM_AI_INFO, "AI information", nullptr};

// Copies length bytes at offset of the store under its semaphore. False (logged) while the
// segment or its semaphore has not been set up: the inquiry is then not answered.
bool ai_read(AiStore *store, uint32_t offset, uint8_t *out, uint32_t length, uint16_t number) {
  void *address = nullptr;
  if (IPC_Share_Memory_Addr_Get(store->key, &address) != 1) {
    CAM_LOG("%s not set up: inquiry %u not answered", store->name, static_cast<unsigned>(number));
    return false;
  }
  // The semaphore is opened only once. A failure resets the handle so the next inquiry tries
  // again.
  if (store->handle == nullptr && Posix_mutex_get(&store->handle, store->semaphore, 0, 0) != 0) {
    store->handle = nullptr;
    CAM_LOG("%s not set up: inquiry %u not answered", store->name, static_cast<unsigned>(number));
    return false;
  }
  // A failed lock returns false without a log line.
  if (Posix_mutex_lock(store->handle) != 0) return false;
  const int read = IPC_Share_Memory_Read(store->key, offset, out, length);
  Posix_mutex_unlock(store->handle);
  if (read != 1) CAM_ERROR("%s too small: inquiry %u not answered", store->name, number);
  return read == 1;
}

InquiryResult ai_inquiry(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const uint16_t number = inquiry.func_id;
  uint8_t *a = reply->answer;
  if (number >= 271 && number <= 273) {
    uint8_t cali[kAiTrackCaliSize];
    if (!ai_read(&g_ai_track_cali, 0, cali, sizeof cali, number)) return INQ_NOT_ANSWERED;
    // For 271..273, two 16-bit values stored low byte first are reported high byte first. 271 uses
    // offsets 1 and 5, so a[0] = cali[2] and a[1] = cali[1].
    static constexpr uint8_t kOffsets[3][2] = {{1, 5}, {3, 7}, {9, 11}};
    for (int i = 0; i < 2; ++i) {
      const uint8_t off = kOffsets[number - 271][i];
      a[2 * i] = cali[off + 1];  // high byte first
      a[2 * i + 1] = cali[off];
    }
    return INQ_ANSWERED;
  }
  if (number == 288) {
    uint8_t targets = 0;
    if (!ai_read(&g_ai_info, 1, &targets, 1, number)) return INQ_NOT_ANSWERED;
    a[0] = a[1] = 0;
    // Two zero bytes, then byte 1 of the AI information segment as nibbles at 2..3.
    Inq_PutNibbles(&a[2], targets, 2);
    return INQ_ANSWERED;
  }
  uint8_t ai[kAiLastMemSize];
  if (!ai_read(&g_ai_last_mem, 0, ai, sizeof ai, number)) return INQ_NOT_ANSWERED;
  const uint8_t mode = ai[kAiTrackModeOffset];
  // The same byte 49 that inquiry 274 reports raw.
  const bool on = ai[49] == 2;
  switch (number) {
    case 274:
      a[0] = ai[49];
      break;
    case 275:
      // 275 reports 2 when tracking is on in a mode other than 3 or 4; 276 reports 2 when it is on
      // in mode 3 or 4. Otherwise both report 3.
      a[0] = on && mode != 3 && mode != 4 ? 2 : 3;
      break;
    case 276:
      a[0] = on && (mode == 3 || mode == 4) ? 2 : 3;
      break;
    case 277:
      a[0] = ai[46];
      break;
    case 278:
      a[0] = ai[48];
      break;
    case 279:
    case 280:
    case 281:
    case 282:
    case 283:
    case 284: {
      // Per-mode arrays, at the entry of the active mode.
      static constexpr uint16_t kBase[6] = {8, 14, 20, 2, 32, 38};
      // A six-entry array per inquiry, indexed by the active mode: 279 with mode 2 reads ai[10].
      a[0] = ai[kBase[number - 279] + mode];
      break;
    }
    case 285:
      a[0] = ai[598];
      break;
    case 286:
    case 287:
      a[0] = ai[604];
      break;
    case 289:
    case 290:
    case 291:
      // 289, 290 and 291 read ai[605], ai[606] and ai[607].
      a[0] = ai[605 + (number - 289)];
      break;
    default:
      break;
  }
  return INQ_ANSWERED;
}

}  // namespace

int FunTbl_Cust_SerialNumber_Get(uint8_t serial[10]) {
  // EEPROM item 3, ten bytes. A failed read leaves ten zero bytes and returns 0.
  if (Orvane_EEPROM_ID_Read_SR(3, 0, 10, serial) != 1) {
    memset(serial, 0, 10);
    printf("[%s] Read CUST_SERIAL_NUMBER Fail!!\n", "FunTbl_Cust_SerialNumber_Get");
    fflush(stdout);
    return 0;
  }
  return 1;
}

int FunTbl_Model_Index_Get(uint8_t *index) {
  // EEPROM item 4, one byte. A failed read gives index 0.
  if (Orvane_EEPROM_ID_Read_SR(4, 0, 1, index) != 1) {
    *index = 0;
    printf("[%s] Read Model_Index Fail!!\n", "FunTbl_Model_Index_Get");
    fflush(stdout);
    return 0;
  }
  return 1;
}

InquiryResult Inq_AnswerStores(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const uint16_t number = inquiry.func_id;
  uint8_t *a = reply->answer;
  // Ranges are tested before the switch, so 131..142, 268..270 and 271..291 never reach it.
  if (number >= 131 && number <= 142) {
    error_log_group(number, a);
    return INQ_ANSWERED;
  }
  if (number >= 268 && number <= 270) return image_quality(inquiry, reply);
  if (number >= 271 && number <= 291) return ai_inquiry(inquiry, reply);
  switch (number) {
    case 185:
    case 296:
      // A failed read reports six zero bytes but still counts as answered.
      if (Orvane_EEPROM_ID_Read_SR(kEepromItemMac, 0, kMacLength, a) != 1) {
        memset(a, 0, kMacLength);
      }
      return INQ_ANSWERED;
    case 188:
      a[0] = Get_Camera_UVC_IP_Select_Config();
      return INQ_ANSWERED;
    case 230:
      // The result is not checked; on failure the getter has already zeroed the ten bytes.
      FunTbl_Cust_SerialNumber_Get(a);
      return INQ_ANSWERED;
    case 231: {
      uint8_t index = 0;
      FunTbl_Model_Index_Get(&index);
      // One index byte as two nibbles: 0x1F gives 01 0F.
      Inq_PutNibbles(a, index, 2);
      return INQ_ANSWERED;
    }
    case 255:
      return statistics_inquiry(inquiry, reply);
    default:
      CAM_ERROR("inquiry %u has no answer of its own", static_cast<unsigned>(number));
      // Unknown numbers are still answered, with zeros, unlike inquiries whose link is not built.
      memset(a, 0, sizeof reply->answer);
      return INQ_ANSWERED;
  }
}
