// The records camctl shares with the AI tracking process: the AI last memory (the tracking
// settings, also the image of the settings files "AI_LastMem.bin"), the AI information (results
// of the AI process and what camctl publishes for it), the track setting of the active mode, the
// tracking calibration, the five box records of the AI process, and the AI command message.
// Byte layouts: little-endian, packed, every offset pinned below. On/off bytes: 2 = on, 3 = off.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A box in the 1280 x 720 picture frame of the AI process.
struct __attribute__((packed)) AiBox {
  uint16_t x1;
  uint16_t y1;
  uint16_t x2;
  uint16_t y2;
};
static_assert(sizeof(AiBox) == 8);

// A position in AI units: pan = motor steps / 10, tilt = motor steps / 5 (both truncated toward
// zero), zoom = lens zoom position limited to 16384.
struct __attribute__((packed)) AiPtz {
  int16_t pan;
  int16_t tilt;
  uint16_t zoom;
};
static_assert(sizeof(AiPtz) == 6);
static_assert(offsetof(AiPtz, tilt) == 2);
static_assert(offsetof(AiPtz, zoom) == 4);

constexpr uint16_t AI_PICTURE_W = 1280;
constexpr uint16_t AI_PICTURE_H = 720;
constexpr int AI_MODE_COUNT = 6;
constexpr int AI_BLOCK_AREAS = 8;

// Tracking modes (the index of every per-mode array).
enum AiMode : uint8_t {
  AI_MODE_EVERYWHERE = 0,
  AI_MODE_STAGE = 1,
  AI_MODE_PARTITION_TRACKING = 2,
  AI_MODE_AUTO_FRAMING = 3,
  AI_MODE_PARTITION_FRAMING = 4,
  AI_MODE_CENTERSTAGE = 5,
};
constexpr uint8_t AI_TYPE_TRACKING = 10;
constexpr uint8_t AI_TYPE_FRAMING = 11;
constexpr uint8_t AI_ON = 2;
constexpr uint8_t AI_OFF = 3;

// ---- AI last memory: segment 0x20240626, 768 bytes ---------------------------------------------

constexpr uint32_t AI_LAST_MEM_SIZE = 768;

