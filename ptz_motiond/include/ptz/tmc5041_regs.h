// The TMC5041 register map and bit fields, declared once: ptz_motiond's register layer and the
// device model of the simulated board both read these tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

// TMC_RW equals TMC_R | TMC_W, so a register is readable or writable when the matching bit is set
// in its access value.
enum Tmc5041Access : uint8_t { TMC_R = 1, TMC_W = 2, TMC_RW = 3 };

// One row of the register map: index equals the row's enum value, and the two address columns give
// where each motor's copy of the register sits on the bus.
struct Tmc5041Reg {
  uint8_t index;
  const char *name;
  uint8_t pan_addr;   // first motor (and global registers)
  uint8_t tilt_addr;  // second motor
  Tmc5041Access access;
};

// Register indexes: how callers name a register.
enum Tmc5041RegIndex : uint8_t {
  // The enum order must match the rows of TMC5041_RegAddr exactly; the static_assert below fails
  // the build if a row is added, removed or moved without the enum following.
  TMC_GCONF = 0,
  TMC_GSTAT,
  TMC_TEST_SEL,
  TMC_INPUT,
  TMC_X_COMPARE,
  TMC_RAMPMODE,
  TMC_XACTUAL,
  TMC_VACTUAL,
  TMC_VSTART,
  TMC_A1,
  TMC_V1,
  TMC_AMAX,
  TMC_VMAX,
  TMC_DMAX,
  TMC_D1,
  TMC_VSTOP,
  TMC_TZEROWAIT,
  TMC_XTARGET,
  TMC_IHOLD_IRUN,
  TMC_VCOOLTHRS,
  TMC_VHIGH,
  TMC_SW_MODE,
  TMC_RAMP_STAT,
  TMC_XLATCH,
  TMC_MSLUT_0,
  TMC_MSLUT_1,
  TMC_MSLUT_2,
  TMC_MSLUT_3,
  TMC_MSLUT_4,
  TMC_MSLUT_5,
  TMC_MSLUT_6,
  TMC_MSLUT_7,
  TMC_MSLUTSEL,
  TMC_MSLUTSTART,
  TMC_MSCNT,
  TMC_MSCURACT,
  TMC_CHOPCONF,
  TMC_COOLCONF,
  TMC_DRV_STATUS,
  TMC_PWMCONF,
  TMC_PWM_STATUS,
  // Kept last so it counts the registers, 41, which also sizes the table.
  TMC_REG_COUNT
};

