// ptz_motiond's command interface: the commands and inquiries camctl sends on the pan/tilt
// queue, the motor currents and the process start-up.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// Executes one command record (after the flip conversion).
void PT_ExecuteCommand(FuncCmdMsg *rec);
// Builds the answer of an inquiry record; the answer's byte 8 is the VISCA length (0 = none).
void PT_BuildInquiryAnswer(const FuncCmdMsg &rec, FuncAckMsg *answer);
// One record as the command loop handles it: inquiry answered, command dropped in standby
// (except power on), flip conversion, execution.
void PT_HandleRecord(FuncCmdMsg *rec);

// Motor currents from EEPROM item 37, with the defaults for values out of range.
void PT_Current_Load();
// Applies the currents to IHOLD/IRUN of both axes.
void PT_Current_Apply();

int PtMotiondMain();
