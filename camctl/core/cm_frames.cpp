// The SPI frames of the camera-module link: checksums, the receive frame's exchanged halves and
// the calibration frames built from the EEPROM identity items.
#include <stdio.h>
#include <string.h>

#include "cm_link.h"
#include "cm_link_internal.h"

namespace {

// Bit t of a mask includes the item in frame type t. The full frame carries every group except the
// zoom-backlash flag item, which only the backlash frame sends.
constexpr uint8_t kTypesIris = 1u << CM_FRAME_CAL_ALL | 1u << CM_FRAME_CAL_IRIS;
constexpr uint8_t kTypesPi = 1u << CM_FRAME_CAL_ALL | 1u << CM_FRAME_CAL_PI;
constexpr uint8_t kTypesBacklash = 1u << CM_FRAME_CAL_ALL | 1u << CM_FRAME_CAL_BACKLASH;
constexpr uint8_t kTypesZoomBacklashFlag = 1u << CM_FRAME_CAL_BACKLASH;
// Marks items whose failure clears no group flag.
constexpr int kNoFlag = -1;

// One EEPROM item in the calibration payload.
struct CalItem {
  uint8_t item;
  uint8_t offset;
  uint8_t length;
  uint8_t types;    // bit t: the item is part of frame type t
  int16_t flag;     // group flag byte cleared when the item fails, or kNoFlag
  uint8_t errcode;  // recorded for a failure in the full frame (type 1); 0 = none
};

// In the order the camera reads them.
constexpr CalItem kCalItems[] = {
    {17, CM_CAL_IRIS_FLAG, 1, kTypesIris, CM_CAL_IRIS_FLAG, 8},
    {23, CM_CAL_IRIS_LIMIT_FLAG, 1, kTypesIris, CM_CAL_IRIS_LIMIT_FLAG, 10},
    {18, CM_CAL_IRIS_TABLE, 30, kTypesIris, CM_CAL_IRIS_FLAG, 9},
    {19, CM_CAL_IRIS_OPEN, 2, kTypesIris, CM_CAL_IRIS_LIMIT_FLAG, 13},
    {20, CM_CAL_IRIS_CLOSE, 2, kTypesIris, CM_CAL_IRIS_LIMIT_FLAG, 14},
    {21, CM_CAL_IRIS_HALL, 1, kTypesIris, CM_CAL_IRIS_LIMIT_FLAG, 11},
    {22, CM_CAL_IRIS_SHIFT, 2, kTypesIris, CM_CAL_IRIS_LIMIT_FLAG, 12},
    {5, CM_CAL_ZOOM_OFFSET, 1, kTypesPi, kNoFlag, 16},
    {6, CM_CAL_FOCUS_OFFSET, 1, kTypesPi, kNoFlag, 17},
    {7, CM_CAL_SCALING, 7, kTypesPi, kNoFlag, 18},
    {8, CM_CAL_PI_FLAG, 1, kTypesPi, kNoFlag, 15},
    {9, CM_CAL_SCALING_1M, 7, kTypesPi, CM_CAL_SCALING_1M_FLAG, 18},
    {10, CM_CAL_SCALING_1M_FLAG, 1, kTypesPi, kNoFlag, 15},
    {15, CM_CAL_SCALING_3M, 7, kTypesPi, CM_CAL_SCALING_3M_FLAG, 20},
    {16, CM_CAL_SCALING_3M_FLAG, 1, kTypesPi, kNoFlag, 19},
    {11, CM_CAL_FOCUS_BL_FLAG, 1, kTypesBacklash, kNoFlag, 21},
    {12, CM_CAL_FOCUS_BL, 1, kTypesBacklash, kNoFlag, 22},
    {13, CM_CAL_ZOOM_BL_FLAG, 1, kTypesZoomBacklashFlag, kNoFlag, 0},
    {14, CM_CAL_ZOOM_BL, 1, kTypesBacklash, kNoFlag, 22},
};

// Little-endian 16-bit read: {0x34, 0x12} gives 0x1234.
uint16_t Get16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PrintCalibration(uint8_t type, const uint8_t *f) {
  if (type == CM_FRAME_CAL_ALL || type == CM_FRAME_CAL_IRIS) {
    printf("IRIS_TABLE[%X]: ", f[CM_CAL_IRIS_FLAG]);
    // 15 entries of 16 bits print the whole 30-byte iris table item.
    for (int i = 0; i < 15; ++i) printf("%04X ", Get16(f + CM_CAL_IRIS_TABLE + 2 * i));
    printf("\n");
    printf("Iris_limit_flag %02X\n", f[CM_CAL_IRIS_LIMIT_FLAG]);
    printf("IRIS_OPEN_LIMIT %04X\n", Get16(f + CM_CAL_IRIS_OPEN));
    printf("IRIS_CLOSE_LIMIT %04X\n", Get16(f + CM_CAL_IRIS_CLOSE));
    printf("IRIS_HALL_BIAS %02X\n", f[CM_CAL_IRIS_HALL]);
    printf("IRIS_RANGE_SHIFT %04X\n", Get16(f + CM_CAL_IRIS_SHIFT));
  }
  if (type == CM_FRAME_CAL_ALL || type == CM_FRAME_CAL_PI) {
    printf("PI_FLAG %X\n", f[CM_CAL_PI_FLAG]);
    printf("ZOOM_OFFSET: %d\n", static_cast<int8_t>(f[CM_CAL_ZOOM_OFFSET]));
    printf("FOCUS_OFFSET: %d\n", static_cast<int8_t>(f[CM_CAL_FOCUS_OFFSET]));
    printf("SCALING_OFFSET: ");
    for (int i = 0; i < 7; ++i) printf("%d ", static_cast<int8_t>(f[CM_CAL_SCALING + i]));
    printf("\nSCALING_OFFSET_1M[%X]: ", f[CM_CAL_SCALING_1M_FLAG]);
    for (int i = 0; i < 7; ++i) printf("%d ", static_cast<int8_t>(f[CM_CAL_SCALING_1M + i]));
    printf("\nSCALING_OFFSET_3M[%X]: ", f[CM_CAL_SCALING_3M_FLAG]);
    for (int i = 0; i < 7; ++i) printf("%d ", static_cast<int8_t>(f[CM_CAL_SCALING_3M + i]));
    printf("\n");
  }
  if (type == CM_FRAME_CAL_ALL || type == CM_FRAME_CAL_BACKLASH) {
    printf("FOCUS_BACKLASH[%02X]: %d\n", f[CM_CAL_FOCUS_BL_FLAG], f[CM_CAL_FOCUS_BL]);
    printf("ZOOM_BACKLASH[%02X]: %d\n", f[CM_CAL_ZOOM_BL_FLAG], f[CM_CAL_ZOOM_BL]);
  }
  fflush(stdout);
}

}  // namespace

