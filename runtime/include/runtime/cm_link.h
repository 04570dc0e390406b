// Byte layouts of the camera-module link: the 516-byte SPI frames exchanged with the module, the
// synchronisation trigger codes, and the image processor's zoom-control request (command 56).
// Little-endian; offsets are pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- SPI frames (129 little-endian 32-bit words) ------------------------------------------------
constexpr uint32_t CM_FRAME_SIZE = 516;
constexpr uint32_t CM_FRAME_WORDS = 129;
constexpr uint32_t CM_FRAME_SUM_WORD = 128;   // transmit: sum of words 0..127
constexpr uint32_t CM_RX_SUM_FIRST_WORD = 8;  // receive: sum of (exchanged) words 8..127
static_assert(CM_FRAME_WORDS * 4 == CM_FRAME_SIZE);

enum CmFrameType : uint8_t {
  CM_FRAME_3A = 0,
  CM_FRAME_CAL_ALL = 1,
  CM_FRAME_CAL_IRIS = 2,
  CM_FRAME_CAL_PI = 3,
  CM_FRAME_CAL_BACKLASH = 4,
};

// Transmit frame, 3A payload: camctl's share of the 3A statistics segment.
constexpr uint32_t CM_3A_SEGMENT_SIZE = 512;
constexpr uint32_t CM_TX_ZOOM_SPEED = 464;    // SystemInfoRecord 45
constexpr uint32_t CM_TX_FOCUS_REQ = 465;     // 46
constexpr uint32_t CM_TX_LENS_FLAGS = 466;    // 47, bit 7 = status request
constexpr uint32_t CM_TX_ZOOM_TARGET = 467;   // 48 (low byte), 49 at 468 ...
constexpr uint32_t CM_TX_FOCUS_TARGET = 469;  // 50..51 at 469..470
constexpr uint32_t CM_TX_MOTION = 471;        // bit 0 pan/tilt moving, bit 1 preset recall
constexpr uint32_t CM_TX_AI = 472;            // five 8-byte AI records
constexpr uint32_t CM_TX_AI_SIZE = 40;
static_assert(CM_TX_AI + CM_TX_AI_SIZE == 512);

// Transmit frame, calibration payload offsets.
constexpr uint32_t CM_CAL_IRIS_FLAG = 2;
constexpr uint32_t CM_CAL_IRIS_LIMIT_FLAG = 3;
constexpr uint32_t CM_CAL_IRIS_TABLE = 4;  // 30 bytes
constexpr uint32_t CM_CAL_IRIS_OPEN = 34;
constexpr uint32_t CM_CAL_IRIS_CLOSE = 36;
constexpr uint32_t CM_CAL_IRIS_HALL = 38;
constexpr uint32_t CM_CAL_IRIS_SHIFT = 39;
constexpr uint32_t CM_CAL_ZOOM_OFFSET = 41;
constexpr uint32_t CM_CAL_FOCUS_OFFSET = 42;
constexpr uint32_t CM_CAL_SCALING = 43;  // 7 bytes
constexpr uint32_t CM_CAL_PI_FLAG = 50;
constexpr uint32_t CM_CAL_SCALING_1M = 51;
constexpr uint32_t CM_CAL_SCALING_1M_FLAG = 58;
constexpr uint32_t CM_CAL_SCALING_3M = 59;
constexpr uint32_t CM_CAL_SCALING_3M_FLAG = 66;
constexpr uint32_t CM_CAL_FOCUS_BL_FLAG = 67;
constexpr uint32_t CM_CAL_FOCUS_BL = 68;
constexpr uint32_t CM_CAL_ZOOM_BL_FLAG = 69;
constexpr uint32_t CM_CAL_ZOOM_BL = 70;

// Receive frame (after the two 16-bit halves of every word are exchanged).
constexpr uint32_t CM_RX_ZOOM = 44;       // int16; 0x4000 and above: digital range
constexpr uint32_t CM_RX_FOCUS = 46;      // uint16
constexpr uint32_t CM_RX_AF_DATA = 48;    // 3 x uint32
constexpr uint32_t CM_RX_AF_WINDOW = 60;  // mode byte, 4 x uint16 at 61, 63, 65, 67
constexpr uint32_t CM_RX_AF_WINDOW_SIZE = 9;
constexpr uint32_t CM_RX_REQUEST = 69;  // kind byte + 16 data bytes
constexpr uint32_t CM_REQUEST_SIZE = 17;
constexpr uint32_t CM_RX_STATUS = 86;

