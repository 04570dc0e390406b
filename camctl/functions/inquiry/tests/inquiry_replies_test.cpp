// Where the answers go, and the inquiries answered through other processes and areas.
#include <string.h>

#include <string>

#include "inquiry.h"
#include "inquiry_fixture.h"
#include "runtime/msgq.h"

namespace {

// ---- Reply channel per source ---------------------------------------------------------------

TEST_F(InquiryTest, ReplyTypePerSource) {
  // The reply message type expected for one source. 0 means InquiryStatus must queue nothing.
  struct Channel {
    uint8_t source;
    long type;  // 0: no reply at all
  };
  const Channel channels[] = {
      {SRC_SERIAL_VISCA, 2},   {SRC_VISCA_IP, 6},    {SRC_NETWORK, 5},  {SRC_OSD, 7},
      {SRC_ONVIF, 8},          {SRC_UVC, 16},        {SRC_SYSTEM, 9},   {SRC_IR, 0},
      {SRC_SERIAL_NOREPLY, 0}, {SRC_UVC_NOREPLY, 0}, {SRC_INTERNAL, 0}, {0, 0},
  };
  // With power on, inquiry 0 answers 2 at byte 9. That overwrites parameter 4 while parameter 5
  // stays at the next byte.
  si_->power = 1;
  for (const Channel &ch : channels) {
    SCOPED_TRACE(static_cast<int>(ch.source));
    FuncCmdMsg inquiry = Inquiry(0, ch.source, {4, 5});
    // Sources that get no reply run InquiryStatus directly, because Ask would wait the full
    // timeout.
    if (ch.type == 0) {
      InquiryStatus(&inquiry);
      EXPECT_TRUE(QueueEmpty());
      continue;
    }
    FuncAckMsg reply;
    ASSERT_TRUE(Ask(inquiry, ch.type, &reply));
    EXPECT_EQ(reply.source, ch.source);
    EXPECT_EQ(reply.kind, KIND_INQUIRY);
    EXPECT_EQ(reply.inq_id, 0);
    EXPECT_EQ(AnswerBytes(reply, 3), Bytes({2, 5, 0}));
    EXPECT_TRUE(QueueEmpty());  // exactly one reply
  }
}

TEST_F(InquiryTest, ViscaOverIpCarriesSequenceAndClient) {
  // Offset 431 holds the 12-byte camera name that inquiry 189 answers.
  memcpy(&lm()[431], "FRONT-CAM-01", 12);
  FuncCmdMsg inquiry = Inquiry(189, SRC_VISCA_IP);
  // The sequence number and client bytes must come back unchanged in the VISCA-over-IP reply.
  inquiry.seq = 0xA1B2C3D4;
  for (uint8_t i = 0; i < 16; ++i) inquiry.client[i] = static_cast<uint8_t>(0x40 + i);
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(inquiry, 6, &reply));
  EXPECT_EQ(reply.seq, 0xA1B2C3D4u);
  EXPECT_EQ(memcmp(reply.client, inquiry.client, 16), 0);
  EXPECT_EQ(AnswerBytes(reply, 12),
            Bytes({'F', 'R', 'O', 'N', 'T', '-', 'C', 'A', 'M', '-', '0', '1'}));
  // Other sources get no sequence number or client.
  inquiry.source = SRC_NETWORK;
  // The same record sent as the network source. Ask cleared the reply first, so zeros show nothing
  // was copied.
  ASSERT_TRUE(Ask(inquiry, 5, &reply));
  EXPECT_EQ(reply.seq, 0u);
  EXPECT_EQ(reply.client[0], 0);
}

// ---- Forwarded inquiries ------------------------------------------------------------------------

