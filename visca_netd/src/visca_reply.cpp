// Reply records, inquiry answer layouts and reply datagrams.
#include "visca_reply.h"

#include <string.h>

#include <initializer_list>

#include "visca_tables.h"

namespace {

constexpr uint8_t kTerm = 0xFF;
constexpr int kAnswerBytes = 16;

// Writes the listed bytes from reply[0] and sets length to their count; an acknowledge on socket 0
// gives 90 41 FF, length 3.
void SetBytes(ViscaReplyRecord *out, std::initializer_list<uint8_t> bytes) {
  int n = 0;
  for (uint8_t b : bytes) out->reply[n++] = b;
  out->length = static_cast<uint16_t>(n);
}

uint8_t Nibble(uint8_t socket) {
  // Socket index 0 becomes nibble 1 and index 1 becomes nibble 2; index 15 wraps to 0.
  return static_cast<uint8_t>((socket + 1) & 0x0F);
}

// 90 50, then `count` answer bytes starting at `first`, then FF.
void Plain(ViscaReplyRecord *out, const uint8_t *a, int prefix_zeros, int first, int count) {
  int n = 0;
  out->reply[n++] = VISCA_REPLY_ADDRESS;
  out->reply[n++] = 0x50;
  for (int i = 0; i < prefix_zeros; ++i) out->reply[n++] = 0x00;
  // Answer bytes are read from a[first]. INQ_B23 passes prefix_zeros 2, first 2 and count 2,
  // giving 90 50 00 00 a2 a3 FF, length 7.
  for (int i = 0; i < count; ++i) out->reply[n++] = a[first + i];
  out->reply[n++] = kTerm;
  out->length = static_cast<uint16_t>(n);
}

// 90 50, the high and low nibble of each of `count` answer bytes, FF.
void Nibbles(ViscaReplyRecord *out, const uint8_t *a, int count) {
  int n = 0;
  out->reply[n++] = VISCA_REPLY_ADDRESS;
  out->reply[n++] = 0x50;
  for (int i = 0; i < count; ++i) {
    // Each answer byte becomes two bytes, high nibble first: 0x3A gives 03 0A. Four answer bytes
    // give 2 + 8 + 1 = 11 reply bytes.
    out->reply[n++] = static_cast<uint8_t>(a[i] >> 4);
    out->reply[n++] = static_cast<uint8_t>(a[i] & 0x0F);
  }
  out->reply[n++] = kTerm;
  out->length = static_cast<uint16_t>(n);
}

}  // namespace

int ViscaBuildReplyRecord(uint8_t socket, uint8_t code, const uint8_t *seq, const uint8_t *client,
                          uint8_t upgrade_state, uint8_t upgrade_progress, ViscaReplyRecord *out) {
  // When the code posts nothing, the record stays all zero.
  memset(out, 0, sizeof(*out));
  // For socket 0, y is 1, so an acknowledge is 90 41 FF and not-executable is 90 61 41 FF; socket
  // 1 gives 90 42 FF and 90 62 41 FF.
  const uint8_t y = Nibble(socket);
  switch (code) {
    case VREPLY_ACK:
      SetBytes(out, {VISCA_REPLY_ADDRESS, static_cast<uint8_t>(0x40 | y), kTerm});
      break;
    case VREPLY_COMPLETION:
      SetBytes(out, {VISCA_REPLY_ADDRESS, static_cast<uint8_t>(0x50 | y), kTerm});
      break;
    case VREPLY_ADDRESS_SET:
      SetBytes(out, {0x88, 0x30, 0x02, kTerm});
      break;
    case VREPLY_CLEAR_BROADCAST:
      SetBytes(out, {0x88, 0x01, 0x00, 0x01, kTerm});
      break;
    case VREPLY_CLEAR_ADDRESSED:
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x50, kTerm});
      break;
    case VREPLY_CANCELED:
      SetBytes(out, {VISCA_REPLY_ADDRESS, static_cast<uint8_t>(0x60 | y), 0x04, kTerm});
      break;
    case VREPLY_NO_SOCKET:
      SetBytes(out, {VISCA_REPLY_ADDRESS, static_cast<uint8_t>(0x60 | y), 0x05, kTerm});
      break;
    case VREPLY_NOT_EXECUTABLE:
      SetBytes(out, {VISCA_REPLY_ADDRESS, static_cast<uint8_t>(0x60 | y), 0x41, kTerm});
      break;
    case VREPLY_BUFFER_FULL:
      // Buffer-full and syntax-error replies ignore the socket and always carry 0x60.
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x60, 0x03, kTerm});
      break;
    case VREPLY_SYNTAX_ERROR:
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x60, 0x02, kTerm});
      break;
    case VREPLY_READY:
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x50, 0x00, kTerm});
      break;
    case VREPLY_NOT_READY:
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x50, 0x01, kTerm});
      break;
    case VREPLY_UPGRADE_STATE:
      // Only this code uses the upgrade arguments, and it places them unchanged.
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x50, upgrade_state, upgrade_progress, kTerm});
      break;
    case VREPLY_NETWORK_CHANGE:
    case VREPLY_SERIAL_EXPOSURE:
    case VREPLY_SERIAL_WB:
      // Posted without bytes; the sender refuses these kinds and logs it.
      break;
    default:
      // 255, the pass-through requests, the inquiry kind (its records come from the inquiry
      // path) and every undefined value: nothing to post.
      return 0;
  }
  // The kind is the reply code itself, which ViscaBuildReplyDatagram switches on later.
  out->kind = code;
  memcpy(out->seq, seq, sizeof(out->seq));
  memcpy(out->client, client, sizeof(out->client));
  return 1;
}

