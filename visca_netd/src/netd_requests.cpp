// The request path: one decoded message becomes a command record for camctl or a reply.
#include <string.h>

#include "netd.h"
#include "netd_shared.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "visca_decode.h"

namespace {

void SendToCamctl(const FuncCmdMsg &cmd) {
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &cmd, MSGSIZE_FUNC_CMD) != 1) {
    CAM_LOG("command record not sent (FuncId %d)", cmd.func_id);
  }
}

}  // namespace

void Return_VISCA_INQ_Msg(uint8_t source, int row, const ViscaPacket &packet) {
  FuncCmdMsg cmd;
  ViscaBuildInquiryCmd(source, row, packet, &cmd);
  SendToCamctl(cmd);
}

void VISCA_Command_Porcess(uint8_t source, const ViscaPacket &packet) {
  ViscaDecodeResult r;
  ViscaDecode(source, packet, NetdDecodeState(), &r);
  NetdApplyDecodeEffects(r);
  if (r.unsupported) CAM_LOG("not support command id=%x", r.row);
  switch (r.outcome) {
    case VISCA_OUT_DROP:
    case VISCA_OUT_SILENT:
      break;
    case VISCA_OUT_FORWARD:
      if (r.inquiry) {
        Return_VISCA_INQ_Msg(source, r.row, packet);
      } else {
        SendToCamctl(r.cmd);
      }
      break;
    case VISCA_OUT_REPLY:
      VISCAMessage(source, r.socket, r.reply_code, packet.seq, packet.client, packet.message);
      break;
  }
}
