// The HDMI chip's register families: one template instantiated at the transmitter, receive and
// CEC addresses, all under the chip's one lock.
#include <stdio.h>

#include "board/i2c.h"
#include "chip_lock.h"
#include "videochip/video_chip.h"

namespace {

// Each instance is bound to one I2C address, and every locking member takes the kHdmi lock, so
// transmitter, receive and CEC accesses all wait for one another. Members are static; the public
// functions below only forward to them.
template <uint8_t kAddress>
struct RegisterFamily {
  // Takes no lock: callers already hold the kHdmi lock. Success is an I2C_Read result of exactly
  // 1.
  static bool Read(uint8_t reg, uint8_t *buffer, int n) {
    return I2C_Read(kAddress, reg, 1, buffer, n) == 1;
  }

  static uint8_t ReadByte(uint8_t reg) {
    ChipLock lock(VideoChip::kHdmi);
    uint8_t value = VIDEO_CHIP_READ_FAILED;
    // Reset after a failed read, so the answer is 0x55 whatever the read left in value.
    if (!Read(reg, &value, 1)) value = VIDEO_CHIP_READ_FAILED;
    return value;
  }

  // Turns I2C_Write's 1-on-success into the family's 0-on-success.
  static int WriteByte(uint8_t reg, uint8_t value) {
    ChipLock lock(VideoChip::kHdmi);
    return I2C_Write(kAddress, reg, 1, &value, 1) == 1 ? 0 : 1;
  }

  static int ReadN(uint8_t reg, uint8_t *buffer, int n) {
    // Null or n < 1 answers 1 before the lock is taken or the bus is touched.
    if (buffer == nullptr || n < 1) return 1;
    ChipLock lock(VideoChip::kHdmi);
    return Read(reg, buffer, n) ? 0 : 1;
  }

  static int WriteN(uint8_t reg, const uint8_t *data, int n) {
    if (data == nullptr || n < 1) return 1;
    // The lock is held across the whole loop so no other access lands between the bytes; WriteByte
    // re-enters the recursive lock. reg + i wraps in 8 bits: reg 0xFE, n 3 writes 0xFE, 0xFF,
    // 0x00. A failed byte does not stop the loop; failed stays 1.
    ChipLock lock(VideoChip::kHdmi);
    int failed = 0;
    for (int i = 0; i < n; ++i) {
      if (WriteByte(static_cast<uint8_t>(reg + i), data[i]) != 0) failed = 1;
    }
    return failed;
  }

  static int SetByte(uint8_t reg, uint8_t mask, uint8_t value) {
    ChipLock lock(VideoChip::kHdmi);
    // A full mask needs no read.
    if (mask == 0xFF) return WriteByte(reg, value);
    uint8_t old = 0;
    if (!Read(reg, &old, 1)) return 1;
    // Example: old 0x3C, mask 0xF0, value 0xA5 gives 0x0C | 0xA0 = 0xAC.
    return WriteByte(reg, static_cast<uint8_t>((old & ~mask) | (value & mask)));
  }

  static int Toggle(uint8_t reg, uint8_t bit) {
    ChipLock lock(VideoChip::kHdmi);
    uint8_t old = 0;
    if (!Read(reg, &old, 1)) return 1;
    // bit & 7 keeps the shift inside the byte, so bit 9 toggles bit 1; the printout shows the
    // unmasked bit. The line is printed before the write, even if the write then fails.
    const uint8_t now = static_cast<uint8_t>(old ^ (1u << (bit & 7)));
    printf("reg%02X = %02X -> toggle %dth bit ->", reg, old, bit);
    printf(" %02X\n", now);
    fflush(stdout);
    return WriteByte(reg, now);
  }
};

using Tx = RegisterFamily<HDMITX_I2C_ADDRESS>;
using Rx = RegisterFamily<HDMIRX_I2C_ADDRESS>;
using Cec = RegisterFamily<CEC_I2C_ADDRESS>;

}  // namespace

// clang-format off
uint8_t HDMITX_ReadI2C_Byte(uint8_t reg) { return Tx::ReadByte(reg); }
int HDMITX_WriteI2C_Byte(uint8_t reg, uint8_t value) { return Tx::WriteByte(reg, value); }
int HDMITX_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n) { return Tx::ReadN(reg, buffer, n); }
int HDMITX_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n) { return Tx::WriteN(reg, data, n); }
int HDMITX_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value) { return Tx::SetByte(reg, mask, value); }
int HDMITX_ToggleBit(uint8_t reg, uint8_t bit) { return Tx::Toggle(reg, bit); }

// The receive block shares the kHdmi lock, so its accesses wait for a banked transmitter step to
// finish.
uint8_t HDMIRX_ReadI2C_Byte(uint8_t reg) { return Rx::ReadByte(reg); }
int HDMIRX_WriteI2C_Byte(uint8_t reg, uint8_t value) { return Rx::WriteByte(reg, value); }
int HDMIRX_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n) { return Rx::ReadN(reg, buffer, n); }
int HDMIRX_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n) { return Rx::WriteN(reg, data, n); }
int HDMIRX_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value) { return Rx::SetByte(reg, mask, value); }
int HDMIRX_ToggleBit(uint8_t reg, uint8_t bit) { return Rx::Toggle(reg, bit); }

uint8_t CEC_ReadI2C_Byte(uint8_t reg) { return Cec::ReadByte(reg); }
int CEC_WriteI2C_Byte(uint8_t reg, uint8_t value) { return Cec::WriteByte(reg, value); }
int CEC_ReadI2C_ByteN(uint8_t reg, uint8_t *buffer, int n) { return Cec::ReadN(reg, buffer, n); }
int CEC_WriteI2C_ByteN(uint8_t reg, const uint8_t *data, int n) { return Cec::WriteN(reg, data, n); }
int CEC_SetI2C_Byte(uint8_t reg, uint8_t mask, uint8_t value) { return Cec::SetByte(reg, mask, value); }
int CEC_ToggleBit(uint8_t reg, uint8_t bit) { return Cec::Toggle(reg, bit); }
// clang-format on

int HDMITX_WriteBanked(uint16_t address, uint8_t value) {
  // Without this lock another thread could switch the bank between the select and the access; the
  // nested calls re-enter the recursive lock.
  ChipLock lock(VideoChip::kHdmi);
  // Any address above 0xFF selects bank 1 and only the low byte is the register: 0x1C5 is bank 1,
  // register 0xC5. The bank stays selected after the call.
  const uint8_t bank = address > 0xFF ? 1 : 0;
  // Mask 0x01 changes only bit 0 of the bank register by a read-modify-write; a failed read or
  // write there skips the access.
  if (HDMITX_SetI2C_Byte(HDMITX_BANK_REGISTER, 0x01, bank) != 0) return 1;
  return HDMITX_WriteI2C_Byte(static_cast<uint8_t>(address & 0xFF), value);
}

uint8_t HDMITX_ReadBanked(uint16_t address) {
  ChipLock lock(VideoChip::kHdmi);
  const uint8_t bank = address > 0xFF ? 1 : 0;
  // A failed bank select answers 0x55, which cannot be told apart from a register that holds 0x55.
  if (HDMITX_SetI2C_Byte(HDMITX_BANK_REGISTER, 0x01, bank) != 0) return VIDEO_CHIP_READ_FAILED;
  return HDMITX_ReadI2C_Byte(static_cast<uint8_t>(address & 0xFF));
}
