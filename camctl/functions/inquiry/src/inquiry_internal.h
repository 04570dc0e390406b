// Shared pieces of the inquiry service.
#pragma once

#include <stdint.h>

#include "inquiry/inquiry_service.h"
#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"

// The peers installed at start-up (every entry empty until then).
const InquiryPeers &Inq_Peers();

// Logs that what an inquiry needs is not built yet; the inquiry is not answered.
InquiryResult Inq_NotBuilt(const char *what, const FuncCmdMsg &inquiry);

// The three forwarding links (inquiry_links.cpp).
InquiryResult Inq_AskCameraModule(uint16_t code, const FuncCmdMsg &inquiry, FuncAckMsg *reply);
// Asks the image processor the inquiry `number` with the parameters at reply bytes 9..24; the
// whole answer record replaces *reply.
InquiryResult Inq_AskImageProcessor(uint16_t number, const FuncCmdMsg &inquiry, FuncAckMsg *reply);
InquiryResult Inq_AskPanTilt(const FuncCmdMsg &inquiry, FuncAckMsg *reply);

// The answers of their own (inquiry_special.cpp, inquiry_stores.cpp).
InquiryResult Inq_AnswerSpecial(const FuncCmdMsg &inquiry, FuncAckMsg *reply);
InquiryResult Inq_AnswerStores(const FuncCmdMsg &inquiry, FuncAckMsg *reply);

// A copy of the last memory taken under Last_mem_mutex; false (logged) when it is not attached.
bool Inq_LastMemSnapshot(LastMemRecord *out, const FuncCmdMsg &inquiry);

// count nibbles of value, most significant first, one per byte.
void Inq_PutNibbles(uint8_t *out, uint32_t value, int count);

// Little-endian reads from a byte image.
inline uint16_t Inq_U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Inq_U32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
