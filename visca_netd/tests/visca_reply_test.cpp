// Reply records and reply datagrams for every reply code, and the inquiry answer in every
// layout of the inquiry table.
#include "visca_reply.h"

#include <gtest/gtest.h>

#include "visca_tables.h"
#include "visca_test_util.h"

namespace {

// Every datagram in this file carries these four bytes unchanged after its four header bytes, as
// the expected strings show.
const uint8_t kSeq[4] = {0x12, 0x34, 0x56, 0x78};  // asymmetric: byte order shows
// Only the first eight of the sixteen bytes are set and the rest are zero; the tests compare all
// sixteen against the record to show the client is copied through whole.
uint8_t kClient[16] = {2, 0, 0xC3, 0x50, 127, 0, 0, 2};

// The datagram the sender thread puts on the wire for one record.
std::string Wire(const ViscaReplyRecord &rec) {
  uint8_t out[VISCA_TX_MAX];
  const int n = ViscaBuildReplyDatagram(rec.kind, rec.seq, rec.reply, rec.length, out);
  // A negative count from the builder becomes "none", the marker the code table uses for a record
  // the sender refuses.
  if (n < 0) return "none";
  return ToHex(out, n);
}

struct CodeCase {
  uint8_t code;
  uint8_t socket;
  const char *datagram;  // "none": a record is posted but the sender refuses it; "" no record
};

// Each datagram is 01 11, a payload length byte, the sequence bytes, then the payload: code 3
// gives length 04 and 88 30 02 FF. Socket 1 turns 90 41 into 90 42 and 90 61 41 into 90 62 41, and
// the 2A in code 15 is the last argument passed to the record builder.
const CodeCase kCodes[] = {
    {1, 0, "01 11 00 03 12 34 56 78 90 41 FF"},
    {1, 1, "01 11 00 03 12 34 56 78 90 42 FF"},
    {2, 1, "01 11 00 03 12 34 56 78 90 52 FF"},
    {3, 0, "01 11 00 04 12 34 56 78 88 30 02 FF"},
    {4, 0, "01 11 00 05 12 34 56 78 88 01 00 01 FF"},
    {5, 0, "01 11 00 03 12 34 56 78 90 50 FF"},
    {6, 0, "01 11 00 04 12 34 56 78 90 61 04 FF"},
    {7, 1, "01 11 00 04 12 34 56 78 90 62 05 FF"},
    {8, 0, "01 11 00 04 12 34 56 78 90 61 41 FF"},
    {8, 1, "01 11 00 04 12 34 56 78 90 62 41 FF"},
    {9, 2, "01 11 00 04 12 34 56 78 90 60 03 FF"},
    {10, 0, "01 11 00 04 12 34 56 78 90 60 02 FF"},
    {12, 0, "01 11 00 04 12 34 56 78 90 50 00 FF"},
    {13, 0, "01 11 00 04 12 34 56 78 90 50 01 FF"},
    {15, 0, "01 11 00 05 12 34 56 78 90 50 01 2A FF"},
    {14, 0, "none"},
    {16, 0, "none"},
    {17, 0, "none"},
    {11, 0, ""},
    {119, 0, ""},
    {120, 0, ""},
    {255, 0, ""},
    {0, 0, ""},
    {18, 0, ""},
};

TEST(ViscaReply, EveryReplyCode) {
  for (const CodeCase &c : kCodes) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code));
    ViscaReplyRecord rec;
    // The final 0x2A is the value echoed by code 15's reply.
    const int posted = ViscaBuildReplyRecord(c.socket, c.code, kSeq, kClient, 1, 0x2A, &rec);
    // An empty expected string means the builder must post nothing, so the record's fields are
    // left unchecked.
    if (c.datagram[0] == '\0') {
      EXPECT_EQ(posted, 0);
      continue;
    }
    ASSERT_EQ(posted, 1);
    EXPECT_EQ(rec.kind, c.code);
    EXPECT_EQ(memcmp(rec.client, kClient, 16), 0);
    EXPECT_EQ(Wire(rec), c.datagram);
  }
}

