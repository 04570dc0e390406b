// Checks a received datagram passes before it reaches the decoder, and the control reply.
#include "visca_wire.h"

#include <gtest/gtest.h>

#include "visca_test_util.h"

namespace {

// The receive loop reads into a cleared 24-byte buffer; longer datagrams are cut there.
ViscaRxVerdict Classify(const char *hex, bool loopback = false, int force_len = -1) {
  const Bytes d = Hex(hex);
  uint8_t buf[VISCA_RX_BUFFER] = {};
  const size_t n = d.size() < sizeof(buf) ? d.size() : sizeof(buf);
  if (n > 0) memcpy(buf, d.data(), n);
  return ViscaClassifyDatagram(buf, force_len >= 0 ? force_len : static_cast<int>(n), loopback);
}

TEST(ViscaWire, ControlCommandAnyPayloadByte) {
  EXPECT_EQ(Classify("02 00 00 01 00 00 00 07 01"), VISCA_RX_CONTROL);
  EXPECT_EQ(Classify("02 00 00 01 00 00 00 07 5A"), VISCA_RX_CONTROL);
  uint8_t req[9] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01};
  uint8_t out[VISCA_CONTROL_REPLY_LEN];
  ViscaBuildControlReply(req, out);
  EXPECT_EQ(ToHex(out, 9), "02 01 00 01 00 00 00 07 01");
}

TEST(ViscaWire, LengthTerminatorAndHeader) {
  struct {
    const char *dgram;
    bool loopback;
    ViscaRxVerdict want;
  } cases[] = {
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 FF", false, VISCA_RX_MESSAGE},
      {"01 10 00 05 00 00 00 01 81 09 04 00 FF", false, VISCA_RX_MESSAGE},
      {"01 11 00 03 00 00 00 01 81 21 FF", false, VISCA_RX_MESSAGE},
      {"01 20 00 03 00 00 00 01 81 21 FF", false, VISCA_RX_MESSAGE},
      {"02 00 00 03 00 00 00 01 81 21 FF", false, VISCA_RX_MESSAGE},
      {"02 01 00 03 00 00 00 01 81 21 FF", false, VISCA_RX_MESSAGE},
      // The high byte of the payload-length field is not checked.
      {"01 00 7F 06 00 00 00 01 81 01 04 07 02 FF", false, VISCA_RX_MESSAGE},
      // Length field says 6, seven payload bytes follow.
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 00 FF", false, VISCA_RX_BAD_HEADER},
      {"09 99 00 06 00 00 00 01 81 01 04 07 02 FF", false, VISCA_RX_BAD_HEADER},
      // From 127.0.0.1 the header is not checked.
      {"09 99 00 06 00 00 00 01 81 01 04 07 02 FF", true, VISCA_RX_MESSAGE},
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 00 FF", true, VISCA_RX_MESSAGE},
      {"01 00 00 06 00 00 00 01 81 01 04 07 02 00", false, VISCA_RX_BAD_TERMINATOR},
      {"01 00 00 00 00 00 00 01", false, VISCA_RX_BAD_LENGTH},
      {"FF", false, VISCA_RX_BAD_LENGTH},
      // Sixteen payload bytes fit.
      {"01 00 00 10 00 00 00 01 81 01 19 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", false,
       VISCA_RX_MESSAGE},
      // Seventeen do not: the 25th byte is never read and the length field no longer fits.
      {"01 00 00 11 00 00 00 01 81 01 19 01 02 03 04 05 06 07 08 09 0A 0B 0C FF FF", false,
       VISCA_RX_BAD_HEADER},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Classify(c.dgram, c.loopback), c.want) << c.dgram;
  }
  // A failed receive is a bad length (the buffer stays cleared).
  EXPECT_EQ(Classify("", false, -1), VISCA_RX_BAD_LENGTH);
  uint8_t zero[VISCA_RX_BUFFER] = {};
  EXPECT_EQ(ViscaClassifyDatagram(zero, -1, false), VISCA_RX_BAD_LENGTH);
}

TEST(ViscaWire, PacketCarriesPayloadSequenceAndClient) {
  const Bytes d = Hex("01 00 00 06 DE AD BE EF 81 01 04 07 02 FF");
  uint8_t client[16] = {2, 0, 1, 2, 127, 0, 0, 2};
  ViscaPacket p;
  ViscaBuildPacket(d.data(), static_cast<int>(d.size()), client, &p);
  EXPECT_EQ(p.length, 6);
  EXPECT_EQ(ToHex(p.message, 6), "81 01 04 07 02 FF");
  EXPECT_EQ(ToHex(p.seq, 4), "DE AD BE EF");
  EXPECT_EQ(memcmp(p.client, client, 16), 0);
}

}  // namespace