struct __attribute__((packed)) AiLastMemRecord {
  uint16_t target_id;                 // 0 0xFFFF = none
  uint8_t trigger_zone_en[6];         // 2
  uint8_t sensitivity[6];             // 8
  uint8_t lost_time[6];               // 14
  uint8_t lost_action[6];             // 20 0: preset 109, 2: preset 110, 3: lost_ptz
  uint8_t speed[6];                   // 26
  uint8_t track_body[6];              // 32
  uint8_t body_in_frame[6];           // 38
  uint8_t last_tracking_mode;         // 44
  uint8_t last_framing_mode;          // 45
  uint8_t tracking_type;              // 46 10 tracking, 11 framing
  uint8_t gesture;                    // 47
  uint8_t track_mode;                 // 48 active mode
  uint8_t tracking_on;                // 49
  AiBox trigger_zone[6];              // 50
  AiBox block_areas[6][8];            // 98
  AiPtz lost_ptz[5];                  // 482 modes 0..4
  AiBox zone_everywhere;              // 512
  AiBox zone_stage;                   // 520
  AiBox zones_partition_tracking[4];  // 528
  AiBox zones_partition_framing[4];   // 560
  AiPtz centerstage_ptz;              // 592
  uint8_t centerstage_on;             // 598
  uint8_t framing_size_auto;          // 599
  uint8_t framing_size_partition;     // 600
  uint8_t monitor_view;               // 601
  uint8_t track_view;                 // 602
  uint8_t lens_vertical_pos;          // 603
  uint8_t track_led;                  // 604
  uint8_t multi_target_framing;       // 605
  uint8_t partition_everywhere;       // 606
  uint8_t tracking_distance;          // 607
  uint8_t reserved608[157];           // 608 zero on every save
  uint8_t marker765;                  // 765 'c'
  uint8_t marker766;                  // 766 2
  uint8_t checksum;                   // 767 inverted byte sum of 0..766
};
static_assert(sizeof(AiLastMemRecord) == AI_LAST_MEM_SIZE);
#define AI_LM_AT(field, off) static_assert(offsetof(AiLastMemRecord, field) == (off), #field)
AI_LM_AT(trigger_zone_en, 2);
AI_LM_AT(sensitivity, 8);
AI_LM_AT(lost_time, 14);
AI_LM_AT(lost_action, 20);
AI_LM_AT(speed, 26);
AI_LM_AT(track_body, 32);
AI_LM_AT(body_in_frame, 38);
AI_LM_AT(last_tracking_mode, 44);
AI_LM_AT(last_framing_mode, 45);
AI_LM_AT(tracking_type, 46);
AI_LM_AT(gesture, 47);
AI_LM_AT(track_mode, 48);
AI_LM_AT(tracking_on, 49);
AI_LM_AT(trigger_zone, 50);
AI_LM_AT(block_areas, 98);
AI_LM_AT(lost_ptz, 482);
AI_LM_AT(zone_everywhere, 512);
AI_LM_AT(zone_stage, 520);
AI_LM_AT(zones_partition_tracking, 528);
AI_LM_AT(zones_partition_framing, 560);
AI_LM_AT(centerstage_ptz, 592);
AI_LM_AT(centerstage_on, 598);
AI_LM_AT(framing_size_auto, 599);
AI_LM_AT(framing_size_partition, 600);
AI_LM_AT(monitor_view, 601);
AI_LM_AT(track_view, 602);
AI_LM_AT(lens_vertical_pos, 603);
AI_LM_AT(track_led, 604);
AI_LM_AT(multi_target_framing, 605);
AI_LM_AT(partition_everywhere, 606);
AI_LM_AT(tracking_distance, 607);
AI_LM_AT(reserved608, 608);
AI_LM_AT(marker765, 765);
AI_LM_AT(marker766, 766);
AI_LM_AT(checksum, 767);
#undef AI_LM_AT

// ---- AI information: segment 0x20240625, 2815 bytes --------------------------------------------

constexpr uint32_t AI_INFO_SIZE = 2815;
constexpr uint32_t AI_INFO_RESULTS_END = 2563;  // bytes 0..2562 belong to the AI process
constexpr uint32_t AI_INFO_TARGET_STRIDE = 20;
constexpr uint32_t AI_INFO_TARGET_FIRST = 5;  // target i: x, y, w, h (int16) at 5 + 20 i
constexpr uint32_t AI_INFO_MAX_TARGETS = 128;

