// The board backend: the only code that knows whether buses are real device files (target) or
// forwarded to the device-model process devsim (sim). Both backends provide these functions; the
// build links exactly one of them. Return convention: like the system calls they stand for,
// a descriptor or 0 on success, -1 with errno set on failure.
#pragma once

#include <stdint.h>

constexpr uint16_t BOARD_I2C_M_RD = 0x0001;  // message reads from the device

// One message of a combined I2C transfer; addr is the 7-bit device address.
struct BoardI2cMsg {
  uint16_t addr;
  uint16_t flags;
  uint16_t len;
  uint8_t *buf;
};

// One full-duplex SPI transfer (tx or rx may be null).
struct BoardSpiXfer {
  const uint8_t *tx;
  uint8_t *rx;
  uint32_t len;
  uint32_t speed_hz;
  uint16_t delay_usecs;
  uint8_t bits_per_word;
};

int BoardI2c_Open(int bus);
int BoardI2c_Close(int fd);
// Runs the messages as one combined transfer (repeated start between messages).
int BoardI2c_Transfer(int fd, BoardI2cMsg *msgs, int count);

int BoardSpi_Open(int bus);
int BoardSpi_Close(int fd);
int BoardSpi_SetMode(int fd, uint8_t mode);
int BoardSpi_GetMode(int fd, uint8_t *mode);
int BoardSpi_SetBits(int fd, uint8_t bits);
int BoardSpi_GetBits(int fd, uint8_t *bits);
int BoardSpi_SetSpeed(int fd, uint32_t hz);
int BoardSpi_GetSpeed(int fd, uint32_t *hz);
int BoardSpi_Transfer(int fd, const BoardSpiXfer *xfer);