// Global and look-up-table registers carry the same address in both columns; the tilt copies sit
// 0x20 above the pan ones in the 0x20 to 0x36 block, 0x10 above from MSCNT to DRV_STATUS, and 8
// above for PWMCONF and PWM_STATUS.
inline constexpr Tmc5041Reg TMC5041_RegAddr[TMC_REG_COUNT] = {
    {TMC_GCONF, "GCONF", 0x00, 0x00, TMC_RW},
    {TMC_GSTAT, "GSTAT", 0x01, 0x01, TMC_R},
    {TMC_TEST_SEL, "TEST_SEL", 0x03, 0x03, TMC_W},
    {TMC_INPUT, "INPUT", 0x04, 0x04, TMC_R},
    {TMC_X_COMPARE, "X_COMPARE", 0x05, 0x05, TMC_W},
    {TMC_RAMPMODE, "RAMPMODE", 0x20, 0x40, TMC_RW},
    {TMC_XACTUAL, "XACTUAL", 0x21, 0x41, TMC_RW},
    {TMC_VACTUAL, "VACTUAL", 0x22, 0x42, TMC_R},
    {TMC_VSTART, "VSTART", 0x23, 0x43, TMC_W},
    {TMC_A1, "A1", 0x24, 0x44, TMC_W},
    {TMC_V1, "V1", 0x25, 0x45, TMC_W},
    {TMC_AMAX, "AMAX", 0x26, 0x46, TMC_W},
    {TMC_VMAX, "VMAX", 0x27, 0x47, TMC_W},
    {TMC_DMAX, "DMAX", 0x28, 0x48, TMC_W},
    {TMC_D1, "D1", 0x2A, 0x4A, TMC_W},
    {TMC_VSTOP, "VSTOP", 0x2B, 0x4B, TMC_W},
    {TMC_TZEROWAIT, "TZEROWAIT", 0x2C, 0x4C, TMC_W},
    {TMC_XTARGET, "XTARGET", 0x2D, 0x4D, TMC_RW},
    {TMC_IHOLD_IRUN, "IHOLD_IRUN", 0x30, 0x50, TMC_W},
    {TMC_VCOOLTHRS, "VCOOLTHRS", 0x31, 0x51, TMC_W},
    {TMC_VHIGH, "VHIGH", 0x32, 0x52, TMC_W},
    {TMC_SW_MODE, "SW_MODE", 0x34, 0x54, TMC_RW},
    {TMC_RAMP_STAT, "RAMP_STAT", 0x35, 0x55, TMC_R},
    {TMC_XLATCH, "XLATCH", 0x36, 0x56, TMC_R},
    {TMC_MSLUT_0, "MSLUT_0", 0x60, 0x60, TMC_W},
    {TMC_MSLUT_1, "MSLUT_1", 0x61, 0x61, TMC_W},
    {TMC_MSLUT_2, "MSLUT_2", 0x62, 0x62, TMC_W},
    {TMC_MSLUT_3, "MSLUT_3", 0x63, 0x63, TMC_W},
    {TMC_MSLUT_4, "MSLUT_4", 0x64, 0x64, TMC_W},
    {TMC_MSLUT_5, "MSLUT_5", 0x65, 0x65, TMC_W},
    {TMC_MSLUT_6, "MSLUT_6", 0x66, 0x66, TMC_W},
    {TMC_MSLUT_7, "MSLUT_7", 0x67, 0x67, TMC_W},
    {TMC_MSLUTSEL, "MSLUTSEL", 0x68, 0x68, TMC_W},
    {TMC_MSLUTSTART, "MSLUTSTART", 0x69, 0x69, TMC_W},
    {TMC_MSCNT, "MSCNT", 0x6A, 0x7A, TMC_R},
    {TMC_MSCURACT, "MSCURACT", 0x6B, 0x7B, TMC_R},
    {TMC_CHOPCONF, "CHOPCONF", 0x6C, 0x7C, TMC_RW},
    {TMC_COOLCONF, "COOLCONF", 0x6D, 0x7D, TMC_W},
    {TMC_DRV_STATUS, "DRV_STATUS", 0x6F, 0x7F, TMC_R},
    {TMC_PWMCONF, "PWMCONF", 0x10, 0x18, TMC_W},
    {TMC_PWM_STATUS, "PWM_STATUS", 0x11, 0x19, TMC_R},
};

constexpr bool Tmc5041_TableInOrder() {
  for (int i = 0; i < TMC_REG_COUNT; ++i) {
    if (TMC5041_RegAddr[i].index != i) return false;
  }
  return true;
}
static_assert(Tmc5041_TableInOrder());

// A bit field of one register.
struct Tmc5041Field {
  // reg is a register index, not a bus address; mask is already shifted into place, so the field's
  // width follows from it.
  uint8_t reg;
  uint8_t shift;
  uint32_t mask;  // in place
};

// With IHOLD_IRUN holding 0x00070A04, IHOLD reads 0x04, IRUN reads 0x0A00 >> 8 = 0x0A and
// IHOLDDELAY reads 0x70000 >> 16 = 7.
constexpr uint32_t Tmc5041_Get(uint32_t word, Tmc5041Field f) {
  return (word & f.mask) >> f.shift;
}
// Bits of word outside the field stay as they were, and value bits that land outside the mask are
// dropped: setting IRUN to 0x27 on 0 gives 0x2700 & 0x1F00 = 0x0700.
constexpr uint32_t Tmc5041_Set(uint32_t word, Tmc5041Field f, uint32_t value) {
  return (word & ~f.mask) | ((value << f.shift) & f.mask);
}

inline constexpr Tmc5041Field TMC_F_RAMPMODE = {TMC_RAMPMODE, 0, 0x3};
inline constexpr Tmc5041Field TMC_F_IHOLD = {TMC_IHOLD_IRUN, 0, 0x1F};
inline constexpr Tmc5041Field TMC_F_IRUN = {TMC_IHOLD_IRUN, 8, 0x1F00};
inline constexpr Tmc5041Field TMC_F_IHOLDDELAY = {TMC_IHOLD_IRUN, 16, 0xF0000};