struct __attribute__((packed)) AiInfoRecord {
  uint8_t camera_state;                // 0 1 ready / powered, 0 off
  uint8_t target_count;                // 1
  uint8_t target_index;                // 2
  uint8_t results[2560];               // 3..2562 (targets at 5 + 20 i)
  uint8_t tracking_active;             // 2563
  uint8_t framing_active;              // 2564
  uint8_t set3[3];                     // 2565 always 3
  uint8_t reserved2568[16];            // 2568
  uint8_t active_mode;                 // 2584
  int16_t user_pan_offset;             // 2585
  int16_t user_tilt_offset;            // 2587
  AiBox trigger_zone;                  // 2589
  AiBox block_areas[8];                // 2597
  AiBox zone_everywhere;               // 2661
  AiBox zone_stage;                    // 2669
  AiBox zones_partition_tracking[4];   // 2677
  AiBox zones_partition_framing[4];    // 2709
  AiBox preview_zone;                  // 2741
  AiPtz preset_partition_tracking[4];  // 2749 presets 101..104
  AiPtz preset_partition_framing[4];   // 2773 presets 105..108
  AiPtz preset_stage;                  // 2797 preset 111
  AiPtz preset_lost;                   // 2803 preset 109
  AiPtz preset_start;                  // 2809 preset 110
};
static_assert(sizeof(AiInfoRecord) == AI_INFO_SIZE);
#define AI_INFO_AT(field, off) static_assert(offsetof(AiInfoRecord, field) == (off), #field)
AI_INFO_AT(target_count, 1);
AI_INFO_AT(target_index, 2);
AI_INFO_AT(results, 3);
AI_INFO_AT(tracking_active, 2563);
AI_INFO_AT(framing_active, 2564);
AI_INFO_AT(set3, 2565);
AI_INFO_AT(active_mode, 2584);
AI_INFO_AT(user_pan_offset, 2585);
AI_INFO_AT(user_tilt_offset, 2587);
AI_INFO_AT(trigger_zone, 2589);
AI_INFO_AT(block_areas, 2597);
AI_INFO_AT(zone_everywhere, 2661);
AI_INFO_AT(zone_stage, 2669);
AI_INFO_AT(zones_partition_tracking, 2677);
AI_INFO_AT(zones_partition_framing, 2709);
AI_INFO_AT(preview_zone, 2741);
AI_INFO_AT(preset_partition_tracking, 2749);
AI_INFO_AT(preset_partition_framing, 2773);
AI_INFO_AT(preset_stage, 2797);
AI_INFO_AT(preset_lost, 2803);
AI_INFO_AT(preset_start, 2809);
#undef AI_INFO_AT

// ---- Track setting: segment 0x20240705, 169 bytes -----------------------------------------------

constexpr uint32_t AI_TRACK_SET_SIZE = 169;

struct __attribute__((packed)) AiTrackSetRecord {
  uint8_t mode;                  // 0 (3 under the multi-target override)
  uint8_t tracking_on;           // 1
  uint16_t target_id;            // 2
  uint16_t target_box[4];        // 4 selected target X1, Y1, X2, Y2 (written by the toggle)
  uint8_t trigger_zone_en;       // 12
  uint8_t sensitivity;           // 13
  uint8_t lost_time;             // 14
  uint8_t lost_action;           // 15
  uint8_t speed;                 // 16
  uint8_t track_body;            // 17
  uint8_t body_in_frame;         // 18
  uint8_t gesture;               // 19
  uint8_t reserved20[7];         // 20
  uint8_t pict_mirror;           // 27
  uint8_t pict_flip;             // 28
  uint8_t monitor_view;          // 29
  uint8_t track_view;            // 30
  uint8_t lens_vertical_pos;     // 31
  AiPtz lost_ptz;                // 32
  AiBox trigger_zone;            // 38
  AiBox block_areas[8];          // 46
  uint8_t partition_everywhere;  // 110
  uint8_t mode_data[58];         // 111..168, by mode (AI_TS_* offsets)
};
static_assert(sizeof(AiTrackSetRecord) == AI_TRACK_SET_SIZE);
#define AI_TS_AT(field, off) static_assert(offsetof(AiTrackSetRecord, field) == (off), #field)
AI_TS_AT(tracking_on, 1);
AI_TS_AT(target_id, 2);
AI_TS_AT(target_box, 4);
AI_TS_AT(trigger_zone_en, 12);
AI_TS_AT(speed, 16);
AI_TS_AT(body_in_frame, 18);
AI_TS_AT(gesture, 19);
AI_TS_AT(pict_mirror, 27);
AI_TS_AT(pict_flip, 28);
AI_TS_AT(monitor_view, 29);
AI_TS_AT(lens_vertical_pos, 31);
AI_TS_AT(lost_ptz, 32);
AI_TS_AT(trigger_zone, 38);
AI_TS_AT(block_areas, 46);
AI_TS_AT(partition_everywhere, 110);
AI_TS_AT(mode_data, 111);
#undef AI_TS_AT

