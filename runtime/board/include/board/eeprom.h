// The EEPROM identity store: 8192 bytes at I2C address 0xA0, 32-byte write pages, the
// "eeprom_wp" line low only while writing; 38 numbered items each followed by a checksum byte
// chosen so that the item's bytes sum to 0 modulo 256; a RAM mirror of the whole device.
// Results: 1 success, 0 failure.
#pragma once

#include <stdint.h>

constexpr uint8_t EEPROM_I2C_ADDRESS = 0xA0;
constexpr uint32_t EEPROM_SIZE = 8192;
constexpr uint32_t EEPROM_PAGE_SIZE = 32;
constexpr int EEPROM_ITEM_TRIES = 3;
constexpr uint32_t EEPROM_RETRY_PAUSE_MS = 30;
constexpr uint32_t EEPROM_PAGE_PAUSE_MS = 5;

struct EepromItem {
  uint16_t item;
  uint16_t address;
  uint16_t slot;  // data bytes + 1 checksum byte
};

inline constexpr EepromItem gEEpromAddressTable[] = {
    {0, 34, 2},    {1, 36, 2},    {2, 38, 13},   {3, 51, 11},   {4, 62, 2},   {5, 64, 2},
    {6, 66, 2},    {7, 68, 8},    {8, 76, 2},    {9, 78, 8},    {10, 86, 2},  {11, 88, 2},
    {12, 90, 2},   {13, 92, 2},   {14, 94, 2},   {15, 96, 8},   {16, 104, 2}, {17, 128, 2},
    {18, 130, 31}, {19, 161, 3},  {20, 164, 3},  {21, 167, 2},  {22, 169, 3}, {23, 172, 2},
    {24, 192, 64}, {25, 256, 32}, {26, 288, 10}, {27, 298, 13}, {28, 311, 5}, {29, 316, 2},
    {30, 318, 65}, {31, 383, 2},  {32, 385, 2},  {33, 387, 65}, {34, 452, 9}, {35, 461, 5},
    {36, 466, 61}, {37, 527, 5},
};
inline constexpr int EEPROM_ITEM_COUNT =
    sizeof(gEEpromAddressTable) / sizeof(gEEpromAddressTable[0]);
static_assert(EEPROM_ITEM_COUNT == 38);

// The mirror and its second copy (filled by Orvane_EEPROM_SR_Init).
extern uint8_t gEEpromMirror[EEPROM_SIZE];
extern uint8_t gEEpromMirror2[EEPROM_SIZE];

// Checksum byte for n data bytes: the n + 1 bytes then sum to 0 modulo 256.
uint8_t Eeprom_Checksum(const uint8_t *data, uint32_t n);

// Whole device and mirror.
int Orvane_EEPROM_SR_Init();
int Orvane_EEPROM_Write(uint32_t address, uint32_t length, const uint8_t *data);
int Orvane_EEPROM_READ(uint32_t address, uint32_t length, uint8_t *buffer);
int Orvane_EEPROM_SR_Write(uint32_t address, uint32_t length, const uint8_t *data);
int Orvane_EEPROM_SR_READ(uint32_t address, uint32_t length, uint8_t *buffer);
int cmd_orvane_Eeprom_Erase();

// Items: item number, offset inside the slot, data length n.
int Orvane_EEPROM_ID_Write(int item, uint32_t offset, uint32_t n, const uint8_t *data);
int Orvane_EEPROM_ID_Write_SR(int item, uint32_t offset, uint32_t n, const uint8_t *data);
int Orvane_ID_Write_SR_to_EEPROM(int item);
int Orvane_ID_Read_EEPROM_to_SR(int item);
int Orvane_EEPROM_ID_Read_SR(int item, uint32_t offset, uint32_t n, uint8_t *buffer);
int Orvane_EEPROM_ID_Read(int item, uint32_t offset, uint32_t n, uint8_t *buffer);

// The table entry of an item when offset + n + 1 fits its slot, otherwise nullptr.
const EepromItem *Eeprom_FindItem(int item, uint32_t offset, uint32_t n);
