// Acknowledged commands and the gateway inquiry of the discovery task.
#include "rmip_camctl.h"

#include <stdio.h>
#include <string.h>

#include "rmip_proto.h"
#include "runtime/log.h"
#include "runtime/msgq.h"

namespace {

int QueueSend(void * /*ctx*/, const FuncCmdMsg &cmd) {
  // The link's ctx is unused here; the queue is reached by its key.
  return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &cmd, MSGSIZE_FUNC_CMD);
}

int QueueReceive(void * /*ctx*/, FuncAckMsg *ack, uint32_t ms) {
  return OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_NET, ack, MSGSIZE_FUNC_ACK, ms);
}

}  // namespace

RmipCamctlLink RmipQueueLink() {
  return RmipCamctlLink{QueueSend, QueueReceive, nullptr};
}

// Each attempt sends the record again and needs two answers in turn, REPLY_ACK and then
// REPLY_COMPLETION. A failed send, a missing answer or any other reply moves on to the next
// attempt, so a refusal is retried too. last_status keeps the last reply seen, for the error line.
uint16_t Send_Cmd_From_NET_Wait_Ack(const RmipCamctlLink &link, const FuncCmdMsg &cmd) {
  uint8_t last_status = 0;
  for (int attempt = 0; attempt < RMIP_SEND_ATTEMPTS; ++attempt) {
    if (link.send(link.ctx, cmd) != 1) continue;
    FuncAckMsg ack;
    if (link.receive(link.ctx, &ack, RMIP_ANSWER_WAIT_MS) != 1) continue;
    last_status = ack.reply;
    if (ack.reply != REPLY_ACK) continue;
    if (link.receive(link.ctx, &ack, RMIP_ANSWER_WAIT_MS) != 1) continue;
    last_status = ack.reply;
    if (ack.reply == REPLY_COMPLETION) return 0;
  }
  fprintf(stderr, "[%s:%d]--ERROR-- Send CMD(0x%x) exception_ack(0x%x) failed !!!\r\n",
          "src/visca_netd", 102, cmd.func_id, last_status);
  return RMIP_SEND_FAILED;
}

// Unlike a command, an inquiry is sent once with no retry, and the first answer is taken without
// checking its reply byte.
int Send_VISCA_InqiryCmd_from_NET(const RmipCamctlLink &link, uint16_t inquiry, uint8_t answer[4]) {
  FuncCmdMsg cmd;
  RmipBuildInquiry(inquiry, &cmd);
  if (link.send(link.ctx, cmd) != 1) {
    CAM_LOG("inquiry %u not sent", static_cast<unsigned>(inquiry));
    return -1;
  }
  FuncAckMsg ack;
  if (link.receive(link.ctx, &ack, RMIP_ANSWER_WAIT_MS) != 1) {
    CAM_LOG("inquiry %u: no answer within %u ms", static_cast<unsigned>(inquiry),
            RMIP_ANSWER_WAIT_MS);
    return -1;
  }
  memcpy(answer, ack.answer, 4);
  return 0;
}

uint16_t setDHCPOn_IP(const RmipCamctlLink &link, int flag) {
  // Any flag other than 1, including 0 and negative values, turns DHCP off.
  const uint8_t value = flag == 1 ? RMIP_DHCP_ON : RMIP_DHCP_OFF;
  FuncCmdMsg cmd;
  RmipBuildCmd(RMIP_FUNC_DHCP_ONOFF, &value, 1, &cmd);
  return Send_Cmd_From_NET_Wait_Ack(link, cmd);
}

uint16_t Update_CamName(const RmipCamctlLink &link, const char *name) {
  // A limit of 9 is enough to tell a name longer than 8 characters without scanning the rest of
  // it.
  const size_t n = strnlen(name, RMIP_CAM_NAME_MAX + 1);
  if (n < 1 || n > RMIP_CAM_NAME_MAX) return RMIP_SEND_FAILED;
  FuncCmdMsg cmd;
  RmipBuildCmd(RMIP_FUNC_CAMERA_ID_WRITE, reinterpret_cast<const uint8_t *>(name), n, &cmd);
  return Send_Cmd_From_NET_Wait_Ack(link, cmd);
}
