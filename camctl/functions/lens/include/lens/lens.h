// Zoom and focus: the lens handlers' shared pieces, the PTZ-assist monitor of the polling task
// and the values other areas read (optical zoom limit).
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint16_t LENS_ZOOM_OPTICAL_END = 0x4000;
constexpr uint16_t LENS_ZOOM_TELE_END = 0x7AC0;
constexpr uint32_t LENS_PROMPT_HOLD_MS = 200;

// Lens command codes sent through the camera-module bridge.
enum LensCommand : uint16_t {
  LENS_CMD_INITIALIZE = 6,
  LENS_CMD_ZOOM_STEP = 10,
  LENS_CMD_FOCUS_STEP = 19,
  LENS_CMD_FOCUS_ABS = 21,
  LENS_CMD_FOCUS_MODE = 23,
  LENS_CMD_CURVE = 26,
  LENS_CMD_ONE_PUSH = 29,
  LENS_CMD_PI_CALIBRATION = 30,
  LENS_CMD_AF_SENSITIVITY = 161,
  LENS_CMD_AF_FRAME = 162,
  LENS_CMD_OPTICAL_ZOOM = 296,
  LENS_CMD_PRESET_AF = 311,
};

// AI tracking state the motion lock-out asks (1 = tracking running); nullptr = AI absent (0).
void Lens_SetAiTrackingProbe(int32_t (*probe)());

// Polling task, every 100 ms: one one-push focus when a zoom or pan/tilt move has ended.
void Monitor_PTZ_Assist();
// Tests: forget the previous tick and wait for a running one-push to end (bounded).
void Lens_ResetPtzAssistForTest();
bool Lens_WaitPtzAssistIdle(uint32_t ms);

// EEPROM identity item 0 (optical zoom limit), 255 when it cannot be read.
void FunTbl_Optical_Zoom_Get(uint8_t *value);

// Zoom-control request (image-processor command 56), awaited unless raw; a missing answer fails
// the slot's completion. 1 when answered.
int Lens_ZoomControl(CmdSlot *slot, uint32_t target, uint32_t speed, uint32_t focus, uint32_t mode);
