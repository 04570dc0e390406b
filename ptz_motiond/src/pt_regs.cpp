// TMC5041 register access over SPI bus 2 ("/dev/spidev2.0", mode 0, 8 bits, 4 MHz, 10 us).
#include "pt_regs.h"

#include <stdio.h>
#include <string.h>

#include "board/spi.h"
#include "pt_motion.h"

// These are shadow copies of each register per motor. Writes send the shadow word, so PT_RegUpdate
// can change some bits without reading the chip.
uint32_t TMC5041_RegData[2][TMC_REG_COUNT];
// Guards the shadows and each datagram exchange, including the read pair in Send_PT_Driver_CMD.
pthread_mutex_t PT_SPI_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kPtSpiBus = 2;
constexpr uint32_t kPtSpiSpeedHz = 4000000;
constexpr uint16_t kPtSpiDelayUs = 10;

SpiHandle gPtSpi = {-1, 0, {nullptr, nullptr, 0, kPtSpiSpeedHz, kPtSpiDelayUs, 8}};
// When set, every transfer goes to this function, and TMC5041_SPI_Init does not register the bus.
PtSpiXferFn gXfer = nullptr;

// Only TMC_MOTOR_TILT maps to column 1. Every other motor value, the global one included, uses
// column 0.
uint8_t Col(uint8_t motor) {
  return motor == TMC_MOTOR_TILT ? 1 : 0;
}

void Transfer(const uint8_t *tx, uint8_t *rx) {
  if (gXfer != nullptr) {
    gXfer(tx, rx);
    return;
  }
  gPtSpi.xfer.tx_buf = tx;
  gPtSpi.xfer.rx_buf = rx;
  gPtSpi.xfer.len = TMC_DATAGRAM_LEN;
  spi_transfer(&gPtSpi);
}

// Writes the shadow word; the caller holds PT_SPI_mutex.
void WriteLocked(uint8_t reg, uint8_t motor) {
  uint8_t d[TMC_DATAGRAM_LEN];
  // Builds the write datagram from the shadow word the caller has just changed.
  RegisterCMD(reg, motor, PT_OP_WRITE, d);
  uint8_t rx[TMC_DATAGRAM_LEN];
  Transfer(d, rx);
}

}  // namespace

void PT_SetSpiXfer(PtSpiXferFn fn) {
  gXfer = fn;
}

void PT_ResetShadows() {
  memset(TMC5041_RegData, 0, sizeof TMC5041_RegData);
}

// A register index out of range reads as 0 instead of indexing past the shadow array.
uint32_t TMC5041_Compose(uint8_t reg, uint8_t motor) {
  if (reg >= TMC_REG_COUNT) return 0;
  return TMC5041_RegData[Col(motor)][reg];
}

// The datagram is an address byte followed by four data bytes, most significant first. For
// example, writing 0x00010032 gives data 00 01 00 32. An unknown register, or an access the
// register does not allow, puts 0xFF in byte 0.
void RegisterCMD(uint8_t reg, uint8_t motor, uint8_t op, uint8_t out[TMC_DATAGRAM_LEN]) {
  memset(out, 0, TMC_DATAGRAM_LEN);
  if (reg >= TMC_REG_COUNT) {
    out[0] = 0xFF;
    return;
  }
  const Tmc5041Reg &r = TMC5041_RegAddr[reg];
  uint8_t addr = Col(motor) == 1 ? r.tilt_addr : r.pan_addr;
  if (op == PT_OP_WRITE) {
    uint32_t v = TMC5041_Compose(reg, motor);
    out[0] = (r.access & TMC_W) != 0 ? static_cast<uint8_t>(addr | TMC_WRITE_BIT) : 0xFF;
    out[1] = static_cast<uint8_t>(v >> 24);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 8);
    out[4] = static_cast<uint8_t>(v);
  } else {
    out[0] = (r.access & TMC_R) != 0 ? addr : 0xFF;
  }
}

// Returns data bytes 1 to 4 of the last reply received, which for a write is the reply to the
// write itself.
uint32_t SetRegToTMC5041(const uint8_t datagram[TMC_DATAGRAM_LEN], bool read) {
  uint8_t rx[TMC_DATAGRAM_LEN] = {};
  Transfer(datagram, rx);
  if (read) Transfer(datagram, rx);  // the answer comes with the next datagram
  return (static_cast<uint32_t>(rx[1]) << 24) | (static_cast<uint32_t>(rx[2]) << 16) |
         (static_cast<uint32_t>(rx[3]) << 8) | rx[4];
}

// The lock covers both transfers of a read, so no other datagram can take the answer slot.
uint32_t Send_PT_Driver_CMD(uint8_t reg, uint8_t motor, uint8_t op) {
  uint8_t d[TMC_DATAGRAM_LEN];
  pthread_mutex_lock(&PT_SPI_mutex);
  RegisterCMD(reg, motor, op, d);
  uint32_t v = SetRegToTMC5041(d, op == PT_OP_READ);
  pthread_mutex_unlock(&PT_SPI_mutex);
  return v;
}

void PT_RegWrite(uint8_t reg, uint8_t motor, uint32_t value) {
  pthread_mutex_lock(&PT_SPI_mutex);
  TMC5041_RegData[Col(motor)][reg] = value;
  WriteLocked(reg, motor);
  pthread_mutex_unlock(&PT_SPI_mutex);
}

// Only the bits in the mask change. For example, mask 0x7 with bits 0 on RAMPMODE clears the three
// low bits and keeps the rest.
void PT_RegUpdate(uint8_t reg, uint8_t motor, uint32_t mask, uint32_t bits) {
  pthread_mutex_lock(&PT_SPI_mutex);
  uint32_t &w = TMC5041_RegData[Col(motor)][reg];
  w = (w & ~mask) | (bits & mask);
  WriteLocked(reg, motor);
  pthread_mutex_unlock(&PT_SPI_mutex);
}

