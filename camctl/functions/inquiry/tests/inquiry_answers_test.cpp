// What each kind of inquiry answers, from the stores it reads.
#include <string.h>

#include <functional>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "inquiry.h"
#include "inquiry_fixture.h"
#include "runtime/shm.h"

namespace {

// Pointers to the three stores, passed to each case's setup. lm and si are raw bytes of the last
// memory and the SystemInfoRecord; iq exposes the named image-quality fields.
struct Store {
  uint8_t *lm;
  uint8_t *si;
  IqLastMemRecord *iq;
};

// Stores v little-endian, low byte first. For example, put16(p, 554) writes 0x2A and then 0x02.
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One table row: the inquiry number, a setup that seeds the stores, the parameters sent, and the
// answer expected from byte 9 on. length is the expected reply_len, which is 0 for plain answers
// and the message length when a complete VISCA message is answered.
struct AnswerCase {
  const char *name;
  uint16_t number;
  std::function<void(const Store &)> setup;
  Bytes params;
  Bytes answer;        // bytes 9..; the rest of the 16 must be 0
  uint8_t length = 0;  // byte 8
};

// Every case starts from zeroed stores, so it sees only what its own setup writes. Traces: 0xAB
// splits into 0x0A, 0x0B. Audio-delay bytes 45 F3 00 00 read as 0x0000F345, whose bits 11..0 are
// 0x345, giving 3, 4, 5. Ports 554 = 0x022A and 8554 = 0x216A go high byte first. In case 252, the
// value at 401 comes before the one at 399. Digital zoom limit 0 minus one wraps to 0xFF. Run-in
// count 0xFFFFFFFE inverted is 1, reported only when si[26] is set.
const AnswerCase kCases[] = {
    // One last-memory byte at byte 9 (two numbers may read the same byte).
    {"lm byte", 97, [](const Store &s) { s.lm[300] = 0x2A; }, {}, {0x2A}},
    {"lm byte shared", 44, [](const Store &s) { s.lm[17] = 5; }, {}, {5}},
    {"lm byte system block", 294, [](const Store &s) { s.lm[270] = 3; }, {}, {3}},
    // The answer is written over the echoed parameters: bytes it does not set keep them.
    {"lm byte over parameters", 9, [](const Store &s) { s.lm[334] = 2; }, {7, 7}, {2, 7}},
    // One last-memory byte as two nibbles.
    {"lm nibbles", 22, [](const Store &s) { s.lm[14] = 0xAB; }, {}, {0x0A, 0x0B}},
    {"lm nibbles system block", 81, [](const Store &s) { s.lm[258] = 0x7F; }, {}, {0x07, 0x0F}},
    // Four last-memory bytes in order.
    {"lm four",
     202,
     [](const Store &s) { memcpy(&s.lm[279], "\xC0\xA8\x01\xFE", 4); },
     {},
     {0xC0, 0xA8, 0x01, 0xFE}},
    // Nibble-split bytes of special answers.
    {"spot position",
     38,
     [](const Store &s) { s.lm[2] = 0x12, s.lm[3] = 0x3F; },
     {},
     {1, 2, 3, 0x0F}},
    {"audio delay bits 11..0",
     106,
     [](const Store &s) { memcpy(&s.lm[306], "\x45\xF3\x00\x00", 4); },
     {},
     {0x03, 0x04, 0x05}},
    {"rtsp ports high byte first",
     232,
     [](const Store &s) { put16(&s.lm[385], 554), put16(&s.lm[387], 8554); },
     {},
     {0x02, 0x2A, 0x21, 0x6A}},
    {"nibbles of two 16-bit values",
     252,
     [](const Store &s) { put16(&s.lm[401], 0x1234), put16(&s.lm[399], 0xABCD); },
     {},
     {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
    {"lens block",
     163,
     [](const Store &s) {
       // Zoom 0x1A2B shows up as nibbles 1, 0x0A, 2, 0x0B at the start of the answer, and 0x0C0D
       // shows up later as 0, 0x0C, 0, 0x0D.
       put16(&s.lm[58], 0x1A2B), put16(&s.lm[60], 0x0C0D);
       s.lm[62] = 2, s.lm[67] = 2;
     },
     {},
     {1, 0x0A, 2, 0x0B, 0, 0, 0, 0x0C, 0, 0x0D, 3, 0, 0}},
    {"other block",
     165,
     [](const Store &s) {
       // Each store byte feeding this block gets a distinct value, so its position in the answer
       // can be told apart.
       s.si[0] = 1, s.lm[78] = 2, s.lm[267] = 2, s.lm[77] = 3, s.lm[26] = 0x34, s.lm[328] = 15;
     },
     {},
     {5, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0x15, 0, 0}},
    {"enlargement block",
     166,
     [](const Store &s) {
       // lm[2] and lm[3] are also the bytes the spot-position case reads, so the enlargement block
       // shares them with inquiry 38.
       s.lm[2] = 0x21, s.lm[3] = 0x43, s.lm[268] = 2, s.lm[259] = 0x13, s.lm[260] = 0x0E;
       s.lm[11] = 0x5C;
     },
     {},
     {0, 0, 0, 0, 0, 0, 1, 3, 1, 3 * 8 + 1, 0, 6 * 16, 0x0C}},
    {"wdr level block", 167, [](const Store &s) { s.lm[17] = 0x0D; }, {9, 9}, {5}},
    {"register setting asked", 192, [](const Store &s) { s.lm[337] = 2; }, {0}, {2}},
    {"register setting other", 192, [](const Store &s) { s.lm[337] = 2; }, {1}, {0}},
    {"pan flip reversal", 197, [](const Store &s) { s.lm[262] = 2; }, {}, {1}},
    {"digital zoom limit minus one", 6, [](const Store &s) { s.lm[404] = 0; }, {}, {0xFF}},
    {"serial number", 86, [](const Store &s) { memcpy(&s.lm[422], "SN1234567", 9); }, {},
     {'S', 'N', '1', '2', '3', '4', '5', '6', '7'}},
    {"camera name", 189, [](const Store &s) { memcpy(&s.lm[431], "CAMERA-01\0\0\0", 12); }, {},
     {'C', 'A', 'M', 'E', 'R', 'A', '-', '0', '1', 0, 0, 0}},
    // SystemInfoRecord bytes.
    {"power on", 0, [](const Store &s) { s.si[0] = 1; }, {}, {2}},
    {"power standby", 0, [](const Store &) {}, {}, {3}},
    {"menu state", 113, [](const Store &s) { s.si[11] = 2; }, {}, {2}},
    {"product code", 123, [](const Store &s) { memcpy(&s.si[64], "ZRQ552", 6); }, {},
     {'Z', 'R', 'Q', '5', '5', '2', 0, 0}},
    {"module version", 124, [](const Store &s) { memcpy(&s.si[72], "KTB\x01\x02\x03\x04", 7); },
     {}, {'K', 'T', 'B', 1, 2, 3, 4, 0}},
    {"ir version", 127, [](const Store &s) { memcpy(&s.si[80], "KTW\x05\x06\x07", 6); }, {},
     {'K', 'T', 'W', 5, 6, 7, 0, 0}},
    {"tracking output", 261, [](const Store &s) { s.si[38] = 2; }, {}, {2}},
    {"error counts",
     298,
     [](const Store &s) {
       // si[93] = 9 never appears in the answer. The six counts come from 91, 92, 94, 95, 112 and
       // 113, and the answer's trailing zeros overwrite parameter bytes 6..9.
       s.si[91] = 1, s.si[92] = 2, s.si[93] = 9, s.si[94] = 3, s.si[95] = 4, s.si[112] = 5;
       s.si[113] = 6;
     },
     {7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
     {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}},
    // Complete VISCA messages: byte 8 is their length.
    {"zoom position message",
     8,
     [](const Store &s) { put16(&s.lm[58], 0x1A2B); },
     {},
     {0x90, 0x50, 1, 0x0A, 2, 0x0B, 0xFF},
     7},
    {"zoom ratio below 32",
     239,
     [](const Store &s) { put16(&s.lm[58], 31); },
     {},
     {0x90, 0x50, 0, 0, 0, 0, 0xFF},
     7},
    // ((1000 * 10) >> 5) = 312; (312 + 5) / 10 = 31 = 0x01F.
    {"zoom ratio",
     239,
     [](const Store &s) { put16(&s.lm[58], 1000); },
     {},
     {0x90, 0x50, 0, 0, 1, 0x0F, 0xFF},
     7},
    // ((16400 * 10) >> 5) = 5125; n = 513: 512 or more reports zeros.
    {"zoom ratio too large",
     239,
     [](const Store &s) { put16(&s.lm[58], 16400); },
     {},
     {0x90, 0x50, 0, 0, 0, 0, 0xFF},
     7},
    {"digital zoom mode message", 5, [](const Store &s) { s.lm[67] = 2; }, {},
     {0x61, 0x50, 2, 0xFF}, 4},
    {"ptz assist message", 241, [](const Store &s) { s.lm[57] = 3; }, {},
     {0x90, 0x50, 3, 0xFF}, 4},
    {"run-in count inverted",
     151,
     [](const Store &s) { s.si[26] = 1, memcpy(&s.si[28], "\xFE\xFF\xFF\xFF", 4); },
     {},
     {0x61, 0x50, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF},
     11},
    {"run-in off", 151, [](const Store &s) { memcpy(&s.si[28], "\x01\x02\x03\x04", 4); }, {},
     {0x61, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, 11},
    // Fixed answers.
    {"fixed", 85, [](const Store &) {}, {9}, {0, 0, 0, 0, 1, 4, 2}},
    {"project name", 242, [](const Store &) {}, {0}, {'Z', 'V', '-', 'K', '7', '0', '0', 0}},
    {"project name tail", 242, [](const Store &) {}, {1}, {}},
    // Zero answers and numbers outside the table: 16 zero bytes over the parameters.
    {"zero answer", 10, [](const Store &) {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {}},
    {"above 298", 299, [](const Store &s) { s.lm[0] = 1; },
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}},
    {"far above 298", 0xFFFF, [](const Store &) {}, {0xFF, 0xFF}, {}},
    // Echo of the parameters.
    {"echo", 48, [](const Store &s) { s.lm[0] = 9; }, {1, 2, 3}, {1, 2, 3}},
    {"echo whole",
     162,
     [](const Store &) {},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    // Image-quality last memory.
    {"black level",
     268,
     [](const Store &s) { s.iq->black_level_mode = 0x21, s.iq->black_level = 0x3C; },
     {},
     {0x01, 0x03, 0x0C}},
    {"colour matrix stored",
     269,
     [](const Store &s) {
       // With mode 0 the matrix comes from the stored record: the mode at byte 9, then each of 12
       // 34 56 78 9A BC as a high and a low nibble, giving 1, 2, … 0x0C.
       s.iq->ccm_mode = 0;
       memcpy(&s.iq->ccm_rg, "\x12\x34\x56\x78\x9A\xBC", 6);
     },
     {},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C}},
};

// For each case: zero all three stores, seed them, ask over serial VISCA, and compare all 16
// answer bytes. The expected answer is padded with zeros so that bytes the inquiry must leave at
// zero are checked too.
TEST_F(InquiryTest, AnswersByKind) {
  for (const AnswerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    memset(lm_, 0, sizeof *lm_);
    memset(si_, 0, sizeof *si_);
    memset(iq_, 0, sizeof *iq_);
    c.setup(Store{lm(), si(), iq_});
    FuncAckMsg reply;
    // Ask fails when no type-2 reply arrives within kReplyWaitMs, which stops the loop at that
    // case; SCOPED_TRACE names it.
    ASSERT_TRUE(Ask(c.number, &reply, c.params));
    Bytes expected = c.answer;
    expected.resize(16, 0);
    EXPECT_EQ(AnswerBytes(reply), expected);
    // reply_len is 0 except for the cases whose answer is a whole message.
    EXPECT_EQ(reply.reply_len, c.length);
    EXPECT_EQ(reply.inq_id, c.number);
    // The reply keeps the source and kind of the inquiry that the serial Ask built.
    EXPECT_EQ(reply.source, SRC_SERIAL_VISCA);
    EXPECT_EQ(reply.kind, KIND_INQUIRY);
    EXPECT_EQ(reply.reply, 0);
  }
  // Checked once all cases have run: each Ask took exactly one reply, so an empty queue shows no
  // inquiry sent a second one.
  EXPECT_TRUE(QueueEmpty());
}

// ---- EEPROM identity store ----------------------------------------------------------------------

TEST_F(InquiryTest, EepromIdentityItems) {
  // Items 25, 3 and 4 are written into the fixture's erased EEPROM mirror; each write returns 1 on
  // success.
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  ASSERT_EQ(Orvane_EEPROM_ID_Write_SR(25, 0, 6, mac), 1);
  ASSERT_EQ(Orvane_EEPROM_ID_Write_SR(3, 0, 10, reinterpret_cast<const uint8_t *>("CS00012345")),
            1);
  const uint8_t index = 0x37;
  ASSERT_EQ(Orvane_EEPROM_ID_Write_SR(4, 0, 1, &index), 1);
  FuncAckMsg reply;
  // Inquiries 185 and 296 both report the same six-byte item. The seventh byte is the parameter 9,
  // kept because only six bytes are written.
  for (uint16_t number : {185, 296}) {
    ASSERT_TRUE(Ask(number, &reply, {9, 9, 9, 9, 9, 9, 9})) << number;
    EXPECT_EQ(AnswerBytes(reply, 7), Bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 9})) << number;
  }
  ASSERT_TRUE(Ask(230, &reply));
  EXPECT_EQ(AnswerBytes(reply, 10), Bytes({'C', 'S', '0', '0', '0', '1', '2', '3', '4', '5'}));
  // The one-byte index 0x37 comes back as its nibbles 3 and 7, followed by a zero.
  ASSERT_TRUE(Ask(231, &reply));
  EXPECT_EQ(AnswerBytes(reply, 3), Bytes({0x03, 0x07, 0}));
}

// With nothing written, every item reads from the erased mirror. Each answer is zero over the
// item's length while the parameter byte just past it stays 1, and two of the getters log their
// failure.
TEST_F(InquiryTest, EepromFailuresAnswerZeros) {
  // The fixture's mirror is erased (0xFF): every item with data fails its checksum.
  const Bytes params = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  FuncAckMsg reply;
  // Stdout is captured so the failure lines logged by the getters can be searched below.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Ask(185, &reply, params));
  EXPECT_EQ(AnswerBytes(reply, 7), Bytes({0, 0, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(Ask(230, &reply, params));
  EXPECT_EQ(AnswerBytes(reply, 11), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(Ask(231, &reply, params));
  EXPECT_EQ(AnswerBytes(reply, 3), Bytes({0, 0, 1}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[FunTbl_Cust_SerialNumber_Get] Read CUST_SERIAL_NUMBER Fail!!"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[FunTbl_Model_Index_Get] Read Model_Index Fail!!"), std::string::npos) << out;
}

// ---- Error-code log -----------------------------------------------------------------------------

TEST_F(InquiryTest, ErrorLogGroupsAndTheirPublishedCopies) {
  // ErrorCode_Add counts since power-up: code 3 three times, codes 12 and 59 once each.
  for (int i = 0; i < 3; ++i) ErrorCode_Add(3);
  ErrorCode_Add(12);
  ErrorCode_Add(59);
  uint8_t lifetime[ERRCODE_COUNT] = {};
  lifetime[3] = 7;  // saved counts of earlier boots live only in the lifetime array
  lifetime[12] = 1;
  lifetime[59] = 1;
  // Writes the lifetime array as the error-code file in the fixture's directory. Inquiry 131 must
  // then report 7 for code 3, not 7 plus the three session adds.
  ASSERT_EQ(ErrCode_Write_File(0, lifetime), 1);

  FuncAckMsg reply;
  ASSERT_TRUE(Ask(131, &reply, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));  // lifetime, codes 0..9
  EXPECT_EQ(AnswerBytes(reply, 11), Bytes({0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(si_->err_lifetime[3], 7);  // the file read back into the published copy
  EXPECT_EQ(si_->err_lifetime[12], 1);
  EXPECT_EQ(si_->err_session[3], 0);  // the other array untouched

  ASSERT_TRUE(Ask(138, &reply));  // since power-up, codes 10..19
  EXPECT_EQ(AnswerBytes(reply, 10), Bytes({0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(Ask(142, &reply));  // since power-up, codes 50..59
  EXPECT_EQ(AnswerBytes(reply, 10), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The since-power-up inquiries published the session counts, so code 3 shows its three adds
  // here.
  EXPECT_EQ(si_->err_session[3], 3);
  EXPECT_EQ(si_->err_session[59], 1);
}

// ---- 3A statistics and AI memories --------------------------------------------------------------

TEST_F(InquiryTest, StatisticsValueFromTheSegment) {
  // A 512-byte segment holding the value that inquiry 255 with sub-function 5 reports.
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AF_FV, 512), 1);
  const uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
  // Bytes at 454 read as little-endian 0x12345678, which the answer gives as the eight nibbles
  // 1..8 inside a 16-byte message.
  ASSERT_EQ(IPC_Share_Memory_Write(SHMKEY_AF_FV, 454, value, 4), 1);
  FuncAckMsg reply;
  // The second parameter byte is the sub-function, the same place the forwarded 255 cases use.
  ASSERT_TRUE(Ask(255, &reply, {0, 5, 9, 9}));
  EXPECT_EQ(AnswerBytes(reply), Bytes({0x90, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(reply.reply_len, 16);
}

class AiInquiryTest : public InquiryTest {
 protected:
  // Detaches and releases the three segments and frees the named semaphores before the base
  // TearDown. This lets a later test start with the AI memories absent, as NotSetUpAnswersNothing
  // requires.
  void TearDown() override {
    for (uint32_t key : {SHMKEY_AI_LAST_MEMORY, SHMKEY_AI_TRACK_CALI, SHMKEY_AI_GLOBAL}) {
      IPC_Share_Memory_mdt(key);
      IPC_Share_Memory_Release(key);
    }
    for (const char *name : {NSEM_AI_LASTMEM, NSEM_AI_TRACKCALI, NSEM_AI_INFO}) {
      Posix_mutex_free(name);
    }
    InquiryTest::TearDown();
  }
  void SetUpAi() {
    sem_t *sem = nullptr;
    // Segments of 768, 13 and 2815 bytes; the test below fills all 13 bytes of the
    // track-calibration one.
    ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AI_LAST_MEMORY, 768), 1);
    ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AI_TRACK_CALI, 13), 1);
    ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_AI_GLOBAL, 2815), 1);
    // Each named semaphore is created and then its handle closed; the name remains for the service
    // to open.
    for (const char *name : {NSEM_AI_LASTMEM, NSEM_AI_TRACKCALI, NSEM_AI_INFO}) {
      ASSERT_EQ(Posix_mutex_init(&sem, name), 0);
      Posix_mutex_close(sem);
    }
  }
  void AiWrite(uint32_t key, uint32_t offset, const Bytes &b) {
    ASSERT_EQ(IPC_Share_Memory_Write(key, offset, b.data(), static_cast<uint32_t>(b.size())), 1);
  }
};

// Before the AI memories are set up nothing is invented: no answer at all.
TEST_F(AiInquiryTest, NotSetUpAnswersNothing) {
  // No reply is waited for here, so only the queue can show that none was sent.
  for (uint16_t number : {271, 274, 279, 288, 291}) {
    FuncCmdMsg inquiry = Inquiry(number);
    InquiryStatus(&inquiry);
  }
  EXPECT_TRUE(QueueEmpty());
}

TEST_F(AiInquiryTest, AnswersFromTheAiMemories) {
  SetUpAi();
  // Tracking on, mode 2 (partition tracking); per-mode arrays hold 100 + offset + mode.
  AiWrite(SHMKEY_AI_LAST_MEMORY, 46, {10, 3, 2, 2});
  // For base b and mode m, byte b + m holds 100 + b + m. With mode 2, inquiry 279 reads base 8 and
  // gets 110.
  for (uint8_t base : {2, 8, 14, 20, 32, 38}) {
    Bytes per_mode(6);
    for (uint8_t m = 0; m < 6; ++m) per_mode[m] = static_cast<uint8_t>(100 + base + m);
    AiWrite(SHMKEY_AI_LAST_MEMORY, base, per_mode);
  }
  AiWrite(SHMKEY_AI_LAST_MEMORY, 598, {2, 0, 0, 0, 0, 0, 3, 2, 3, 1});
  // Bytes 1..8 hold little-endian 0x1234, 0x5678, 0x9ABC and 0xDEF0, sent high byte first: 271
  // gets the first and third, 272 the second and fourth. Inquiry 273 swaps each pair of bytes
  // 9..12 into 2, 1, 4, 3.
  AiWrite(SHMKEY_AI_TRACK_CALI, 0, {0, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4});
  // Byte 1 of the global segment, 0x2C, is answered by 288 as nibbles 2, 0x0C after two zeros.
  AiWrite(SHMKEY_AI_GLOBAL, 1, {0x2C});

  const std::pair<uint16_t, Bytes> cases[] = {
      {274, {2}},
      {275, {2}},  // on, mode 2 is a tracking mode
      {276, {3}},
      {277, {10}},
      {278, {2}},
      {279, {110}},  // sensitivity of mode 2
      {280, {116}},  // lost time
      {281, {122}},  // lost action
      {282, {104}},  // trigger zone on/off
      {283, {134}},  // track body
      {284, {140}},  // body in frame
      {285, {2}},
      {286, {3}},
      {287, {3}},
      {289, {2}},
      {290, {3}},
      {291, {1}},
      {271, {0x12, 0x34, 0x9A, 0xBC}},
      {272, {0x56, 0x78, 0xDE, 0xF0}},
      {273, {0x02, 0x01, 0x04, 0x03}},
      {288, {0, 0, 2, 0x0C}},
  };
  // The inquiry number is streamed into each failure so the failing case is named.
  for (const auto &[number, expected] : cases) {
    FuncAckMsg reply;
    ASSERT_TRUE(Ask(number, &reply)) << number;
    EXPECT_EQ(AnswerBytes(reply, expected.size()), expected) << number;
  }
  // Framing mode 4: the framing inquiry reports on.
  AiWrite(SHMKEY_AI_LAST_MEMORY, 48, {4});
  FuncAckMsg reply;
  // Offset 48 held mode 2, for which 275 gave 2 and 276 gave 3; mode 4 swaps the two answers.
  ASSERT_TRUE(Ask(275, &reply));
  EXPECT_EQ(reply.answer[0], 3);
  ASSERT_TRUE(Ask(276, &reply));
  EXPECT_EQ(reply.answer[0], 2);
}

}  // namespace
