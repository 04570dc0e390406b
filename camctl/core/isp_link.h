// The image-processor link (queue 0x20230103: requests of type 3 and 5, answers of type 4 and 6,
// inquiry answers of type 2) and the menu/overlay requests (type 18 on the control queue,
// answers of type 9). Answers carry no request identifier, so each channel's mutex is held from
// the request to its answer; every wait for an answer is bounded and a late answer is discarded
// before the next request.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint32_t ISP_ANSWER_BUDGET_MS = 2000;   // command answers and menu answers
constexpr uint32_t ISP_INQUIRY_BUDGET_MS = 1000;  // inquiry answers
constexpr uint8_t OSD_OP_PROMPT = 23;
constexpr uint8_t OSD_OP_SEND = 9;
constexpr uint8_t OSD_PROMPT_ZOOM_POSITION = 15;

// Request of 72 bytes with the code written at offset 0. 1 when sent.
int SendISPCmdNoAck(void *request, uint16_t code);
int SendISPCmdNoAck2(void *request, uint16_t code);
// The same, then the 72-byte answer into answer_out (zeros without one). 1 when answered.
int SendISPCmdWithAck(void *answer_out, void *request, uint16_t code);
int SendISPCmdWithAck2(void *answer_out, void *request, uint16_t code);
// Image-processor inquiry named at reply bytes 2..3 with the parameters at 9..24 (source and kind
// at 0..1); the 48-byte answer replaces *reply. 1 when answered; 0 with a zero answer otherwise.
int Inquiry_ISPtoVisca(FuncAckMsg *reply);

// Menu operation with up to 15 argument bytes (request bytes 15..29: four for the menu, the
// overlay texts take 15); waits for its answer when await is set. 1 when sent (and answered).
int SendOSDOperation(uint8_t operation, const uint8_t *args, int n_args, bool await);
// Menu operation 9 with argument in byte 15; waits for the answer.
int SendOSDCmd(CmdSlot *slot, uint8_t argument);
// Autofocus frame (class 2): three 32-bit values, no answer.
int SendOSD_AF_Draw(uint32_t a, uint32_t b, uint32_t c);
