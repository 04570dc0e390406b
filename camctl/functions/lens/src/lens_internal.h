// Helpers of the lens handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"

#define LM_FIELD(field) offsetof(LastMemRecord, field)

// One last-memory byte or 16-bit field, read or written under Last_mem_mutex.
uint8_t LensLmGet(size_t offset);
void LensLmSet(size_t offset, uint8_t value);
uint16_t LensLmGet16(size_t offset);

// The 16-bit value of the low nibbles of four parameter bytes, most significant first.
uint16_t LensNibbles(const uint8_t *p);

bool LensPrivacyActive();
bool LensAiTracking();
bool LensFromIrSocket1(const CmdSlot *slot);
bool LensManualFocus();
bool LensPresetRecall();

// Show the zoom-position prompt with the current zoom position.
void LensPrompt(bool moving);
// Zoom-direct tail: prompt with 1, wait (kind, 60 s), prompt hold, prompt with 0.
void LensZoomWaitAndPrompt(CmdSlot *slot, int kind);
