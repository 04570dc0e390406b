// Shared by the sources of the preset library only.
#pragma once

#include <stdint.h>

#include "preset/preset.h"

// Bytes 0..255 of preset n when its working copy (or, when that is damaged, the backup copy)
// is good; false otherwise (record untouched).
bool Preset_ReadStored(LastMemRecord *record, int n);
// The live camera block and image fields stored as preset n. 1 when both files were written.
int Preset_StoreCurrent(int n);
// The port in use (the camera's own entries where the test left none).
const PresetPort &PresetPortInUse();
// Shows prompt kind for preset n through the prompt handler.
void Preset_Prompt(uint8_t kind, int n);
