// Wire format between the sim board backend (and devsimctl) and the device-model process devsim:
// SOCK_SEQPACKET Unix socket, one request message, one response message. Little-endian fields.
//
// Request: DevsimReqHdr, then per op:
//   I2C_OPEN / SPI_OPEN        nothing (bus in the header)
//   I2C_RDWR                   count x DevsimI2cMsg, then the payloads of the write messages
//   SPI_SET_CFG / SPI_GET_CFG  DevsimSpiCfg
//   SPI_XFER                   DevsimSpiXfer, then len transmit bytes
//   CTL                        a text command (no NUL needed)
// Response: DevsimRspHdr (status 0 or -errno), then the payloads of the read messages (I2C_RDWR),
// a DevsimSpiCfg (SPI_GET_CFG), len receive bytes (SPI_XFER) or a text answer (CTL).
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr char DEVSIM_DEFAULT_SOCKET[] = "/tmp/devsim.sock";
constexpr uint32_t DEVSIM_MAX_MESSAGE = 65536 + 64;
constexpr uint32_t DEVSIM_REPLY_BUDGET_MS = 5000;

enum DevsimOp : uint8_t {
  DEVSIM_OP_I2C_OPEN = 1,
  DEVSIM_OP_I2C_RDWR = 2,
  DEVSIM_OP_SPI_OPEN = 3,
  DEVSIM_OP_SPI_SET_CFG = 4,
  DEVSIM_OP_SPI_GET_CFG = 5,
  DEVSIM_OP_SPI_XFER = 6,
  DEVSIM_OP_CTL = 0x40,
};

enum DevsimSpiCfgField : uint8_t { DEVSIM_SPI_MODE = 0, DEVSIM_SPI_BITS = 1, DEVSIM_SPI_SPEED = 2 };

struct __attribute__((packed)) DevsimReqHdr {
  uint8_t op;
  uint8_t bus;
  uint8_t count;  // I2C messages
  uint8_t reserved;
};
static_assert(sizeof(DevsimReqHdr) == 4);

struct __attribute__((packed)) DevsimI2cMsg {
  uint16_t addr;  // 7-bit
  uint16_t flags;
  uint16_t len;
  uint16_t reserved;
};
static_assert(sizeof(DevsimI2cMsg) == 8);
static_assert(offsetof(DevsimI2cMsg, len) == 4);

struct __attribute__((packed)) DevsimSpiCfg {
  uint8_t field;
  uint8_t reserved[3];
  uint32_t value;
};
static_assert(sizeof(DevsimSpiCfg) == 8);

struct __attribute__((packed)) DevsimSpiXfer {
  uint32_t len;
  uint32_t speed_hz;
  uint16_t delay_usecs;
  uint8_t bits_per_word;
  uint8_t mode;
};
static_assert(sizeof(DevsimSpiXfer) == 12);
static_assert(offsetof(DevsimSpiXfer, delay_usecs) == 8);

struct __attribute__((packed)) DevsimRspHdr {
  int32_t status;
  uint32_t len;  // payload bytes after the header
};
static_assert(sizeof(DevsimRspHdr) == 8);

constexpr int DEVSIM_MAX_I2C_MSGS = 8;
