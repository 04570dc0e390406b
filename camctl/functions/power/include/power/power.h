// Power (standby and power-on), the privacy monitor that parks the head while nobody watches,
// and the two settings that go with them (initial position at power-on, privacy mode).
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr const char *POWER_MODE_FILE = "/var/www/powerModeInq";
constexpr uint16_t ISP_REQ_POWER = 54;
constexpr uint16_t ISP_REQ_IMAGE_APPLY = 3;
constexpr uint8_t OSD_ARG_POWER_ON = 3;
constexpr uint8_t OSD_ARG_STANDBY = 4;
constexpr uint16_t PT_CODE_POWER_ON = 3;
constexpr uint16_t PT_CODE_STANDBY = 4;
constexpr uint16_t PT_CODE_PRIVACY = 338;
constexpr uint8_t PT_PRIVACY_PARK = 2;
constexpr uint8_t PT_PRIVACY_RETURN = 3;
constexpr uint16_t LENS_CMD_POWER_ON = 3;
constexpr uint16_t LENS_CMD_STANDBY = 4;
constexpr uint16_t LENS_CMD_ZOOM_ABS_MEMORY = 14;
constexpr uint16_t LENS_CMD_ZOOM_FOCUS_ABS = 16;
constexpr uint16_t LENS_CMD_FOCUS_MODE_SET = 23;
constexpr uint16_t DZOOM_OPTICAL_MAX = 16384;
constexpr uint8_t STREAMS_START_ALL = 2;
constexpr uint8_t STREAMS_STOP_ALL = 3;

// Everything the power and privacy sequences do outside this library. Tests replace entries;
// an empty entry keeps the camera's own.
struct PowerOps {
  void (*ai_camera_state)(uint8_t state);  // byte 0 of the AI information
  void (*menu_off)(CmdSlot *slot);         // close the on-screen menu
  void (*not_record)(uint8_t apply);       // Last_Mem_Not_Record
  void (*sleep_ms)(uint32_t ms);
  void (*chip_reset)(int on);  // video output chip reset line
  void (*chip_mode)(int mode);
  int (*osd_cmd)(CmdSlot *slot, uint8_t argument);
  int (*pt_cmd)(CmdSlot *slot, uint16_t code);
  int (*lens_cmd)(CmdSlot *slot, uint16_t code);
  void (*streams)(uint8_t what);  // start (2) or stop (3) every streaming program
  int (*isp_no_ack)(void *request, uint16_t code);
  int (*isp_with_ack)(void *answer, void *request, uint16_t code);
  // Preset 0 and image preset 0 into the last memory; 1 when loaded.
  int (*load_preset0)();
  void (*tracking)(uint8_t value);  // vAICfg_Set_TrackingOnOff
  uint8_t (*tracking_on)();         // AI tracking_on setting (2 = on)
  int (*ip_stream_running)();       // an IP stream is sent (carrier up, byte 53 bit 0 or 1)
  const char *mode_file;            // the power-state file (POWER_MODE_FILE)
};
void Power_SetOps(const PowerOps *ops);

// The frame period of a video format in ms (the wait before the output chip is reset).
uint32_t Power_FramePeriodMs(uint8_t video_format);
// Output chip mode of a video format: 1 for 10..15 and 23, else 0.
int Power_ChipMode(uint8_t video_format);

// The two sequences (run by vFunTb_PowerOnOff after acceptance).
void Power_Standby(CmdSlot *slot);
void Power_On(CmdSlot *slot);

// ---- Privacy monitor -----------------------------------------------------------------------

constexpr uint8_t PRIVACY_PARK_TICKS = 60;  // 100 ms ticks without a viewer before parking

struct PrivacyState {
  uint8_t count = 0;     // u8Monitor_Count
  uint8_t pre_rtsp = 0;  // PreRTSP_Status
  uint8_t pre_uvc = 0;   // PreUVC_Status
};
struct PrivacyInputs {
  bool resetting;   // a factory reset runs
  bool enabled;     // privacy_mode 2 and powered on
  bool ip_stream;   // s
  bool uvc_stream;  // u
  bool parked;      // bit 3 of byte 40
};
enum class PrivacyAction { kNone, kEnter, kLeave };
// One tick of the monitor: updates the state, tells what to do.
PrivacyAction Privacy_Tick(PrivacyState *state, const PrivacyInputs &in);

// Parking and return (internal slot), each setting or clearing bit 3 of byte 40.
void Privacy_Enter();
void Privacy_Leave();
// The polling task's call: reads the inputs, and starts entering or leaving on a thread of its
// own (one at a time), so a long pan/tilt or lens wait never stalls the polling task.
void PrivacyModeHandler();
// Tests: true while an enter or leave runs.
bool Privacy_Busy();
void Privacy_ResetForTest();

// ---- Settings re-application and factory reset ---------------------------------------------

// Mode 0 at start-up (after the camera initialisation), mode 1 after a factory reset without
// reboot; every handler it calls gets the caller's slot with its parameters written into it.
void Apply_LastMemory(CmdSlot *slot, uint8_t mode);
// Lens command 296 with the optical zoom limit of SystemInfoRecord byte 25 as two nibbles.
void CAM_Optical_Zoom_Set(CmdSlot *slot);

constexpr const char *IMAGE_MODE_DIR = "/setting_A/ImageMode";
constexpr uint16_t ISP_REQ_FACTORY_RESET = 52;
constexpr uint32_t FACTORY_RESET_SAVE_PAUSE_MS = 500;
constexpr uint32_t FACTORY_RESET_SYNC_PAUSE_MS = 150;
// Empties dir (entries removed, symbolic links themselves, never what they point to) and
// re-creates it. 0 on success.
int FactoryReset_ClearDir(const char *dir);
// Tests: the image-mode directory (nullptr: IMAGE_MODE_DIR) and the reboot (nullptr: the
// reboot handler, which returns only when the restart never came).
void FactoryReset_SetForTest(const char *image_mode_dir, void (*reboot)(CmdSlot *slot));

// Start-up: with initial_position 1, preset 0 and image preset 0 into the last memory.
void Power_InitialPositionAtStartup();
