// camctl's side of the pan/tilt link (queue 0x20221114): commands to ptz_motiond, the wait for
// their acknowledgement, the pan/tilt inquiries and the start-up readiness wait.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// Bounds of the waits on ptz_motiond (it gives up its own waits by 120 s).
constexpr uint32_t PT_ACK_BOUND_MS = 130000;
constexpr uint32_t PT_INQUIRY_BOUND_MS = 1000;
constexpr uint32_t PT_READY_ROUNDS = 60;
constexpr uint32_t PT_READY_ROUND_MS = 500;
constexpr int PT_NOT_READY_ERROR = 4;

// Whether SendPTCmd waits for the acknowledgement of code for this record.
bool PtLink_Awaited(const FuncCmdMsg &cmd, uint16_t code);

// Sends the slot's record with the pan/tilt code; where the rule asks for it, waits for its
// acknowledgement. 1 when sent (and acknowledged); 0 when it could not be sent or the
// acknowledgement did not come within PT_ACK_BOUND_MS, and the handler's completion is then
// "not executable".
int SendPTCmd(CmdSlot *slot, uint16_t code);
// The acknowledgement of an awaited request with this tag: with want non-zero its result byte
// (255 when none came within the bound), with want 0 the code 8.
uint8_t WaitPTAck(uint8_t want, uint16_t tag);
// Sends an inquiry record and receives its answer into *reply (tag bytes cleared). Always 1: a
// silent ptz_motiond gives a zero answer after PT_INQUIRY_BOUND_MS.
int Inquiry_PT(const FuncCmdMsg *inquiry, FuncAckMsg *reply);
// Start-up: waits for ptz_motiond's readiness bit (at most 60 rounds of 500 ms); error code 4
// when it never came.
void wait_PT_ready();

// Tests: the clock (ms) and the sleep of the waits; nullptr restores the real ones.
void PtLink_SetClock(uint64_t (*now_ms)(), void (*sleep_ms)(uint32_t));
