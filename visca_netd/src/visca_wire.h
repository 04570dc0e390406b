// VISCA over IP on the wire: the 8-byte datagram header, the checks a received datagram must
// pass, the control reply, and the records that carry a message to the decoder and a reply to
// the sender thread. Everything here is pure: no sockets, no queues.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t VISCA_IP_PORT = 52381;

// Payload types (big-endian on the wire).
constexpr uint16_t VISCA_PT_COMMAND = 0x0100;
constexpr uint16_t VISCA_PT_INQUIRY = 0x0110;
constexpr uint16_t VISCA_PT_REPLY = 0x0111;
constexpr uint16_t VISCA_PT_DEVICE_SETTING = 0x0120;
constexpr uint16_t VISCA_PT_CONTROL = 0x0200;
constexpr uint16_t VISCA_PT_CONTROL_REPLY = 0x0201;

constexpr int VISCA_HEADER_LEN = 8;
constexpr int VISCA_RX_BUFFER = 24;  // a datagram is read into 24 bytes
constexpr int VISCA_DGRAM_MIN = 9;
constexpr int VISCA_CONTROL_REPLY_LEN = 9;
constexpr int VISCA_REPLY_BYTES = 56;                               // reply bytes of a record
constexpr int VISCA_TX_MAX = VISCA_HEADER_LEN + VISCA_REPLY_BYTES;  // largest reply datagram
constexpr int VISCA_CLIENT_LEN = 16;                                // IPv4 socket address

// One received VISCA message on its way to the decoder.
struct ViscaPacket {
  uint8_t length;                    // VISCA bytes, terminator included (datagram length - 8)
  uint8_t message[16];               // address byte .. 0xFF
  uint8_t seq[4];                    // sequence number, as the datagram carried it
  uint8_t client[VISCA_CLIENT_LEN];  // sender's IPv4 socket address
};

// One reply on its way to the sender thread: the 80-byte body of a type-253 message on the
// VISCA reply queue (0x14785236). Only this process's threads read it.
struct __attribute__((packed)) ViscaReplyRecord {
  uint16_t length;  // number of reply bytes
  uint8_t kind;     // reply code; 11 = inquiry answer
  uint8_t reply[VISCA_REPLY_BYTES];
  uint8_t seq[4];
  uint8_t spare;
  uint8_t client[VISCA_CLIENT_LEN];
};
static_assert(sizeof(ViscaReplyRecord) == 80);
static_assert(offsetof(ViscaReplyRecord, kind) == 2);
static_assert(offsetof(ViscaReplyRecord, reply) == 3);
static_assert(offsetof(ViscaReplyRecord, seq) == 59);
static_assert(offsetof(ViscaReplyRecord, spare) == 63);
static_assert(offsetof(ViscaReplyRecord, client) == 64);

// 0 when the header is acceptable (low byte of the payload length + 8 equals the datagram
// length, payload type one of the six accepted), -1 otherwise.
int isVISCAorCONTROL(const uint8_t *datagram, int length);

// What the receive loop does with one datagram.
enum ViscaRxVerdict : uint8_t {
  VISCA_RX_CONTROL,         // answer with the control reply
  VISCA_RX_BAD_TERMINATOR,  // dropped: last byte is not 0xFF (logged)
  VISCA_RX_BAD_LENGTH,      // dropped: not 9..24 bytes (logged)
  VISCA_RX_BAD_HEADER,      // dropped silently
  VISCA_RX_MESSAGE,         // hand the payload to the decoder
};

// Classifies a datagram of rx_length bytes (negative = the receive failed) held in a 24-byte
// buffer that was cleared before the receive. from_loopback_host: the sender is exactly
// 127.0.0.1, whose datagrams skip the header check.
ViscaRxVerdict ViscaClassifyDatagram(const uint8_t *buffer, int rx_length, bool from_loopback_host);

// The control reply: 02 01 00 01, the request's sequence number, 01. out holds 9 bytes.
void ViscaBuildControlReply(const uint8_t *request, uint8_t *out);

// Fills a packet from an accepted datagram (payload after the 8-byte header).
void ViscaBuildPacket(const uint8_t *buffer, int rx_length, const uint8_t *client,
                      ViscaPacket *packet);
