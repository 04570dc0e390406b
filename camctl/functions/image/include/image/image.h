// Exposure, colour and picture handlers and the image modes: the peers they talk to (replaceable
// by tests), the picture-freeze state, the image-mode files and the white-balance calibration
// data checked at start-up.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// ---- Peers --------------------------------------------------------------------------------------

// Where the handlers send their work. Start-up leaves the camera's own links; a test installs a
// recorder. An empty entry keeps the camera's own link.
struct ImagePort {
  // Image-processor request of 72 bytes on channel 1 or 2; with ack the 72-byte answer is copied
  // into answer (may be nullptr). 1 when sent (and answered).
  int (*isp_send)(int channel, void *request, uint16_t code, bool ack, void *answer);
  // 4-byte code of type 1 on the image-processor queue (calibration reload).
  int (*isp_trigger)(uint32_t code);
  // Lens command through the camera-module bridge; 1 when completed.
  int (*cm_command)(CmdSlot *slot, uint16_t code);
  // Pan/tilt command; 1 when sent.
  int (*pt_command)(CmdSlot *slot, uint16_t code);
  // EEPROM identity items: stage into the mirror, commit the mirror's item to the EEPROM,
  // reload the item from the EEPROM into the mirror, read from the mirror. 1 on success.
  int (*item_stage)(int item, const uint8_t *data, uint32_t n);
  int (*item_commit)(int item);
  int (*item_reload)(int item);
  int (*item_read)(int item, uint8_t *data, uint32_t n);
};
void Image_SetPort(const ImagePort *port);

// ---- Image-processor commands -------------------------------------------------------------------

constexpr uint8_t ISP_CMD_VERSION = 1;  // byte 3 of a command request
constexpr uint32_t ISP_FIELD_A = 4, ISP_FIELD_B = 8, ISP_FIELD_C = 12, ISP_FIELD_D = 16;

enum IspCommand : uint16_t {
  ISP_IRIS_CALIBRATION_VALUE = 2,
  ISP_AE_MODE = 4,
  ISP_SHUTTER = 5,
  ISP_GAIN = 6,
  ISP_IRIS = 7,
  ISP_IRIS_LIMIT_MIN = 8,
  ISP_IRIS_LIMIT_MAX = 9,
  ISP_GAIN_LIMIT = 10,
  ISP_EXPCOMP = 11,
  ISP_FLICKER = 12,
  ISP_BACKLIGHT = 13,
  ISP_WDR_LEVEL = 14,
  ISP_SPOT_POSITION = 15,
  ISP_WB_MODE = 17,
  ISP_WB_ONE_PUSH = 18,
  ISP_WB_RGAIN = 19,
  ISP_WB_BGAIN = 20,
  ISP_IQ_GAMMA = 21,
  ISP_APERTURE = 22,
  ISP_SATURATION = 23,
  ISP_BRIGHTNESS = 24,
  ISP_HUE = 25,
  ISP_NR2D = 26,
  ISP_NR3D = 27,
  ISP_PICTURE_EFFECT = 28,
  ISP_IMAGE_MODE = 29,
  ISP_CCM_MODE = 30,
  ISP_CCM_RG = 31,  // .. 36 BG
  ISP_GAMMA_VALUE = 37,
  ISP_GAMMA_CURVE = 38,
  ISP_MIRROR_FLIP = 39,    // acknowledged
  ISP_FREEZE = 40,         // acknowledged
  ISP_WB_CAL_0 = 41,       // acknowledged, 41..43
  ISP_WB_TOOL = 49,        // acknowledged
  ISP2_AUDIO_VOLUME = 52,  // second channel, acknowledged
};

// Lens commands of these handlers.
constexpr uint16_t LENS_CMD_ICR = 7;
constexpr uint16_t LENS_CMD_AUTO_ICR = 8;
constexpr uint16_t LENS_CMD_AUTO_ICR_THRESHOLD = 9;
constexpr uint16_t LENS_CMD_IRIS_CALIBRATION = 31;
constexpr uint16_t LENS_CMD_IRIS_DIRECT_CAL = 51;
constexpr uint16_t PT_CMD_ROTATION = 83;

// ---- Picture state ------------------------------------------------------------------------------

extern uint8_t gFreeze_onoff;     // 3 not frozen, 2 frozen; not saved
extern uint8_t g8ImageAdio_Mute;  // 2 muted, 3 not (audio settings own it)

// ---- Image modes --------------------------------------------------------------------------------

constexpr uint32_t IMAGE_MODE_SIZE = 24;
constexpr uint8_t IMAGE_MODE_BUILT_IN = 4;  // rows 0..3
constexpr uint8_t IMAGE_MODE_WRITE_MAX = 4;

// Built-in image mode n (bytes 0..11; the rest as stamped).
void ImageMode_Default(uint8_t n, uint8_t record[IMAGE_MODE_SIZE]);
// The image fields of the last memory in image-mode layout (not stamped).
void ImagePreset_Get_Data(uint8_t record[IMAGE_MODE_SIZE]);
// Reads image mode n (0..3) into record; a missing or damaged file falls back to the built-in row,
// which is written as the file. 1 (also after the fallback), 0 for n above 3.
uint8_t u8ReadImageMode(uint8_t record[IMAGE_MODE_SIZE], uint8_t n);
// Stamps record (bytes 12..23) and writes it as the file of image mode n (n ≤ 4). 1 or 0.
uint8_t u8SaveImageMode(uint8_t record[IMAGE_MODE_SIZE], uint8_t n);
// Applies record: the image fields of the last memory, then ten image-processor commands.
void ImageMode_Apply(const uint8_t record[IMAGE_MODE_SIZE]);
// The image fields into the file of the current image mode (none above mode 4). 0 when the
// write failed.
uint8_t Image_SaveCurrentMode();

// ---- White-balance calibration data (start-up) --------------------------------------------------

void WB_Cali_Data_init();
void WB_Cali_Data2_init();

// Tests only: prefix put before "/setting_A/ImageMode/" and "/customer/" ("" = the real paths).
void Image_SetRootForTest(const char *root);
