// The pass-through reply of the service commands that hand the camera module's serial side to
// the requester (codes 119 and 120).
#pragma once

#include "runtime/cmd_record.h"

void Maint_SendPassThrough(const CmdSlot *slot, uint8_t code);