TEST(ViscaReply, SocketNibbleNeverSpillsIntoTheReplyType) {
  ViscaReplyRecord rec;
  // Socket 0xFE has its high nibble set, yet reply byte 1 must keep the 0x40 of an acknowledge, so
  // only the socket's low nibble may reach that byte.
  ASSERT_EQ(ViscaBuildReplyRecord(0xFE, 1, kSeq, kClient, 0, 0, &rec), 1);
  EXPECT_EQ(rec.reply[1] & 0xF0, 0x40);
}

TEST(ViscaReply, FixedRepliesAlwaysEndInTerminator) {
  // The payload has no terminator after its first bytes, so the 0xFF found at the end of each
  // datagram comes from the builder: 8 header bytes plus 3, 4 and 5 payload bytes give 11, 12 and
  // 13.
  const uint8_t junk[8] = {0x90, 0x41, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  uint8_t out[VISCA_TX_MAX];
  ASSERT_EQ(ViscaBuildReplyDatagram(1, kSeq, junk, 8, out), 11);
  EXPECT_EQ(out[10], 0xFF);
  ASSERT_EQ(ViscaBuildReplyDatagram(8, kSeq, junk, 8, out), 12);
  EXPECT_EQ(out[11], 0xFF);
  ASSERT_EQ(ViscaBuildReplyDatagram(15, kSeq, junk, 8, out), 13);
  EXPECT_EQ(out[12], 0xFF);
}

TEST(ViscaReply, InquiryKindLengthComesFromTheRecordAndIsClamped) {
  uint8_t reply[VISCA_REPLY_BYTES];
  for (int i = 0; i < VISCA_REPLY_BYTES; ++i) reply[i] = static_cast<uint8_t>(i);
  uint8_t out[VISCA_TX_MAX];
  EXPECT_EQ(ViscaBuildReplyDatagram(11, kSeq, reply, 0, out), 8);
  EXPECT_EQ(ToHex(out, 8), "01 11 00 00 12 34 56 78");
  // A length of 5000 is cut to VISCA_REPLY_BYTES, so the last datagram byte is the last reply
  // byte, VISCA_REPLY_BYTES - 1.
  EXPECT_EQ(ViscaBuildReplyDatagram(11, kSeq, reply, 5000, out), VISCA_TX_MAX);
  EXPECT_EQ(out[3], VISCA_REPLY_BYTES);
  EXPECT_EQ(out[VISCA_TX_MAX - 1], VISCA_REPLY_BYTES - 1);
}

// Builds the inquiry acknowledgement that the reply builder turns into a record; len defaults to
// 0, which the non-C layouts below use.
FuncAckMsg Answer(uint16_t inq, const char *answer, uint8_t len = 0) {
  FuncAckMsg a{};
  a.source = 3;
  a.kind = 9;
  a.inq_id = inq;
  const Bytes b = Hex(answer);
  // Answers longer than the sixteen-byte field are truncated rather than overrunning it.
  if (!b.empty()) memcpy(a.answer, b.data(), b.size() < 16 ? b.size() : 16);
  a.reply_len = len;
  a.seq = 0x78563412;  // bytes 12 34 56 78 as they travel
  for (int i = 0; i < 16; ++i) a.client[i] = static_cast<uint8_t>(0xB0 + i);
  return a;
}

struct LayoutCase {
  uint16_t inq;
  const char *answer;
  uint8_t len;
  const char *reply;
};

// Sixteen distinct bytes, so the expected reply shows which answer bytes each layout takes and in
// what order.
const char *const k16 = "01 12 23 34 45 56 67 78 89 9A AB BC CD DE EF F0";

// Pk copies the first k answer bytes after 90 50, Nk splits k bytes into one nibble per byte (C0
// A8 becomes 0C 00 0A 08), and C takes the answer as is with byte 0 set to 90. Rows past the
// table, the S row and 0xFFFF all give the syntax error 90 60 02 FF.
const LayoutCase kLayouts[] = {
    {0, k16, 0, "90 50 01 FF"},                   // A
    {60, k16, 0, "90 50 00 00 00 01 FF"},         // B1
    {21, k16, 0, "90 50 00 00 01 12 FF"},         // B2
    {288, k16, 0, "90 50 00 00 23 34 FF"},        // B23
    {64, "00 50 01 02 03 04 05 06 07 08 FF", 11,  // C: pan/tilt position
     "90 50 01 02 03 04 05 06 07 08 FF"},
    {64, k16, 0, ""},                                                   // C, length 0
    {64, k16, 200, "90 12 23 34 45 56 67 78 89 9A AB BC CD DE EF F0"},  // C, clamped to 16
    {204, k16, 0, "90 50 FF"},                                          // E
    {114, k16, 0, "90 50 00 01 FF"},                                    // N1
    {159, k16, 0, "90 50 00 01 01 02 FF"},                              // N2
    {200, "C0 A8 01 14", 0, "90 50 0C 00 0A 08 00 01 01 04 FF"},        // N4
    {185, "00 1A 2B 3C 4D 5E", 0, "90 50 00 00 01 0A 02 0B 03 0C 04 0D 05 0E FF"},  // N6
    {22, k16, 0, "90 50 01 12 FF"},                                                 // P2
    {106, k16, 0, "90 50 01 12 23 FF"},                                             // P3
    {38, k16, 0, "90 50 01 12 23 34 FF"},                                           // P4
    {232, k16, 0, "90 50 01 12 23 34 45 56 FF"},                                    // P6
    {85, k16, 0, "90 50 01 12 23 34 45 56 67 FF"},                                  // P7
    {161, k16, 0, "90 50 01 12 23 34 45 56 67 78 FF"},                              // P8
    {86, k16, 0, "90 50 01 12 23 34 45 56 67 78 89 FF"},                            // P9
    {131, k16, 0, "90 50 01 12 23 34 45 56 67 78 89 9A FF"},                        // P10
    {189, k16, 0, "90 50 01 12 23 34 45 56 67 78 89 9A AB BC FF"},                  // P12
    {163, k16, 0, "90 50 01 12 23 34 45 56 67 78 89 9A AB BC CD FF"},               // P13
    {228, k16, 0, "90 50 00 01 12 23 34 45 56 67 78 89 9A AB BC FF"},               // Z12
    {10, k16, 0, "90 60 02 FF"},   // S: known, not answered
    {299, k16, 0, "90 60 02 FF"},  // past the table
    {0xFFFF, k16, 0, "90 60 02 FF"},
    {1, k16, 0, "90 50 01 FF"},       // R (not ready below)
    {245, k16, 0, "90 50 01 2A FF"},  // U
};

TEST(ViscaReply, InquiryAnswerLayouts) {
  // With the first field false, the R row answers 90 50 01, and the U row appends 0x2A.
  const ViscaLocalAnswerState local{false, 1, 0x2A};
  for (const LayoutCase &c : kLayouts) {
    SCOPED_TRACE(testing::Message() << "inquiry " << c.inq);
    ViscaReplyRecord rec;
    ViscaBuildInquiryReply(Answer(c.inq, c.answer, c.len), local, &rec);
    // Kind 11 is expected for every layout, the syntax-error replies included.
    EXPECT_EQ(rec.kind, 11);
    EXPECT_EQ(ToHex(rec.reply, rec.length), c.reply);
    EXPECT_EQ(ToHex(rec.seq, 4), "12 34 56 78");
    EXPECT_EQ(rec.client[0], 0xB0);
    EXPECT_EQ(rec.client[15], 0xBF);
    // The datagram carries exactly the record's bytes.
    uint8_t out[VISCA_TX_MAX];
    const int n = ViscaBuildReplyDatagram(rec.kind, rec.seq, rec.reply, rec.length, out);
    // The datagram is the 8-byte header plus the record's length, and that length also appears in
    // byte 3.
    EXPECT_EQ(n, 8 + rec.length);
    EXPECT_EQ(out[3], rec.length);
  }
}

}  // namespace
