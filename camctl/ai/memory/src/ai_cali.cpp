// The tracking calibration in the identity store: item 34 (pan/tilt offsets of calibration
// sets 4 and 10) and item 35 (user offsets).
#include <stdio.h>
#include <string.h>

#include "ai/ai_process.h"
#include "board/eeprom.h"
#include "board/errcode.h"

namespace {

// Records the error code, then refreshes the system information's error codes; used for both
// calibration read failures.
void add_error(uint8_t code) {
  ErrorCode_Add(code);
  vUpdate_SystemInfo_ErrCode();
}

}  // namespace

// Mirror write, EEPROM commit, then read-back, in that order; the first step that does not return
// 1 ends the call with 0 and later steps are skipped.
int AiCali_SaveItem(int item, const void *data, uint32_t n) {
  if (Orvane_EEPROM_ID_Write_SR(item, 0, n, static_cast<const uint8_t *>(data)) != 1) return 0;
  if (Orvane_ID_Write_SR_to_EEPROM(item) != 1) return 0;
  return Orvane_ID_Read_EEPROM_to_SR(item) == 1 ? 1 : 0;
}

// The record is addressed as raw bytes: byte 0, bytes 1..8 and bytes 9..12, so it must be at least
// 13 bytes long.
void AI_Cali_Data_init(AiTrackCaliRecord *cali) {
  uint8_t *bytes = reinterpret_cast<uint8_t *>(cali);
  bytes[0] = 3;
  uint8_t pt[8];
  if (Orvane_EEPROM_ID_Read_SR(AI_EEPROM_ITEM_PT_CALI, 0, sizeof pt, pt) == 1) {
    memcpy(bytes + 1, pt, sizeof pt);
  } else {
    memset(bytes + 1, 0, sizeof pt);
    printf("AI PT offset calibration data fail\n");
    fflush(stdout);
    add_error(AI_ERRCODE_PT_CALI);
  }
  uint8_t user[4];
  if (Orvane_EEPROM_ID_Read_SR(AI_EEPROM_ITEM_USER_CALI, 0, sizeof user, user) == 1) {
    memcpy(bytes + 9, user, sizeof user);
  } else {
    memset(bytes + 9, 0, sizeof user);
    // Zeros are written back so the item exists at the next start; the result of this save is
    // ignored.
    AiCali_SaveItem(AI_EEPROM_ITEM_USER_CALI, bytes + 9, sizeof user);
    printf("AI user offset calibration data fail\n");
    fflush(stdout);
    add_error(AI_ERRCODE_USER_CALI);
  }
}
