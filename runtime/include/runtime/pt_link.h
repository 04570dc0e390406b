// The pan/tilt link between camctl and ptz_motiond (queue 0x20221114): the request is a
// FuncCmdMsg whose FuncId field carries a pan/tilt command code; acknowledgements (type 2) and
// inquiry answers (type 3) are FuncAckMsg records. An awaited request carries a non-zero tag in
// the 16-bit field at offset 10; ptz_motiond echoes it in answer bytes 4-5, so that every answer
// reaches the task that waits for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr size_t PT_REQ_TAG_OFFSET = offsetof(FuncCmdMsg, unused10);
constexpr size_t PT_ANSWER_TAG_OFFSET = offsetof(FuncAckMsg, socket);
static_assert(PT_REQ_TAG_OFFSET == 10);
static_assert(PT_ANSWER_TAG_OFFSET == 4);

constexpr uint16_t PT_ACK_ID = 130;  // bytes 2-3 of every acknowledgement

// Pan/tilt command codes.
enum PtCode : uint16_t {
  PT_CODE_POWER_ON = 3,
  PT_CODE_POWER_STANDBY = 4,
  PT_CODE_ROTATION = 83,
  PT_CODE_TILT_UP = 118,
  PT_CODE_TILT_DOWN = 119,
  PT_CODE_PAN_LEFT = 120,
  PT_CODE_PAN_RIGHT = 121,
  PT_CODE_UP_LEFT = 122,
  PT_CODE_UP_RIGHT = 123,
  PT_CODE_DOWN_LEFT = 124,
  PT_CODE_DOWN_RIGHT = 125,
  PT_CODE_STOP = 126,
  PT_CODE_ABSOLUTE = 127,
  PT_CODE_RELATIVE = 128,
  PT_CODE_HOME = 129,
  PT_CODE_RESET = 130,
  PT_CODE_LIMIT_SET = 131,
  PT_CODE_LIMIT_CLEAR = 132,
  PT_CODE_ABS_NOWAIT = 133,
  PT_CODE_PAN_FLIP = 134,
  PT_CODE_TILT_FLIP = 135,
  PT_CODE_DIRECT_PPS = 192,
  PT_CODE_BEVEL_PPS = 193,
  PT_CODE_PAN_SPDTAB_UPDATE = 195,
  PT_CODE_TILT_SPDTAB_UPDATE = 196,
  PT_CODE_SPDTAB_LOAD_DEFAULT = 197,
  PT_CODE_SPDTAB_SIZE = 198,
  PT_CODE_SPDTAB_SAVE = 199,
  PT_CODE_OSD_LIMIT_OFF = 201,
  PT_CODE_OSD_LIMIT_SET = 202,
  PT_CODE_PAN_POS_RAW = 204,
  PT_CODE_TILT_POS_RAW = 205,
  PT_CODE_PRESET_ZOOM_TIME = 209,
  PT_CODE_PRIVACY = 338,
  PT_CODE_CURRENT = 342,
  PT_CODE_ABS_PPS = 370,
  PT_CODE_ABS_ACCDEC = 371,
  PT_CODE_ABS_POS = 372,
};

// Inquiries ptz_motiond answers.
constexpr uint16_t PT_INQ_POSITION = 64;
constexpr uint16_t PT_INQ_PAN_RAW = 65;
constexpr uint16_t PT_INQ_TILT_RAW = 66;
constexpr uint16_t PT_INQ_PAN_SPDTAB = 110;
constexpr uint16_t PT_INQ_TILT_SPDTAB = 111;
constexpr uint16_t PT_INQ_SPDTAB_SIZE = 112;
constexpr uint16_t PT_INQ_CURRENT = 257;

inline uint16_t PtTagOf(const FuncCmdMsg &m) {
  return m.unused10;
}
inline uint16_t PtTagOf(const FuncAckMsg &a) {
  return static_cast<uint16_t>(a.socket | (a.unused5[0] << 8));
}
inline void PtSetTag(FuncAckMsg *a, uint16_t tag) {
  a->socket = static_cast<uint8_t>(tag);
  a->unused5[0] = static_cast<uint8_t>(tag >> 8);
}