constexpr uint8_t CM_STATUS_ZOOM_MOVING = 1u << 1;
constexpr uint8_t CM_STATUS_FOCUS_MOVING = 1u << 2;
constexpr uint8_t CM_STATUS_BUSY = 1u << 3;
constexpr uint8_t CM_STATUS_VALID = 1u << 4;
constexpr uint8_t CM_LENS_STATUS_REQUEST = 1u << 7;  // transmit byte 466

constexpr uint16_t CM_ZOOM_DIGITAL_BASE = 0x4000;
constexpr uint16_t CM_ZOOM_TELE_END = 0x7AC0;

// ---- Synchronisation triggers: 4 bytes, type 1 on the image-processor queue ---------------------
constexpr uint32_t CM_TRIGGER_3A = 0x55A5001;
constexpr uint32_t CM_TRIGGER_CAL_ALL = 0x55A5002;
constexpr uint32_t CM_TRIGGER_CAL_IRIS = 0x55A5003;
constexpr uint32_t CM_TRIGGER_CAL_PI = 0x55A5004;
constexpr uint32_t CM_TRIGGER_CAL_BACKLASH = 0x55A5005;
constexpr uint32_t CM_TRIGGER_ISP_IRIS = 0x55A5001 + 5;

// ---- Image-processor requests (72 bytes on 0x20230103) ------------------------------------------
constexpr uint32_t ISP_MSG_SIZE = 72;
constexpr uint16_t ISP_REQ_AF_DATA = 0;
constexpr uint16_t ISP_REQ_IRIS_CALIBRATION = 1;
constexpr uint16_t ISP_REQ_AF_WINDOW = 16;
constexpr uint16_t ISP_REQ_ZOOM_CONTROL = 56;

enum IspZoomMode : uint32_t {
  ISP_ZOOM_WIDE = 2,
  ISP_ZOOM_TELE = 3,
  ISP_ZOOM_TARGET = 4,
  ISP_ZOOM_RAW_SPEED = 6,
};
constexpr uint32_t ISP_ZOOM_SPEED_DEFAULT = 15;  // the stored zoom_speed
constexpr uint32_t ISP_ZOOM_WITH_FOCUS = 0x80;   // speed bit 7: focus field is a target too

// Zoom-control request (command 56).
struct __attribute__((packed)) IspZoomControlMsg {
  uint16_t code;  // 56
  uint8_t unused2;
  uint8_t version;  // 1: the 32-bit fields below
  uint8_t unused4[4];
  uint32_t target;  // zoom target position
  uint32_t speed;   // 0..7, 15 = default, | 0x80 with a focus target
  uint32_t focus;   // focus position to use with the move
  uint32_t mode;    // IspZoomMode
  uint8_t unused24[48];
};
static_assert(sizeof(IspZoomControlMsg) == ISP_MSG_SIZE);
static_assert(offsetof(IspZoomControlMsg, version) == 3);
static_assert(offsetof(IspZoomControlMsg, target) == 8);
static_assert(offsetof(IspZoomControlMsg, speed) == 12);
static_assert(offsetof(IspZoomControlMsg, focus) == 16);
static_assert(offsetof(IspZoomControlMsg, mode) == 20);
constexpr uint8_t ISP_ZOOM_CONTROL_VERSION = 1;

// Image-processor inquiry request: FuncId at 0, source and kind at 2..3, the 16 parameter bytes
// zero-extended into 32-bit words at 8..71.
constexpr uint32_t ISP_INQ_SOURCE = 2;
constexpr uint32_t ISP_INQ_KIND = 3;
constexpr uint32_t ISP_INQ_PARAMS = 8;

// FreeD tracking record (24 bytes, type 1 on 0x20231130).
constexpr uint32_t FREED_ZOOM = 12;
constexpr uint32_t FREED_FOCUS = 16;
constexpr uint32_t FREED_IRIS = 20;

// Menu requests (type 18 on the control queue, FuncCmdMsg layout): request classes.
constexpr uint16_t OSD_CLASS_MENU = 1;
constexpr uint16_t OSD_CLASS_AF_FRAME = 2;
