// Header checks and the control reply of the VISCA-over-IP transport.
#include "visca_wire.h"

#include <string.h>

namespace {
uint16_t Be16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
}  // namespace

int isVISCAorCONTROL(const uint8_t *datagram, int length) {
  if (length < VISCA_HEADER_LEN) return -1;
  // Only the low byte of the payload-length field counts; the high byte is not looked at.
  if (datagram[3] + VISCA_HEADER_LEN != length) return -1;
  switch (Be16(datagram)) {
    case VISCA_PT_COMMAND:
    case VISCA_PT_INQUIRY:
    case VISCA_PT_REPLY:
    case VISCA_PT_DEVICE_SETTING:
    case VISCA_PT_CONTROL:
    case VISCA_PT_CONTROL_REPLY:
      return 0;
    default:
      return -1;
  }
}

ViscaRxVerdict ViscaClassifyDatagram(const uint8_t *buffer, int rx_length,
                                     bool from_loopback_host) {
  // Control command with a one-byte payload (a reset): answered whatever the byte is.
  if (buffer[0] == 0x02 && buffer[1] == 0x00 && buffer[2] == 0x00 && buffer[3] == 0x01) {
    return VISCA_RX_CONTROL;
  }
  if (rx_length < VISCA_DGRAM_MIN || rx_length > VISCA_RX_BUFFER) return VISCA_RX_BAD_LENGTH;
  if (buffer[rx_length - 1] != 0xFF) return VISCA_RX_BAD_TERMINATOR;
  if (!from_loopback_host && isVISCAorCONTROL(buffer, rx_length) != 0) return VISCA_RX_BAD_HEADER;
  return VISCA_RX_MESSAGE;
}

void ViscaBuildControlReply(const uint8_t *request, uint8_t *out) {
  out[0] = 0x02;
  out[1] = 0x01;
  out[2] = 0x00;
  out[3] = 0x01;
  memcpy(out + 4, request + 4, 4);
  out[8] = 0x01;
}

void ViscaBuildPacket(const uint8_t *buffer, int rx_length, const uint8_t *client,
                      ViscaPacket *packet) {
  memset(packet, 0, sizeof(*packet));
  int n = rx_length - VISCA_HEADER_LEN;
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof(packet->message))) n = sizeof(packet->message);
  packet->length = static_cast<uint8_t>(n);
  memcpy(packet->message, buffer + VISCA_HEADER_LEN, n);
  memcpy(packet->seq, buffer + 4, 4);
  memcpy(packet->client, client, VISCA_CLIENT_LEN);
}