void ViscaBuildInquiryReply(const FuncAckMsg &ack, const ViscaLocalAnswerState &local,
                            ViscaReplyRecord *out) {
  memset(out, 0, sizeof(*out));
  out->kind = VREPLY_INQUIRY;
  memcpy(out->seq, &ack.seq, sizeof(out->seq));
  memcpy(out->client, ack.client, sizeof(out->client));
  const uint8_t *a = ack.answer;
  const InqLayout layout =
      ack.inq_id < CAM_INQ_TABLE_ROWS ? CAM_INQ_TABLE[ack.inq_id].layout : INQ_S;
  switch (layout) {
    case INQ_A:
      Plain(out, a, 0, 0, 1);
      break;
    case INQ_B1:
      Plain(out, a, 3, 0, 1);
      break;
    case INQ_B2:
      Plain(out, a, 2, 0, 2);
      break;
    case INQ_B23:
      Plain(out, a, 2, 2, 2);
      break;
    case INQ_C: {
      int n = ack.reply_len;
      // A zero length leaves the reply empty and reply[0] untouched.
      if (n > kAnswerBytes) n = kAnswerBytes;
      memcpy(out->reply, a, n);
      // Only the first byte is rewritten; the rest of camctl's answer, terminator included, is
      // copied as given.
      if (n > 0) out->reply[0] = VISCA_REPLY_ADDRESS;
      out->length = static_cast<uint16_t>(n);
      break;
    }
    case INQ_E:
      // With count 0 the reply is just 90 50 FF, length 3.
      Plain(out, a, 0, 0, 0);
      break;
    case INQ_N1:
      Nibbles(out, a, 1);
      break;
    case INQ_N2:
      Nibbles(out, a, 2);
      break;
    case INQ_N4:
      Nibbles(out, a, 4);
      break;
    case INQ_N6:
      Nibbles(out, a, 6);
      break;
    case INQ_P2:
      Plain(out, a, 0, 0, 2);
      break;
    case INQ_P3:
      Plain(out, a, 0, 0, 3);
      break;
    case INQ_P4:
      Plain(out, a, 0, 0, 4);
      break;
    case INQ_P6:
      Plain(out, a, 0, 0, 6);
      break;
    case INQ_P7:
      Plain(out, a, 0, 0, 7);
      break;
    case INQ_P8:
      Plain(out, a, 0, 0, 8);
      break;
    case INQ_P9:
      Plain(out, a, 0, 0, 9);
      break;
    case INQ_P10:
      Plain(out, a, 0, 0, 10);
      break;
    case INQ_P12:
      Plain(out, a, 0, 0, 12);
      break;
    case INQ_P13:
      Plain(out, a, 0, 0, 13);
      break;
    case INQ_Z12:
      // One leading zero, then 12 answer bytes: 2 + 1 + 12 + 1 = 16 reply bytes.
      Plain(out, a, 1, 0, 12);
      break;
    case INQ_S:
      SetBytes(out, {VISCA_REPLY_ADDRESS, 0x60, 0x02, kTerm});
      break;
    case INQ_R:
      SetBytes(out,
               {VISCA_REPLY_ADDRESS, 0x50, static_cast<uint8_t>(local.ready ? 0x00 : 0x01), kTerm});
      break;
    case INQ_U:
      SetBytes(out,
               {VISCA_REPLY_ADDRESS, 0x50, local.upgrade_state, local.upgrade_progress, kTerm});
      break;
  }
}

int ViscaBuildReplyDatagram(uint8_t kind, const uint8_t *seq, const uint8_t *reply, int length,
                            uint8_t *out) {
  int fixed = 0;  // reply bytes copied before the terminator
  switch (kind) {
    case VREPLY_ACK:
    case VREPLY_COMPLETION:
    case VREPLY_CLEAR_ADDRESSED:
      // An acknowledge copies 90 4y and then writes FF, so the payload is 3 bytes.
      fixed = 2;
      break;
    case VREPLY_ADDRESS_SET:
    case VREPLY_CANCELED:
    case VREPLY_NO_SOCKET:
    case VREPLY_NOT_EXECUTABLE:
    case VREPLY_BUFFER_FULL:
    case VREPLY_SYNTAX_ERROR:
    case VREPLY_READY:
    case VREPLY_NOT_READY:
      fixed = 3;
      break;
    case VREPLY_CLEAR_BROADCAST:
    case VREPLY_UPGRADE_STATE:
      fixed = 4;
      break;
    // Inquiry records carry their own length and their terminator inside the reply bytes.
    case VREPLY_INQUIRY:
      break;
    default:
      // Kinds posted without bytes (network change, serial exposure and white balance) and unknown
      // kinds give no datagram.
      return -1;
  }
  int payload;
  if (kind == VREPLY_INQUIRY) {
    // A negative length becomes 0, and anything above VISCA_REPLY_BYTES is cut.
    payload = length < 0 ? 0 : length;
    if (payload > VISCA_REPLY_BYTES) payload = VISCA_REPLY_BYTES;
    memcpy(out + VISCA_HEADER_LEN, reply, payload);
  } else {
    payload = fixed + 1;
    memcpy(out + VISCA_HEADER_LEN, reply, fixed);
    // The terminator goes at a fixed position, so record bytes past `fixed` are never sent.
    out[VISCA_HEADER_LEN + fixed] = kTerm;
  }
  out[0] = static_cast<uint8_t>(VISCA_PT_REPLY >> 8);
  out[1] = static_cast<uint8_t>(VISCA_PT_REPLY & 0xFF);
  out[2] = 0;
  // The high length byte is always 0 here, and the payload count fits in the low byte.
  out[3] = static_cast<uint8_t>(payload);
  memcpy(out + 4, seq, 4);
  // A not-executable reply has a 4-byte payload, so the result is the header length plus 4.
  return VISCA_HEADER_LEN + payload;
}
