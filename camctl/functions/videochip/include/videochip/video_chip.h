// Register access to the video output chips behind I2C: the HDMI transmitter (transmitter block
// 0x98 with two register banks, receive block 0x90, CEC block 0x9C) and the SDI transmitter
// (0x50, 12-bit registers of 16-bit values in request frames).
//
// Each chip has one lock. Every function below holds its chip's lock for the whole access,
// including a bank select and the access that follows it, an SDI read request and the read of
// its answer, and the read-modify-write of SetI2C_Byte and ToggleBit, so that a service write
// on a socket task and a service read on the main thread never mix on the bus.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint8_t HDMITX_I2C_ADDRESS = 0x98;
constexpr uint8_t HDMIRX_I2C_ADDRESS = 0x90;
constexpr uint8_t CEC_I2C_ADDRESS = 0x9C;
constexpr uint8_t GV7600_I2C_ADDRESS = 0x50;
constexpr uint8_t HDMITX_BANK_REGISTER = 0x0F;  // bit 0 selects bank 1 (registers 0x100..0x1FF)
// What a failed one-byte read answers, as the SDI read presets its buffer.
constexpr uint8_t VIDEO_CHIP_READ_FAILED = 0x55;

// ---- HDMI register families: ReadI2C_Byte answers the byte (0x55 when the read failed); the
// others answer 0 on success and 1 on failure. WriteI2C_ByteN writes register + i one at a time
// and answers 1 when any write failed, or for n < 1. SetI2C_Byte with mask 0xFF writes value;
// otherwise it reads, replaces the masked bits and writes back. ToggleBit reads, inverts the bit,
// prints the change and writes back. Neither writes anything after a failed read.
uint8_t HDMITX_ReadI2C_Byte(uint8_t reg);
int HDMITX_WriteI2C_Byte(uint8_t reg, uint8_t value);
int HDMITX_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n);
int HDMITX_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n);
int HDMITX_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value);
int HDMITX_ToggleBit(uint8_t reg, uint8_t bit);

uint8_t HDMIRX_ReadI2C_Byte(uint8_t reg);
int HDMIRX_WriteI2C_Byte(uint8_t reg, uint8_t value);
int HDMIRX_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n);
int HDMIRX_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n);
int HDMIRX_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value);
int HDMIRX_ToggleBit(uint8_t reg, uint8_t bit);

uint8_t CEC_ReadI2C_Byte(uint8_t reg);
int CEC_WriteI2C_Byte(uint8_t reg, uint8_t value);
int CEC_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n);
int CEC_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n);
int CEC_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value);
int CEC_ToggleBit(uint8_t reg, uint8_t bit);

// The transmitter's 9-bit register space: bank 1 for addresses above 0xFF, the register is the
// low byte. The bank select and the access are one locked step.
int HDMITX_WriteBanked(uint16_t address, uint8_t value);  // 0 / 1
uint8_t HDMITX_ReadBanked(uint16_t address);              // 0x55 when the read failed

// ---- SDI transmitter: 1 on success, 0 on failure. A failed read leaves 0x5555 in *value.
int GV_7600_RegWrite(uint16_t reg, uint16_t value);
int GV_7600_RegRead(uint16_t reg, uint16_t *value);

// ---- Service access ----
// FuncId 439: parameter byte 14 = block (0 SDI, 1 HDMI transmitter), 15..17 = register address
// nibbles, 18..21 = value nibbles. Always accepted; other blocks write nothing.
void Func_HW_Monitor_write(CmdSlot *slot);
// Inquiry 253: parameter byte 14 = block, 15..18 = register address nibbles; the register's
// value (0 for another block).
uint16_t VideoChip_ServiceRead(const FuncCmdMsg *inquiry);

// Tests only: turns the chip locks off (true restores them), to show what they prevent.
void VideoChip_SetLockingForTest(bool on);