// Logical positions are stored negated on the chip: logical 1000 is written as 0xFFFFFC18.
// PT_ReadActual negates back.
void PT_WriteTarget(uint8_t motor, int32_t logical) {
  PT_RegWrite(TMC_XTARGET, motor, static_cast<uint32_t>(-logical));
}

void PT_WriteActual(uint8_t motor, int32_t logical) {
  PT_RegWrite(TMC_XACTUAL, motor, static_cast<uint32_t>(-logical));
}

int32_t PT_ReadActual(uint8_t motor) {
  return -static_cast<int32_t>(Send_PT_Driver_CMD(TMC_XACTUAL, motor, PT_OP_READ));
}

// Bus registration is skipped when a transfer function has been set through PT_SetSpiXfer.
void TMC5041_SPI_Init() {
  if (gXfer != nullptr) return;
  spi_register(kPtSpiBus, &gPtSpi);
}

// A motor index of 2 or more prints an error, and neither the register nor MotorInfo is written.
void PT_SetTargetSpeed(uint8_t motor, uint32_t speed) {
  if (motor >= 2) {
    printf("\033[0;31mError (%s,%d): u8PT_Sel:%u out of range!\033[0m", "PT_SetTargetSpeed",
           __LINE__, motor);
    return;
  }
  PT_RegWrite(TMC_VMAX, motor, speed);
  MotorInfo[motor].target_speed = speed;
}

void PT_SetAccelerateCurve(uint8_t motor, uint32_t a1, uint32_t amax) {
  PT_RegWrite(TMC_A1, motor, a1);
  PT_RegWrite(TMC_AMAX, motor, amax);
}

void PT_SetDecelerateCurve(uint8_t motor, uint32_t dmax, uint32_t d1) {
  PT_RegWrite(TMC_DMAX, motor, dmax);
  PT_RegWrite(TMC_D1, motor, d1);
}

void PT_SetAccelerateDefalt(uint8_t motor) {
  PT_SetAccelerateCurve(motor, PT_DEF_A1, PT_DEF_AMAX);
  PT_SetDecelerateCurve(motor, PT_DEF_DMAX, PT_DEF_D1);
}

// V1 is cleared, and both acceleration registers get acc while both deceleration registers get
// dec.
void PT_AI_TrackingAcceDece(uint8_t motor, uint32_t acc, uint32_t dec) {
  PT_RegWrite(TMC_V1, motor, 0);
  PT_SetAccelerateCurve(motor, acc, acc);
  PT_SetDecelerateCurve(motor, dec, dec);
}

// GCONF is updated in the global column on each call, so initialising both motors writes it twice.
void PT_Driver_Init(uint8_t motor) {
  if (motor > 1) return;
  // Global configuration: always the first motor's shadow word.
  PT_RegUpdate(TMC_GCONF, TMC_MOTOR_GLOBAL, (1u << 3) | (0xFu << 7), 1u << 3);
  PT_RegUpdate(TMC_CHOPCONF, motor, ~0xB0F00000u, 0x00010032u);
  // Packs hold current into bits 0 to 4, run current into bits 8 to 12, and sets bit 16. For
  // example, the default pan values 4 and 7 give 0x00010704.
  uint32_t ihold_irun = ((PT_Current[motor * 2] & 0x1Fu) << 0) |
                        ((PT_Current[motor * 2 + 1] & 0x1Fu) << 8) | (1u << 16);
  PT_RegUpdate(TMC_IHOLD_IRUN, motor, ~0xFFF0E0E0u, ihold_irun);
  PT_RegWrite(TMC_TZEROWAIT, motor, 292);
  PT_RegUpdate(TMC_PWMCONF, motor, ~0xFFC80000u, 0x00070FFFu);
  PT_RegWrite(TMC_VHIGH, motor, 0x7FFFFF);
  PT_RegWrite(TMC_VCOOLTHRS, motor, 0x7FFFFF);
  PT_RegUpdate(TMC_RAMPMODE, motor, 0x7, 0);
  PT_RegWrite(TMC_VSTART, motor, 1);
  PT_RegWrite(TMC_VSTOP, motor, 10);
  PT_SetTargetSpeed(motor, 0);
  // Target, XTARGET and XACTUAL are all set to 0, so the current position becomes the logical
  // origin.
  MotorInfo[motor].target = 0;
  MotorInfo[motor].moving = 1;
  PT_WriteTarget(motor, 0);
  PT_WriteActual(motor, 0);
  PT_SetAccelerateDefalt(motor);
  PT_RegWrite(TMC_V1, motor, 0);
  PT_SetDecelerateCurve(motor, PT_DEF_DMAX, PT_DEF_D1);
}

void PT_Driver_Sensor_EN(uint8_t motor, uint8_t right_enable, uint8_t left_enable) {
  if (motor > 1) return;
  // Bit 0 enables the left switch and bit 1 the right, plus bit 4 for pan or bit 2 for tilt. For
  // example, pan with right only gives 0x12, and tilt with left only gives 0x05.
  uint32_t low = (left_enable ? 1u : 0u) | (right_enable ? 2u : 0u) |
                 (motor == TMC_MOTOR_PAN ? (1u << 4) : (1u << 2));
  uint32_t mask = 0x1Fu | (0xFu << 5) | (1u << 10) | (1u << 11);
  // The mask covers bits 0 to 11, so every switch-mode bit outside the low value is cleared.
  PT_RegUpdate(TMC_SW_MODE, motor, mask, low);
}
