// The live state of the whole camera: shared-memory segment 0x12141678, 208 bytes.
// Written by several processes without a cross-process lock; single bytes only, except
// where noted.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t ERRCODE_COUNT = 60;

struct __attribute__((packed)) SystemInfoRecord {
  uint8_t power;              // 0  1 = on, 0 = standby
  uint8_t system_ready;       // 1
  uint8_t outside_ready;      // 2  readiness flag set outside
  uint8_t board_io_ready;     // 3
  uint8_t operating;          // 4
  uint8_t module_busy;        // 5
  uint8_t iris_calibration;   // 6
  uint8_t visca_address;      // 7
  uint8_t factory_reset;      // 8
  uint8_t upgrade_state;      // 9
  uint8_t upgrade_progress;   // 10
  uint8_t menu_state;         // 11 2 = menu open, 3 = just closed
  char model_name[12];        // 12
  uint8_t resolution_limit;   // 24 255 = none
  uint8_t optical_zoom_limit; // 25
  uint8_t run_in_mode;        // 26
  uint8_t unused27;
  uint32_t run_in_cycles;     // 28 0xFFFFFFFF = endless
  uint8_t preset_recall;      // 32
  uint8_t unused33[2];
  uint8_t video_format_changed; // 35
  uint8_t frame_toggle;       // 36
  uint8_t unused37;
  uint8_t freed_output;       // 38 2 = on, 3 = off
  uint8_t unused39;
  uint8_t pt_bits;            // 40 see SYSINFO_PT_*
  uint8_t unused41;
  uint8_t wb_cal_flags;       // 42
  uint8_t wb_cal_high;        // 43
  uint8_t wb_cal_low;         // 44
  uint8_t zoom_req_speed;     // 45 255 = no request
  uint8_t focus_req;          // 46 255 = stop
  uint8_t lens_flags;         // 47 bit 7: status request
  uint16_t zoom_req_target;   // 48
  uint16_t focus_req_target;  // 50
  uint8_t cm_status;          // 52
  uint8_t stream_state;       // 53
  uint16_t dzoom_base;        // 54
  uint8_t unused56;
  uint8_t dzoom_mode;         // 57
  uint16_t dzoom_position;    // 58
  uint8_t unused60[2];
  uint8_t dzoom_pending;      // 62
  uint8_t unused63;
  char product_code[8];       // 64 "ZRQ552"
  char cm_version[8];         // 72 "KTB" + 4 bytes
  char ir_version[8];         // 80 "KTW", IR controller version in 83..85
  uint8_t err_lifetime[ERRCODE_COUNT];  // 88
  uint8_t err_session[ERRCODE_COUNT];   // 148
};
static_assert(sizeof(SystemInfoRecord) == 208);
static_assert(offsetof(SystemInfoRecord, model_name) == 12);
static_assert(offsetof(SystemInfoRecord, resolution_limit) == 24);
static_assert(offsetof(SystemInfoRecord, run_in_cycles) == 28);
static_assert(offsetof(SystemInfoRecord, preset_recall) == 32);
static_assert(offsetof(SystemInfoRecord, video_format_changed) == 35);
static_assert(offsetof(SystemInfoRecord, freed_output) == 38);
static_assert(offsetof(SystemInfoRecord, pt_bits) == 40);
static_assert(offsetof(SystemInfoRecord, wb_cal_flags) == 42);
static_assert(offsetof(SystemInfoRecord, zoom_req_speed) == 45);
static_assert(offsetof(SystemInfoRecord, zoom_req_target) == 48);
static_assert(offsetof(SystemInfoRecord, focus_req_target) == 50);
static_assert(offsetof(SystemInfoRecord, cm_status) == 52);
static_assert(offsetof(SystemInfoRecord, dzoom_base) == 54);
static_assert(offsetof(SystemInfoRecord, dzoom_mode) == 57);
static_assert(offsetof(SystemInfoRecord, dzoom_position) == 58);
static_assert(offsetof(SystemInfoRecord, dzoom_pending) == 62);
static_assert(offsetof(SystemInfoRecord, product_code) == 64);
static_assert(offsetof(SystemInfoRecord, cm_version) == 72);
static_assert(offsetof(SystemInfoRecord, ir_version) == 80);
static_assert(offsetof(SystemInfoRecord, err_lifetime) == 88);
static_assert(offsetof(SystemInfoRecord, err_session) == 148);

// Bits of pt_bits (byte 40).
constexpr uint8_t SYSINFO_PT_READY = 0x01;
constexpr uint8_t SYSINFO_PT_STOP_REQ = 0x02;
constexpr uint8_t SYSINFO_PT_MOVING = 0x04;
constexpr uint8_t SYSINFO_PT_PRIVACY = 0x08;

// The attached record of this process, or nullptr before the segment is attached.
SystemInfoRecord *SysInfo();
// Creates (or opens) and attaches the segment; camctl zeroes it after attaching.
int SysInfo_Attach();
