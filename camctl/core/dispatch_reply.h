// Acknowledgements and completions to the command sources, and the rules that decide which
// source is answered.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// Builds a FuncAckMsg and sends it on the control queue with the source's reply type
// (2 -> 2, 3 -> 6, 4 -> 5, 5 -> 7, 6 -> 8, 8 -> 16, 10 -> byte 1 of the command).
void Orvane_Msg_Send(uint8_t source, uint8_t byte1, uint8_t socket, uint8_t code);
void Orvane_Msg_Send_VISCA_IP(uint8_t source, uint8_t byte1, uint8_t socket, uint8_t code,
                              uint32_t seq, const uint8_t client[16]);

// The reply type of a source, or 0 when the source has no reply channel.
long Dispatch_ReplyType(uint8_t source, uint8_t byte1);

enum class ReplyKind { kAcknowledge, kCompletion };
// Whether the source of this record is answered at all for this kind of reply.
bool Dispatch_ReplyAllowed(const FuncCmdMsg &record, ReplyKind kind);
// Sends the reply by the rules (VISCA over IP with sequence number and client address).
void Dispatch_Reply(const FuncCmdMsg &record, ReplyKind kind, uint8_t socket, uint8_t code);