// Reads 32-bit word number word, little-endian, from byte 4·word.
uint32_t CmFrame_Word(const uint8_t *frame, uint32_t word) {
  const uint8_t *p = frame + 4 * word;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

static void PutWord(uint8_t *frame, uint32_t word, uint32_t value) {
  uint8_t *p = frame + 4 * word;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The checksum is the sum of words 0 to CM_FRAME_SUM_WORD−1, wrapping modulo 2^32, stored
// little-endian in the sum word.
void CmFrame_SetChecksum(uint8_t *frame) {
  uint32_t sum = 0;
  for (uint32_t w = 0; w < CM_FRAME_SUM_WORD; ++w) sum += CmFrame_Word(frame, w);
  PutWord(frame, CM_FRAME_SUM_WORD, sum);
}

bool CmFrame_Unpack(const uint8_t *raw, uint8_t *frame, uint32_t *computed, uint32_t *received) {
  for (uint32_t w = 0; w < CM_FRAME_WORDS; ++w) {
    const uint32_t v = CmFrame_Word(raw, w);
    // The receive side exchanges the 16-bit halves of each word: raw 0x11223344 becomes
    // 0x33441122.
    PutWord(frame, w, v >> 16 | v << 16);
  }
  uint32_t sum = 0;
  // Unlike CmFrame_SetChecksum, the received sum starts at CM_RX_SUM_FIRST_WORD. The out
  // parameters are optional and are filled even on a mismatch.
  for (uint32_t w = CM_RX_SUM_FIRST_WORD; w < CM_FRAME_SUM_WORD; ++w) sum += CmFrame_Word(frame, w);
  const uint32_t got = CmFrame_Word(frame, CM_FRAME_SUM_WORD);
  if (computed != nullptr) *computed = sum;
  if (received != nullptr) *received = got;
  return sum == got;
}

// Each item of the requested type is read into a 32-byte buffer, which fits the longest item (30
// bytes), and copied to its offset. A failed item stays zero, queues its group flag for clearing,
// and records its error code only in the full frame. The function always returns 1.
int CmFrame_BuildCalibration(uint8_t type, uint8_t *frame) {
  memset(frame, 0, CM_FRAME_SIZE);
  frame[0] = type;
  // Sized to the item count because each item adds at most one entry.
  int16_t clear_flags[sizeof kCalItems / sizeof kCalItems[0]];
  int n_clear = 0;
  for (const CalItem &c : kCalItems) {
    if ((c.types & (1u << type)) == 0) continue;
    uint8_t buffer[32] = {};
    if (CmLink_Hooks().eeprom_item_read(c.item, c.length, buffer) == 1) {
      memcpy(frame + c.offset, buffer, c.length);
      continue;
    }
    // The item's bytes stay 0; its group is marked invalid below.
    if (c.flag != kNoFlag) clear_flags[n_clear++] = c.flag;
    if (type == CM_FRAME_CAL_ALL && c.errcode != 0) CmLink_Hooks().error_add(c.errcode);
  }
  // Flags are cleared after the loop. A flag item read successfully before a later item of its
  // group fails, such as item 17 before item 18 or item 10 after item 9, still ends up 0.
  for (int i = 0; i < n_clear; ++i) frame[clear_flags[i]] = 0;
  PrintCalibration(type, frame);
  CmFrame_SetChecksum(frame);
  return 1;
}