// Mode data: offsets inside the whole track-setting record.
constexpr uint32_t AI_TS_ZONE = 111;            // AiBox (modes 0, 1, 3), 4 x AiBox (modes 2, 4)
constexpr uint32_t AI_TS_STAGE_PTZ = 119;       // mode 1: preset 111's AiPtz
constexpr uint32_t AI_TS_FRAMING_SIZE = 119;    // mode 3 (and the multi-target override)
constexpr uint32_t AI_TS_ZONE_PTZ = 143;        // modes 2, 4: 4 x AiPtz
constexpr uint32_t AI_TS_PARTITION_SIZE = 167;  // mode 4
constexpr uint32_t AI_TS_CS_PTZ = 111;          // mode 5: centerstage_ptz
constexpr uint32_t AI_TS_CS_BOX = 117;          // mode 5: the box the position shows
constexpr uint32_t AI_TS_CS_ON = 125;           // mode 5: centerstage_on

// ---- Tracking calibration: segment 0x20240708, 13 bytes -----------------------------------------

constexpr uint32_t AI_TRACK_CALI_SIZE = 13;

struct __attribute__((packed)) AiTrackCaliRecord {
  uint8_t state;       // 0 3 at start-up, 2 while the calibration view runs
  int16_t set4_pan;    // 1 pan/tilt offset calibration (identity item 34, bytes 1..8)
  int16_t set10_pan;   // 3
  int16_t set4_tilt;   // 5
  int16_t set10_tilt;  // 7
  int16_t user_pan;    // 9 user offset calibration (identity item 35)
  int16_t user_tilt;   // 11
};
static_assert(sizeof(AiTrackCaliRecord) == AI_TRACK_CALI_SIZE);
static_assert(offsetof(AiTrackCaliRecord, set4_pan) == 1);
static_assert(offsetof(AiTrackCaliRecord, set10_pan) == 3);
static_assert(offsetof(AiTrackCaliRecord, set4_tilt) == 5);
static_assert(offsetof(AiTrackCaliRecord, set10_tilt) == 7);
static_assert(offsetof(AiTrackCaliRecord, user_pan) == 9);
static_assert(offsetof(AiTrackCaliRecord, user_tilt) == 11);

// ---- Box records of the AI process: segment 0x20240229, 5 x 8 bytes ---------------------------

struct __attribute__((packed)) AiBoxRecord {
  AiBox box;  // filled by the AI process, forwarded by camctl to the lens controller
};
static_assert(sizeof(AiBoxRecord) == 8);
constexpr int AI_BOX_RECORD_COUNT = 5;
constexpr uint32_t AI_BOX_RECORDS_SIZE = 40;

// ---- AI command: queue 0x20240710, type 1, 72-byte payload
// ---------------------------------------

constexpr int AI_CMD_MAX_VALUES = 16;

struct __attribute__((packed)) AiCmdMsg {
  uint16_t command;                    // 0
  uint8_t one;                         // 2 always 1
  uint8_t two;                         // 3 2 from camctl (0 from the maintenance code)
  uint16_t count;                      // 4 number of values
  uint8_t zero6[2];                    // 6
  uint32_t values[AI_CMD_MAX_VALUES];  // 8
};
static_assert(sizeof(AiCmdMsg) == 72);
static_assert(offsetof(AiCmdMsg, one) == 2);
static_assert(offsetof(AiCmdMsg, two) == 3);
static_assert(offsetof(AiCmdMsg, count) == 4);
static_assert(offsetof(AiCmdMsg, values) == 8);

// AI commands sent by camctl.
enum AiCommand : uint16_t {
  AI_CMD_TARGET_TOGGLE = 0,
  AI_CMD_TRACKING = 3,     // value: 2 on, 3 off
  AI_CMD_CENTERSTAGE = 5,  // value 2
  AI_CMD_GESTURE = 6,      // value: the gesture setting
  AI_CMD_TRACK_BODY = 7,
  AI_CMD_BODY_IN_FRAME = 8,
  AI_CMD_VIEW_REFRESH = 9,
  AI_CMD_USER_OFFSET = 10,
};