// While a link is not built its inquiries are logged and get no answer.
TEST_F(InquiryTest, LinksNotBuiltAnswerNothing) {
  // An inquiry routed to a peer that is not installed, with its parameters and a fragment of the
  // line it must log.
  struct Forwarded {
    uint16_t number;
    Bytes params;
    const char *log;
  };
  const Forwarded forwarded[] = {
      {2, {}, "camera-module link not built yet: inquiry 2 from source 3"},
      {256, {}, "camera-module link not built yet: inquiry 256 from source 3"},
      {255, {0, 1}, "camera-module link not built yet: inquiry 255 from source 3"},
      {19, {}, "image-processor link not built yet: inquiry 19 from source 3"},
      {164, {}, "image-processor link not built yet: inquiry 164 from source 3"},
      {255, {0, 2}, "image-processor link not built yet: inquiry 255 from source 3"},
      {64, {}, "pan/tilt link not built yet: inquiry 64 from source 3"},
      {257, {}, "pan/tilt link not built yet: inquiry 257 from source 3"},
      {57, {}, "picture freeze not built yet: inquiry 57 from source 3"},
      {109, {}, "picture-and-audio mute not built yet: inquiry 109 from source 3"},
      {1, {}, "start-up state not built yet: inquiry 1 from source 3"},
      {157, {}, "white-balance calibration service not built yet: inquiry 157"},
      {227, {}, "identity getters not built yet: inquiry 227"},
      {228, {}, "identity getters not built yet: inquiry 228"},
      {253, {}, "video output chip register access not built yet: inquiry 253"},
  };
  iq_->ccm_mode = 1;  // 269 then asks the image processor
  for (const Forwarded &f : forwarded) {
    SCOPED_TRACE(f.number);
    FuncCmdMsg inquiry = Inquiry(f.number, SRC_VISCA_IP, f.params);
    testing::internal::CaptureStdout();
    InquiryStatus(&inquiry);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(f.log), std::string::npos) << out;
    EXPECT_TRUE(QueueEmpty());
  }
  // Runs after the loop with ccm_mode still 1; only the missing reply is checked, not a log line.
  FuncCmdMsg ccm = Inquiry(269, SRC_VISCA_IP);
  InquiryStatus(&ccm);
  EXPECT_TRUE(QueueEmpty());
}

// Fake peers record what they were asked.
struct PeerLog {
  // Module code and answer-buffer contents seen by fake_cm. At that moment the buffer holds the
  // inquiry's parameters.
  uint16_t cm_code = 0;
  Bytes cm_params;
  // Any value other than 1 makes fake_cm fail and leave the reply untouched.
  int cm_result = 1;
  std::vector<uint16_t> isp_asked;
  int pt_calls = 0;
};
// Shared by the plain-function fakes and reset by LinkedInquiryTest::SetUp, so each test starts
// with empty records.
PeerLog g_log;

// Copies the answer bytes before overwriting them, so cm_params records what the service placed
// there.
int fake_cm(uint16_t code, FuncAckMsg *reply) {
  g_log.cm_code = code;
  g_log.cm_params.assign(reply->answer, reply->answer + 16);
  if (g_log.cm_result != 1) return 0;
  const uint8_t answer[5] = {0x90, 0x50, 0x02, 0x03, 0xFF};
  memset(reply->answer, 0, sizeof reply->answer);
  memcpy(reply->answer, answer, sizeof answer);
  reply->reply_len = sizeof answer;
  return 1;
}

// The image processor answers inquiry n with nibbles of n + 1 at 9..10 (and 4 bytes 1..4 for 255,
// six bytes 0xA0.. for 269), a whole record of its own with its own source byte.
int fake_isp(FuncAckMsg *reply) {
  // For example, inquiry 95 gives 96 = 0x60, answered as 6 and 0.
  g_log.isp_asked.push_back(reply->inq_id);
  const uint16_t n = reply->inq_id;
  memset(reply->answer, 0, sizeof reply->answer);
  reply->source = 99;
  if (n == 255) {
    memcpy(reply->answer, "\x01\x02\x03\x04", 4);
  } else if (n == 269) {
    memcpy(reply->answer, "\xA0\xA1\xA2\xA3\xA4\xA5", 6);
  } else {
    reply->answer[0] = static_cast<uint8_t>(((n + 1) >> 4) & 0x0F);
    reply->answer[1] = static_cast<uint8_t>((n + 1) & 0x0F);
  }
  return 1;
}