// SW_MODE
inline constexpr Tmc5041Field TMC_F_STOP_L_ENABLE = {TMC_SW_MODE, 0, 1u << 0};
// Each SW_MODE field is a single bit whose shift equals its bit number, so Tmc5041_Get returns 0
// or 1 for it.
inline constexpr Tmc5041Field TMC_F_STOP_R_ENABLE = {TMC_SW_MODE, 1, 1u << 1};
inline constexpr Tmc5041Field TMC_F_POL_STOP_L = {TMC_SW_MODE, 2, 1u << 2};
inline constexpr Tmc5041Field TMC_F_POL_STOP_R = {TMC_SW_MODE, 3, 1u << 3};
inline constexpr Tmc5041Field TMC_F_SWAP_LR = {TMC_SW_MODE, 4, 1u << 4};
inline constexpr Tmc5041Field TMC_F_EN_SOFTSTOP = {TMC_SW_MODE, 11, 1u << 11};

// RAMP_STAT
inline constexpr uint32_t TMC_RS_STATUS_STOP_L = 1u << 0;
// RAMP_STAT flags are plain masks to test against a read word, not Tmc5041Field entries.
inline constexpr uint32_t TMC_RS_STATUS_STOP_R = 1u << 1;
inline constexpr uint32_t TMC_RS_STATUS_LATCH_L = 1u << 2;
inline constexpr uint32_t TMC_RS_STATUS_LATCH_R = 1u << 3;
inline constexpr uint32_t TMC_RS_EVENT_STOP_L = 1u << 4;
inline constexpr uint32_t TMC_RS_EVENT_STOP_R = 1u << 5;
inline constexpr uint32_t TMC_RS_EVENT_STOP_SG = 1u << 6;
inline constexpr uint32_t TMC_RS_EVENT_POS_REACHED = 1u << 7;
inline constexpr uint32_t TMC_RS_VELOCITY_REACHED = 1u << 8;
inline constexpr uint32_t TMC_RS_POSITION_REACHED = 1u << 9;
inline constexpr uint32_t TMC_RS_VZERO = 1u << 10;
inline constexpr uint32_t TMC_RS_T_ZEROWAIT_ACTIVE = 1u << 11;
inline constexpr uint32_t TMC_RS_SECOND_MOVE = 1u << 12;
// Bits that a read of RAMP_STAT clears.
inline constexpr uint32_t TMC_RS_CLEAR_ON_READ = TMC_RS_STATUS_LATCH_L | TMC_RS_STATUS_LATCH_R |
                                                 TMC_RS_EVENT_STOP_SG | TMC_RS_EVENT_POS_REACHED |
                                                 TMC_RS_SECOND_MOVE;

// SPI datagram: 5 bytes, address (bit 7 = write) then 32-bit data, most significant first.
constexpr size_t TMC_DATAGRAM_LEN = 5;
// A write ORs this into the address byte: writing the tilt XTARGET at 0x4D sends 0xCD first, while
// a read sends 0x4D.
constexpr uint8_t TMC_WRITE_BIT = 0x80;

// Motors of the controller: 0 = pan (first motor), 1 = tilt (second), 2 = global registers
// (first motor's address column and shadow word).
constexpr uint8_t TMC_MOTOR_PAN = 0;
// The global value reuses motor 0's address column, which for global registers holds the same
// addresses as motor 1's.
constexpr uint8_t TMC_MOTOR_TILT = 1;
constexpr uint8_t TMC_MOTOR_GLOBAL = 2;

// Register (index) at an address of motor 0 or 1; -1 when the address is not in the map.
constexpr int Tmc5041_RegAt(uint8_t addr, int *motor) {
  // Scans rows in table order and tests the pan column before the tilt column, so an address in
  // both reports motor 0: 0x60 gives MSLUT_0 on motor 0, 0x4D gives XTARGET on motor 1; *motor
  // stays untouched when -1 is returned.
  for (const Tmc5041Reg &r : TMC5041_RegAddr) {
    if (r.pan_addr == addr) {
      *motor = 0;
      return r.index;
    }
    if (r.tilt_addr == addr) {
      *motor = 1;
      return r.index;
    }
  }
  return -1;
}

// Units of the pan/tilt head.
constexpr double PT_PAN_USTEPS_PER_DEG = 1584.3555555555556;
// By these factors 90 degrees of pan come to 142592 microsteps and 90 degrees of tilt to 134400.
constexpr double PT_TILT_USTEPS_PER_DEG = 1493.3333333333333;
constexpr double PT_PAN_VEL_PER_DEG_S = 1386.98;
constexpr double PT_TILT_VEL_PER_DEG_S = 1358.924;
