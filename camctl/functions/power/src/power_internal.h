// Shared pieces of the power and privacy code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "power/power.h"
#include "runtime/last_mem.h"

#define PWR_LM(field) offsetof(LastMemRecord, field)

const PowerOps &PowerOpsInUse();

// One last-memory byte or 16-bit field under Last_mem_mutex.
uint8_t PowerLmGet(size_t offset);
void PowerLmSet(size_t offset, uint8_t value);
uint16_t PowerLmGet16(size_t offset);

// A zeroed internal slot (source 31, state 1, command).
void PowerInternalSlot(CmdSlot *slot);

// State the test seams (power_test_seams.cpp, linked only into tests) reset or replace.
extern PrivacyState g_privacy_state;
extern const char *g_image_mode_dir;
extern void (*g_reboot)(CmdSlot *);
