// Acknowledged sends and the gateway inquiry against a scripted camctl link.
#include "rmip_camctl.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <vector>

#include "rmip_proto.h"

namespace {

// Plays camctl: records what is sent, answers from a script. An empty script is an answer that
// never comes (the receive reports a timeout at once).
struct ScriptedCamctl {
  // Every record handed to Send, in order, including failed sends.
  std::vector<FuncCmdMsg> sent;
  std::deque<int> answers;  // byte 7 of each answer; -1 = no answer this time
  // The wait bound of each Receive call, checked against RMIP_ANSWER_WAIT_MS.
  std::vector<uint32_t> waits;
  uint8_t inquiry_answer[4] = {};
  // 1 means the queue accepted the record; 0 makes Send report failure.
  int send_result = 1;

  RmipCamctlLink Link() { return RmipCamctlLink{Send, Receive, this}; }

  static int Send(void *ctx, const FuncCmdMsg &cmd) {
    auto *self = static_cast<ScriptedCamctl *>(ctx);
    self->sent.push_back(cmd);
    return self->send_result;
  }
  // Returns 0 for no answer (an empty script or a negative entry) and 1 otherwise. Each answer
  // carries the scripted reply byte and a copy of inquiry_answer.
  static int Receive(void *ctx, FuncAckMsg *ack, uint32_t ms) {
    auto *self = static_cast<ScriptedCamctl *>(ctx);
    self->waits.push_back(ms);
    if (self->answers.empty()) return 0;
    const int status = self->answers.front();
    self->answers.pop_front();
    if (status < 0) return 0;
    memset(ack, 0, sizeof(*ack));
    ack->source = SRC_NETWORK;
    ack->reply = static_cast<uint8_t>(status);
    memcpy(ack->answer, self->inquiry_answer, 4);
    return 1;
  }
};

FuncCmdMsg Cmd(uint16_t func_id) {
  FuncCmdMsg cmd;
  // Any fixed parameter bytes will do; the test only checks that each attempt resends this exact
  // record.
  const uint8_t nibbles[8] = {0xC, 0, 0xA, 8, 0, 0, 1, 4};
  RmipBuildCmd(func_id, nibbles, sizeof(nibbles), &cmd);
  return cmd;
}

// Each attempt needs a 1 (accepted) and then a 2 (completed). For example, {8, 1, 2} fails on the
// first attempt with 8 and succeeds on the second, giving 2 sends. A 1 followed by no answer or by
// 8 also fails the attempt.
TEST(RmipAckedSend, OutcomesOverThreeAttempts) {
  struct Case {
    const char *what;
    std::deque<int> answers;
    uint16_t result;
    size_t sends;
  };
  const Case cases[] = {
      {"accepted then completed", {1, 2}, 0, 1},
      {"refused, then accepted and completed", {8, 1, 2}, 0, 2},
      {"no answer twice, then completed", {-1, -1, 1, 2}, 0, 3},
      {"accepted, no completion, then completed", {1, -1, 1, 2}, 0, 2},
      {"refused three times", {8, 8, 8}, RMIP_SEND_FAILED, 3},
      {"completion without acknowledgement", {2, 2, 2}, RMIP_SEND_FAILED, 3},
      {"acknowledged, then refused, three times", {1, 8, 1, 8, 1, 8}, RMIP_SEND_FAILED, 3},
      {"camctl never answers", {}, RMIP_SEND_FAILED, 3},
  };
  for (const Case &c : cases) {
    ScriptedCamctl camctl;
    camctl.answers = c.answers;
    const FuncCmdMsg cmd = Cmd(RMIP_FUNC_IP_ADDRESS);
    EXPECT_EQ(Send_Cmd_From_NET_Wait_Ack(camctl.Link(), cmd), c.result) << c.what;
    EXPECT_EQ(camctl.sent.size(), c.sends) << c.what;
    for (const FuncCmdMsg &s : camctl.sent) {
      EXPECT_EQ(memcmp(&s, &cmd, sizeof(cmd)), 0) << c.what;  // every attempt resends as is
    }
    for (uint32_t w : camctl.waits) EXPECT_EQ(w, RMIP_ANSWER_WAIT_MS) << c.what;
    // An empty script proves the sender read exactly the scripted answers, no more and no fewer.
    EXPECT_TRUE(camctl.answers.empty()) << c.what;
  }
}

// With every queue send failing, no receive is attempted (waits stays empty), yet all three
// attempts are still made.
TEST(RmipAckedSend, FailedQueueSendCountsAsAnAttempt) {
  ScriptedCamctl camctl;
  camctl.send_result = 0;
  EXPECT_EQ(Send_Cmd_From_NET_Wait_Ack(camctl.Link(), Cmd(RMIP_FUNC_NETMASK)), RMIP_SEND_FAILED);
  EXPECT_EQ(camctl.sent.size(), 3u);
  EXPECT_TRUE(camctl.waits.empty());
}

TEST(RmipAckedSend, DhcpAndNameRecords) {
  ScriptedCamctl camctl;
  // Two answers per record: two DHCP records and one name record use all six.
  camctl.answers = {1, 2, 1, 2, 1, 2};
  EXPECT_EQ(setDHCPOn_IP(camctl.Link(), 0), 0);
  EXPECT_EQ(setDHCPOn_IP(camctl.Link(), 1), 0);
  ASSERT_EQ(camctl.sent.size(), 2u);
  EXPECT_EQ(camctl.sent[0].func_id, RMIP_FUNC_DHCP_ONOFF);
  EXPECT_EQ(camctl.sent[0].param[0], RMIP_DHCP_OFF);
  EXPECT_EQ(camctl.sent[1].param[0], RMIP_DHCP_ON);
  EXPECT_EQ(camctl.sent[0].source, SRC_NETWORK);

  EXPECT_EQ(Update_CamName(camctl.Link(), "abcdefgh"), 0);
  ASSERT_EQ(camctl.sent.size(), 3u);
  EXPECT_EQ(camctl.sent[2].func_id, RMIP_FUNC_CAMERA_ID_WRITE);
  // The name is padded with zeros to 16 parameter bytes.
  EXPECT_EQ(memcmp(camctl.sent[2].param, "abcdefgh\0\0\0\0\0\0\0\0", 16), 0);

  // Names of 0 or 9 characters are not sent at all.
  EXPECT_EQ(Update_CamName(camctl.Link(), ""), RMIP_SEND_FAILED);
  EXPECT_EQ(Update_CamName(camctl.Link(), "abcdefghi"), RMIP_SEND_FAILED);
  EXPECT_EQ(camctl.sent.size(), 3u);
}

TEST(RmipInquiry, GatewayAnswerBytesOrFailure) {
  ScriptedCamctl camctl;
  const uint8_t stored[4] = {192, 168, 100, 1};
  memcpy(camctl.inquiry_answer, stored, 4);
  // A single reply of 0 completes the inquiry, and the four answer bytes become the gateway
  // octets.
  camctl.answers = {0};
  uint8_t gw[4] = {};
  EXPECT_EQ(Send_VISCA_InqiryCmd_from_NET(camctl.Link(), RMIP_INQ_GATEWAY, gw), 0);
  EXPECT_EQ(memcmp(gw, stored, 4), 0);
  ASSERT_EQ(camctl.sent.size(), 1u);
  EXPECT_EQ(camctl.sent[0].kind, KIND_INQUIRY);
  EXPECT_EQ(camctl.sent[0].func_id, RMIP_INQ_GATEWAY);

  // The script is now empty, so no answer arrives and the inquiry returns -1.
  EXPECT_EQ(Send_VISCA_InqiryCmd_from_NET(camctl.Link(), RMIP_INQ_GATEWAY, gw), -1);  // silent
  camctl.send_result = 0;
  EXPECT_EQ(Send_VISCA_InqiryCmd_from_NET(camctl.Link(), RMIP_INQ_GATEWAY, gw), -1);
}

}  // namespace