// Fills the whole reply, including source, kind and id. Only the seq it sets should be replaced by
// the service.
int fake_pt(const FuncCmdMsg *inquiry, FuncAckMsg *reply) {
  ++g_log.pt_calls;
  memset(reply, 0, sizeof *reply);
  reply->source = inquiry->source;
  reply->kind = KIND_INQUIRY;
  reply->inq_id = inquiry->func_id;
  const uint8_t answer[11] = {0x90, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  memcpy(reply->answer, answer, sizeof answer);
  reply->reply_len = sizeof answer;
  reply->seq = 0x11111111;  // overwritten with the inquiry's for VISCA over IP
  return 1;
}

class LinkedInquiryTest : public InquiryTest {
 protected:
  void SetUp() override {
    InquiryTest::SetUp();
    g_log = PeerLog{};
    // Value-initialised, so every peer not set here stays null.
    InquiryPeers peers{};
    peers.camera_module = fake_cm;
    peers.image_processor = fake_isp;
    peers.pan_tilt = fake_pt;
    Inquiry_SetPeers(&peers);
  }
};

TEST_F(LinkedInquiryTest, CameraModuleByModuleCode) {
  // Pairs of inquiry number and the module code passed on: 14 goes as 13 and 78 as 77, while the
  // others are unchanged.
  const std::pair<uint16_t, uint16_t> codes[] = {{2, 2}, {14, 13}, {78, 77}, {256, 256}};
  for (const auto &[number, code] : codes) {
    FuncAckMsg reply;
    ASSERT_TRUE(Ask(number, &reply, {5, 6})) << number;
    EXPECT_EQ(g_log.cm_code, code);
    // Parameters 5 and 6 already sit in the answer buffer when the module is called.
    EXPECT_EQ(Bytes(g_log.cm_params.begin(), g_log.cm_params.begin() + 3), Bytes({5, 6, 0}));
    EXPECT_EQ(reply.reply_len, 5);
    EXPECT_EQ(AnswerBytes(reply, 6), Bytes({0x90, 0x50, 0x02, 0x03, 0xFF, 0}));
  }
  // No answer within the module's second: 16 zero bytes, still sent.
  g_log.cm_result = 0;
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(7, &reply, {5, 6}));
  EXPECT_EQ(reply.reply_len, 0);
  EXPECT_EQ(AnswerBytes(reply), Bytes(16, 0));
  // Inquiry 255 with a sub-function other than 2 and 5 is the module's inquiry 255.
  ASSERT_TRUE(Ask(255, &reply, {0, 7}));
  EXPECT_EQ(g_log.cm_code, 255);
}

TEST_F(LinkedInquiryTest, PanTiltAnswersTheWholeReply) {
  // Sent as VISCA over IP so that the service's copy of seq and client into the peer's reply can
  // be seen.
  FuncCmdMsg inquiry = Inquiry(64, SRC_VISCA_IP);
  inquiry.seq = 42;
  inquiry.client[0] = 2;
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(inquiry, 6, &reply));
  EXPECT_EQ(g_log.pt_calls, 1);
  EXPECT_EQ(reply.reply_len, 11);
  EXPECT_EQ(AnswerBytes(reply, 11), Bytes({0x90, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}));
  // fake_pt set seq to 0x11111111; the inquiry's 42 replaces it.
  EXPECT_EQ(reply.seq, 42u);
  EXPECT_EQ(reply.client[0], 2);
}

TEST_F(LinkedInquiryTest, ImageProcessorAnswers) {
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(95, &reply));
  EXPECT_EQ(g_log.isp_asked, std::vector<uint16_t>({95}));
  EXPECT_EQ(reply.source, 99);  // the whole record as the image processor gave it
  EXPECT_EQ(AnswerBytes(reply, 2), Bytes({6, 0}));

  // 255 sub-function 2: the four answer bytes as a 16-byte message.
  ASSERT_TRUE(Ask(255, &reply, {0, 2}));
  // Each of the fake's bytes 1..4 becomes a zero followed by the byte, between the 0x90 0x50
  // header and a closing 0xFF at the last byte.
  EXPECT_EQ(AnswerBytes(reply), Bytes({0x90, 0x50, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0xFF}));
  EXPECT_EQ(reply.reply_len, 16);

  // 269 with a colour-matrix mode: the image processor's six values, the mode at byte 9.
  iq_->ccm_mode = 2;
  ASSERT_TRUE(Ask(269, &reply));
  // Mode 2 comes first, then each of 0xA0..0xA5 as nibbles 0x0A and 0..5.
  EXPECT_EQ(AnswerBytes(reply, 13),
            Bytes({2, 0x0A, 0, 0x0A, 1, 0x0A, 2, 0x0A, 3, 0x0A, 4, 0x0A, 5}));
}

TEST_F(LinkedInquiryTest, CameraBlockAsksTheImageProcessor) {
  // Gain (21) = 0x16, iris (34) = 0x23, shutter (27) = 0x1C by the fake.
  struct Mode {
    uint8_t ae_mode;
    Bytes values;  // bytes 17..19
  };
  const Mode modes[] = {
      {3, {0x09, 0x0A, 0x08}},   // manual: shutter, iris, gain from the last memory
      {10, {0x06, 0x1C, 0x23}},  // shutter priority
      {11, {0x16, 0x07, 0x23}},  // iris priority
      {0, {0x16, 0x1C, 0x23}},   // auto
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE(static_cast<int>(m.ae_mode));
    g_log.isp_asked.clear();
    // Cleared for each mode so only the bytes set below feed the answer.
    memset(lm_, 0, sizeof *lm_);
    lm()[0] = m.ae_mode;
    lm()[6] = 0x06, lm()[7] = 0x07, lm()[8] = 0x08, lm()[9] = 0x09, lm()[10] = 0x0A;
    // Bytes 23 = 0x5A and 24 = 0x6B open the answer as nibbles 5, 0x0A, 6, 0x0B.
    lm()[23] = 0x5A, lm()[24] = 0x6B, lm()[22] = 0x13, lm()[27] = 0x24, lm()[5] = 0x3E;
    lm()[21] = 2, lm()[4] = 3, lm()[18] = 2, lm()[1] = 3, lm()[16] = 2;
    FuncAckMsg reply;
    ASSERT_TRUE(Ask(164, &reply));
    // All three values are asked in this order in every mode, including manual, where the answer
    // uses last-memory bytes instead.
    EXPECT_EQ(g_log.isp_asked, std::vector<uint16_t>({21, 34, 27}));
    // Byte 15 holds the low nibble of the AE mode; bytes 17..19 come from the mode table above.
    Bytes expected = {5, 0x0A, 6, 0x0B, 3, 4, static_cast<uint8_t>(m.ae_mode & 0x0F), 0x15};
    expected.insert(expected.end(), m.values.begin(), m.values.end());
    expected.push_back(0);
    expected.push_back(0x0E);
    EXPECT_EQ(AnswerBytes(reply, 13), expected);
  }
}

