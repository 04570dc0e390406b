// Control addresses, serial protocol, identity items of the EEPROM store and the tally lamp.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// Serial-port settings message kinds (FuncId field of the type-14 record).
constexpr uint16_t SERIAL_SET_VISCA_ID = 1;
constexpr uint16_t SERIAL_SET_PELCOD_ID = 2;
constexpr uint16_t SERIAL_SET_AES = 3;
constexpr uint16_t IR_SET_ADDRESS = 335;
constexpr uint16_t LENS_CMD_TALLY = 221;
constexpr uint16_t LENS_CMD_TALLY_BRIGHTNESS = 223;
constexpr uint8_t TALLY_BRIGHTNESS_MAX = 100;
constexpr uint8_t TALLY_MODE_BRIGHTNESS = 10;
constexpr int GPIO_RS232_SEL = 44;

// Identity items.
constexpr int ID_ITEM_RESOLUTION_LIMIT = 1;
constexpr int ID_ITEM_MODEL_NAME = 2;
constexpr int ID_ITEM_CUST_SERIAL = 3;
constexpr int ID_ITEM_MODEL_INDEX = 4;
constexpr int ID_ITEM_SERIAL_NUMBER = 26;
constexpr int ID_ITEM_CAMERA_ID = 27;
constexpr int ID_ITEM_CAMERA_ID_EXT = 28;

// Start-up readers: the camera name (default when the stored one is not a valid name) and the
// serial number into the last memory.
void VISCA_Camera_ID_Read();
void VISCA_Serial_Number_Read();
// True when the 12 stored bytes form a valid camera name.
bool Identity_CameraNameValid(const uint8_t name[12]);
// Item 1 into *limit; 255 when it cannot be read. 1 when read.
int FunTbl_ResolutionLimit_Get(uint8_t *limit);

// What the tally and identity code sends out; tests replace entries (empty: the camera's own).
struct IdentityOps {
  int (*lens_cmd)(CmdSlot *slot, uint16_t code);
  int (*random)(uint8_t *out, uint32_t n);  // strong random bytes; 1 when filled
};
void Identity_SetOps(const IdentityOps *ops);
