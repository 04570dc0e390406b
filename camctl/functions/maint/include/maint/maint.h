// Service and factory commands of the camera: camera-module firmware download and boot-loader
// restart, USB download mode, telnet and console switches, the serial register, pan/tilt motor
// currents, and the white-balance calibration data service.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// ---- Command handlers ----
void vFunTb_FwUpgradeEnter(CmdSlot *slot);     // 225
void vFunTb_CM_Download(CmdSlot *slot);        // 234
void vFunTb_DebugCmd(CmdSlot *slot);           // 233
void FUNC_USB_DownloadMode(CmdSlot *slot);     // 422
void Register_Setting_Command(CmdSlot *slot);  // 219
void CAM_Debug_Command(CmdSlot *slot);         // 76
void vPT_debug_cmd(CmdSlot *slot);             // 357

// Link code of the camera-module debug command on the bridge.
constexpr uint16_t CM_LINK_DEBUG_CMD = 32;

// ---- Support functions ----
constexpr uint32_t SYSTEM_CMD_BUDGET_MS = 5000;
// Runs a fixed command line (no shell) with the 5 s bound, output discarded. 0, or -1 when it
// could not be started.
int system_cmd(const char *const argv[]);
// 1 when "/orvs/usb/uvc_en_flag" exists, else 0.
int Get_UVC_Status();
// 1 when "/sys/kernel/usb_status/connected" starts with '1', 0 for another character, -1 when
// it cannot be read.
int Get_USB_Status();

// ---- Pan/tilt motor currents (pan hold, pan run, tilt hold, tilt run) ----
constexpr int PT_CURRENT_COUNT = 4;
constexpr int PT_CURRENT_ITEM = 37;  // EEPROM identity item
constexpr uint8_t PT_CURRENT_DEFAULTS[PT_CURRENT_COUNT] = {4, 7, 6, 9};
constexpr uint8_t PT_CURRENT_MAX = 31;
// Loads the four values from item 37 with the pan/tilt process's rules (start-up).
void PT_Current_Load();
void PT_Current_Get(uint8_t values[PT_CURRENT_COUNT]);
// Sets value index 0..3 (capped at 31); other indexes change nothing.
void PT_Current_Set(int index, uint8_t value);
// Stores the four values in item 37, mirror then chip. 1 on success; on failure the mirror is
// reloaded from the chip and 0 is returned.
int PT_Current_Commit();
// The camctl side of the pan/tilt debug command (parameter bytes 14..15 = 0: index at 16..17,
// value at 18..19): index 0..3 sets that value, index 4 stores the four in item 37. Every case
// but index 4 is then to be forwarded to the pan/tilt process.
enum PtCurrentAction : uint8_t { PT_CURRENT_FORWARD, PT_CURRENT_STORED, PT_CURRENT_NOT_STORED };
PtCurrentAction PT_Current_DebugCommand(const CmdSlot *slot);

// ---- White-balance calibration data service (inquiry 157) ----
// Fills reply bytes 8..24 with the answer (byte 8 = 13, the VISCA message from byte 9).
void WB_Calibration_Inquiry(const FuncCmdMsg *inquiry, FuncAckMsg *reply);
// The TFTP server the calibration files are uploaded to (0.0.0.0 until set).
void WB_Calibration_SetTftpServer(const uint8_t address[4]);
void WB_Calibration_GetTftpServer(uint8_t address[4]);
constexpr uint32_t WB_TFTP_BUDGET_MS = 10000;

// Tests: a prefix put before every fixed file path ("" or nullptr = the camera's).
void Maint_SetRootForTest(const char *root);