// ---- Values of other areas ----------------------------------------------------------------------

uint8_t g_initial = 0, g_freeze = 3, g_mute = 2;
void optical_zoom(uint8_t *v) {
  *v = 0x1E;
}
void resolution(uint8_t *v) {
  *v = 0xFF;
}
// Fills all 12 bytes with no terminator; inquiries 228 and 293 both answer them.
void model_name(uint8_t name[12]) {
  memcpy(name, "MODEL-NAME12", 12);
}
int g_refreshes = 0;
void refresh_name() {
  ++g_refreshes;
}
// Writes a 13-byte message, so reply_len must be 13.
void wb_service(const FuncCmdMsg *, FuncAckMsg *reply) {
  const uint8_t m[13] = {0x90, 0x50, 0, 8, 0, 0x0A, 0, 0, 0, 0, 0, 7, 0xFF};
  memcpy(reply->answer, m, sizeof m);
  reply->reply_len = sizeof m;
}
// Parameter 1 gives 0xB0C1, which inquiry 253 answers as nibbles 0x0B, 0, 0x0C, 1 inside a
// seven-byte message.
uint16_t chip_read(const FuncCmdMsg *inquiry) {
  return static_cast<uint16_t>(0xB0C0 + inquiry->param[0]);
}

TEST_F(InquiryTest, ValuesOfOtherAreasOnceInstalled) {
  InquiryPeers peers{};
  // The service reads these bytes through the pointers, so setting g_initial to 1 later changes
  // inquiry 1's answer.
  peers.initial_processing = &g_initial;
  peers.freeze_state = &g_freeze;
  peers.audio_mute = &g_mute;
  peers.optical_zoom_get = optical_zoom;
  peers.resolution_limit_get = resolution;
  peers.model_name_get = model_name;
  peers.camera_name_refresh = refresh_name;
  peers.wb_calibration = wb_service;
  peers.video_chip_read = chip_read;
  // Replaces the fixture's null peers for this test; TearDown clears them again.
  Inquiry_SetPeers(&peers);
  struct Case {
    uint16_t number;
    Bytes answer;
    uint8_t length;
  };
  // Inquiry 227 answers optical zoom 0x1E as nibbles 1, 0x0E, and 229 answers resolution limit
  // 0xFF as 0x0F, 0x0F. reply_len is set only for whole messages.
  const Case cases[] = {
      {1, {0}, 0},
      {57, {3}, 0},
      {109, {2}, 0},
      {227, {1, 0x0E}, 0},
      {229, {0x0F, 0x0F}, 0},
      {228, {'M', 'O', 'D', 'E', 'L', '-', 'N', 'A', 'M', 'E', '1', '2'}, 0},
      {293, {'M', 'O', 'D', 'E', 'L', '-', 'N', 'A', 'M', 'E', '1', '2'}, 0},
      {157, {0x90, 0x50, 0, 8, 0, 0x0A, 0, 0, 0, 0, 0, 7, 0xFF}, 13},
      {253, {0x90, 0x50, 0x0B, 0, 0x0C, 1, 0xFF}, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    FuncAckMsg reply;
    ASSERT_TRUE(Ask(c.number, &reply, {1}));
    EXPECT_EQ(AnswerBytes(reply, c.answer.size()), c.answer);
    EXPECT_EQ(reply.reply_len, c.length);
  }
  g_initial = 1;
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(1, &reply));
  EXPECT_EQ(reply.answer[0], 1);
  // Inquiry 189 calls the name-refresh hook once while answering.
  ASSERT_TRUE(Ask(189, &reply));
  EXPECT_EQ(g_refreshes, 1);
}

}  // namespace
