// Building VISCA replies: the reply record for a reply code, the inquiry answer in the layout
// of its inquiry number, and the reply datagram the sender thread puts on the wire. Pure.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"
#include "visca_decode.h"
#include "visca_wire.h"

// The camera's own address byte on the IP side (its address is always 1).
constexpr uint8_t VISCA_REPLY_ADDRESS = 0x90;

// The record for a reply code (VISCAMessage without the posting). upgrade_state and
// upgrade_progress are used by code 15 only. Returns 1 when a record is to be posted, 0 when
// the code posts nothing (255, pass-through and undefined codes).
int ViscaBuildReplyRecord(uint8_t socket, uint8_t code, const uint8_t *seq, const uint8_t *client,
                          uint8_t upgrade_state, uint8_t upgrade_progress, ViscaReplyRecord *out);

// The state the inquiries answered here report.
struct ViscaLocalAnswerState {
  bool ready;
  uint8_t upgrade_state;
  uint8_t upgrade_progress;
};

// Formats camctl's inquiry answer (kind 9) by the layout of its inquiry number into a kind-11
// record; an inquiry number past the table answers 90 60 02 FF. The answer length is clamped
// to the 16 answer bytes of the record.
void ViscaBuildInquiryReply(const FuncAckMsg &ack, const ViscaLocalAnswerState &local,
                            ViscaReplyRecord *out);

// The reply datagram for one record (ParseMsg without the send): payload type 0x0111, the
// sequence number, then the reply bytes by kind. Returns the datagram length, or -1 for a kind
// that sends nothing. out holds VISCA_TX_MAX bytes.
int ViscaBuildReplyDatagram(uint8_t kind, const uint8_t *seq, const uint8_t *reply, int length,
                            uint8_t *out);
