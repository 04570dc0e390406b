// The SDI transmitter's register frames on I2C address 0x50: a write frame 0x01, register
// (12 bits, high byte first), value (high byte first); a read frame 0x01, register with bit 15
// set, 0xFF, 0xFF, then a 4-byte read whose bytes 2 and 3 hold the value. Each frame is
// followed by a 10 us pause.
#include <unistd.h>

#include "board/i2c.h"
#include "chip_lock.h"
#include "videochip/video_chip.h"

namespace {

constexpr uint8_t kFrameStart = 0x01;
constexpr uint16_t kRegisterMask = 0x0FFF;
constexpr uint16_t kReadFlag = 0x8000;
constexpr useconds_t kFramePauseUs = 10;

bool SendFrame(uint16_t word, uint16_t value) {
  const uint8_t rest[4] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  const bool ok = I2C_Write(GV7600_I2C_ADDRESS, kFrameStart, 1, rest, 4) == 1;
  usleep(kFramePauseUs);
  return ok;
}

}  // namespace

int GV_7600_RegWrite(uint16_t reg, uint16_t value) {
  ChipLock lock(VideoChip::kSdi);
  return SendFrame(reg & kRegisterMask, value) ? 1 : 0;
}

int GV_7600_RegRead(uint16_t reg, uint16_t *value) {
  ChipLock lock(VideoChip::kSdi);
  uint8_t frame[4] = {0x55, 0x55, 0x55, 0x55};
  bool ok = SendFrame(static_cast<uint16_t>((reg & kRegisterMask) | kReadFlag), 0xFFFF);
  if (ok) {
    ok = GS_I2C_Read(GV7600_I2C_ADDRESS, frame, 4) == 1;
    usleep(kFramePauseUs);
  }
  if (!ok) frame[2] = frame[3] = 0x55;  // never half an answer
  if (value != nullptr) *value = static_cast<uint16_t>(frame[2] * 256 + frame[3]);
  return ok ? 1 : 0;
}
