// I2C access to the board's devices by their 8-bit bus address; the bus follows from the
// address. Results: 1 success, 0 failure.
#pragma once

#include <stdint.h>

constexpr int I2C_BUS_COUNT = 5;
constexpr int I2C_WRITE_MAX = 256;  // data bytes of one write message

struct I2cDeviceRoute {
  uint8_t address;  // 8-bit (7-bit address << 1)
  uint8_t bus;
};

// Every I2C device on the board; any other address is refused.
inline constexpr I2cDeviceRoute I2cDeviceTable[] = {
    {0xA0, 0},                        // EEPROM identity store
    {0x90, 3}, {0x98, 3}, {0x9C, 3},  // HDMI transmitter: receive block, transmitter, CEC
    {0x4A, 4}, {0x50, 4},             // SDI transmitter
};

// Bus of an 8-bit address, -1 when the address is not on the board.
int I2C_BusOfAddress(uint8_t address);

void I2C_Init();
int I2C_Open(int bus);
void I2C_Close(int bus);
int I2C_Write(uint8_t address, uint16_t reg, int reg_len, const uint8_t *data, int length);
int I2C_Read(uint8_t address, uint16_t reg, int reg_len, uint8_t *buffer, int length);
int GS_I2C_Read(uint8_t address, uint8_t *buffer, int length);
void I2C_Reset_Bus(uint8_t address);
void I2C_Help();

using I2cDebugPrinter = int (*)(const char *fmt, ...);
void I2C_User_DisableDebugMessage();
void I2C_User_EnableDebugMessage();
