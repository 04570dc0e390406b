// TMC5041 register access: a shadow word per register and motor, the 5-byte datagram, the
// transfer under PT_SPI_mutex, the power-up configuration and the ramp helpers.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "ptz/tmc5041_regs.h"

constexpr uint8_t PT_OP_READ = 1;
constexpr uint8_t PT_OP_WRITE = 2;

constexpr uint32_t PT_DEF_A1 = 2000;
constexpr uint32_t PT_DEF_AMAX = 5235;
constexpr uint32_t PT_DEF_DMAX = 8000;
constexpr uint32_t PT_DEF_D1 = 8000;

extern uint32_t TMC5041_RegData[2][TMC_REG_COUNT];
extern pthread_mutex_t PT_SPI_mutex;

// The composer of a register: the shadow word of a motor (2 counts as the first motor).
uint32_t TMC5041_Compose(uint8_t reg, uint8_t motor);
// Builds the datagram for a register, motor and operation.
void RegisterCMD(uint8_t reg, uint8_t motor, uint8_t op, uint8_t out[TMC_DATAGRAM_LEN]);
// Sends a datagram (twice for a read) and returns bytes 1-4 of the last answer.
uint32_t SetRegToTMC5041(const uint8_t datagram[TMC_DATAGRAM_LEN], bool read);
// Every register operation of the process: write the shadow word, or read the register.
uint32_t Send_PT_Driver_CMD(uint8_t reg, uint8_t motor, uint8_t op);

// Sets a whole shadow word and writes it, under PT_SPI_mutex.
void PT_RegWrite(uint8_t reg, uint8_t motor, uint32_t value);
// Replaces the bits of mask in the shadow word and writes it, under PT_SPI_mutex.
void PT_RegUpdate(uint8_t reg, uint8_t motor, uint32_t mask, uint32_t bits);
// Signed position register helpers (logical positions are the negated counter).
void PT_WriteTarget(uint8_t motor, int32_t logical);
void PT_WriteActual(uint8_t motor, int32_t logical);
int32_t PT_ReadActual(uint8_t motor);

void TMC5041_SPI_Init();
void PT_Driver_Init(uint8_t motor);
void PT_Driver_Sensor_EN(uint8_t motor, uint8_t right_enable, uint8_t left_enable);
void PT_SetTargetSpeed(uint8_t motor, uint32_t speed);
void PT_SetAccelerateCurve(uint8_t motor, uint32_t a1, uint32_t amax);
void PT_SetDecelerateCurve(uint8_t motor, uint32_t dmax, uint32_t d1);
void PT_SetAccelerateDefalt(uint8_t motor);
void PT_AI_TrackingAcceDece(uint8_t motor, uint32_t acc, uint32_t dec);

// Tests replace the SPI transfer (nullptr restores the board's bus 2) and clear the shadows.
using PtSpiXferFn = void (*)(const uint8_t *tx, uint8_t *rx);
void PT_SetSpiXfer(PtSpiXferFn fn);
void PT_ResetShadows();
