// The command that clears the error-code log (FuncId 208).
#pragma once

#include "runtime/cmd_record.h"

// Accepts always; in its execution phase clears both count arrays (files and memory) and
// publishes the cleared counts in the SystemInfoRecord.
void CAM_SYS_ErrorCode_Clear(CmdSlot *slot);
