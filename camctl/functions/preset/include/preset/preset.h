// PTZ presets: 256 stored camera positions with their lens, exposure, colour and image settings
// ("/setting_A/Preset/Preset_n.bin" and "ImageMode_n.bin"), their store, delete and recall
// handlers and the recall sequence.
//
// The u8 functions return 1 (OK) or 0 (NG).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"

constexpr int PRESET_COUNT = 256;
constexpr int PRESET_BANK_SIZE = 128;
constexpr uint32_t PRESET_SIZE = 256;       // bytes 0..255 of the last memory
constexpr uint32_t IMAGE_PRESET_SIZE = 24;  // the image part of a preset
constexpr uint8_t PRESET_PROMPT_RECALLING = 7;
constexpr uint8_t PRESET_PROMPT_RECALLED = 8;
constexpr uint8_t PRESET_PROMPT_STORED = 9;
constexpr uint8_t PRESET_PROMPT_DELETED = 10;
constexpr uint32_t PRESET_RECALL_WAIT_MS = 90000;  // zoom, focus and pan/tilt at rest
constexpr uint32_t PRESET_PT_START_MS = 500;       // the head reports its move within this

// ---- Files --------------------------------------------------------------------------------------

// Stamps a copy of bytes 0..255 of record (bytes 83..252 zero, 'V', 0, checksum) and writes it
// as preset n. 0 for n above 255 or a failed write ("Save PresetMem %d NG" printed).
uint8_t u8SaveUserPreset(const LastMemRecord *record, int n);
// Bytes 0..255 of preset n into record (the rest untouched). A file of the wrong size or
// checksum is replaced by the backup area's copy when that one is good, else by the factory
// block; a missing file gives the factory block. Always 1.
uint8_t u8ReadUserPreset(LastMemRecord *record, int n);
// The same pair for the image preset (24 bytes, the image-mode layout).
uint8_t u8SaveImagePreset(const uint8_t record[IMAGE_PRESET_SIZE], int n);
uint8_t u8ReadImagePreset(uint8_t record[IMAGE_PRESET_SIZE], int n);
// Delete preset n's files from the working area; 1 when both are gone.
uint8_t RemoveUserPreset(int n);
uint8_t RemoveImagePreset(int n);
// The factory camera block (bytes 0..255 of LastMemroy_Default) and the factory image preset.
void UserPreset_Load_Default(LastMemRecord *record);
void ImagePreset_Load_Default(uint8_t record[IMAGE_PRESET_SIZE]);
// Copies the image fields of an image preset into a last-memory record (caller holds the
// mutex when it is the live one).
void ImagePreset_ToLastMem(const uint8_t record[IMAGE_PRESET_SIZE], LastMemRecord *lm);

// Power-on and start-up with initial_position 1: preset 0 and image preset 0 into the live last
// memory. 1 when loaded.
int Preset_LoadPreset0();
// Start-up: removes a directory that a profile import cut by a power loss left beside the
// preset or image-mode directory.
void Preset_RemoveImportLeftovers();
// Gives the AI tracking part its access to the preset files (pan, tilt, zoom of a preset; store
// of the current position as a preset).
void Preset_InstallAiAccess();

// ---- Recall -------------------------------------------------------------------------------------

// Motion synchronisation time in milliseconds for a move from zoom b to zoom a at the pan/tilt
// preset speed index (above 7 counts as 7).
uint32_t Preset_MotionSyncTimeMs(uint16_t preset_zoom, uint16_t current_zoom, uint8_t speed);
// The recall of preset n on the slot's socket task. 0 when it was interrupted, else 1.
int PresetRecall(CmdSlot *slot, int n);

// What the recall does outside camctl, replaceable by tests (an empty entry keeps the camera's
// own).
struct PresetPort {
  int (*isp_no_ack)(void *request, uint16_t code);  // image-processor command
  int (*pt_cmd)(CmdSlot *slot, uint16_t code);      // pan/tilt link
  // Zoom-control request (image-processor command 56); 1 when answered.
  int (*zoom_control)(CmdSlot *slot, uint32_t target, uint32_t speed, uint32_t focus,
                      uint32_t mode);
  // Waits until zoom, focus and pan/tilt have stopped (or the wait is aborted).
  int (*wait_lens_pt)(CmdSlot *slot, uint32_t timeout_ms);
  // Runs another handler with the given parameters on a private slot.
  void (*call)(void (*handler)(CmdSlot *), CmdSlot *slot);
  uint64_t (*now_ms)();
  void (*sleep_ms)(uint32_t ms);
};
void Preset_SetPort(const PresetPort *port);
