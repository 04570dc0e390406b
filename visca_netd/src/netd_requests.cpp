// The request path: one decoded message becomes a command record for camctl or a reply.
#include <pthread.h>
#include <string.h>
#include <sys/msg.h>

#include "netd.h"
#include "netd_flow.h"
#include "netd_shared.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "visca_decode.h"

namespace {

pthread_mutex_t g_flow_mutex = PTHREAD_MUTEX_INITIALIZER;
NetdFlowTable g_flow;
bool g_flow_started = false;

uint64_t now_ms() {
  return OS_GetTimeusc() / 1000u;
}

// Over the bound, or the queue full after all: the client learns it at once and may send again.
void answer_buffer_full(uint8_t source, const ViscaPacket &packet) {
  VISCAMessage(source, 0, REPLY_BUFFER_FULL, packet.seq, packet.client, packet.message);
}

// Forwards a request to camctl without ever waiting on the control queue.
void SendToCamctl(uint8_t source, const FuncCmdMsg &cmd, const ViscaPacket &packet) {
  pthread_mutex_lock(&g_flow_mutex);
  const bool admitted =
      !g_flow_started || NetdFlow_Admit(&g_flow, packet.client, packet.seq, now_ms());
  pthread_mutex_unlock(&g_flow_mutex);
  if (!admitted) {
    answer_buffer_full(source, packet);
    return;
  }
  if (OrvaneMsgSnd_Wait(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &cmd, MSGSIZE_FUNC_CMD, 0) != 1) {
    NetdFlowAnswered(packet.client, packet.seq);
    answer_buffer_full(source, packet);
  }
}

}  // namespace

void NetdFlowStart() {
  uint32_t queue_bytes = 16384;  // the system's default when the queue cannot be asked
  msqid_ds info{};
  const int id = OrvaneMsgId(MSGKEY_CONTROL);
  if (id >= 0 && msgctl(id, IPC_STAT, &info) == 0) {
    queue_bytes = static_cast<uint32_t>(info.msg_qbytes);
  }
  pthread_mutex_lock(&g_flow_mutex);
  NetdFlow_Init(&g_flow, NetdFlow_TotalLimit(queue_bytes, MSGSIZE_FUNC_CMD));
  g_flow_started = true;
  pthread_mutex_unlock(&g_flow_mutex);
  CAM_LOG("at most %d requests outstanding towards camctl, %d per client", g_flow.total_limit,
          NETD_FLOW_PER_CLIENT);
}

void NetdFlowAnswered(const uint8_t *client, const uint8_t *seq) {
  pthread_mutex_lock(&g_flow_mutex);
  if (g_flow_started) NetdFlow_Release(&g_flow, client, seq);
  pthread_mutex_unlock(&g_flow_mutex);
}

void Return_VISCA_INQ_Msg(uint8_t source, int row, const ViscaPacket &packet) {
  FuncCmdMsg cmd;
  ViscaBuildInquiryCmd(source, row, packet, &cmd);
  SendToCamctl(source, cmd, packet);
}

void VISCA_Command_Porcess(uint8_t source, const ViscaPacket &packet) {
  ViscaDecodeResult r;
  ViscaDecode(source, packet, NetdDecodeState(), &r);
  NetdApplyDecodeEffects(r);
  if (r.unsupported && NetdLogAllowed(NETD_LOG_UNSUPPORTED, "not support command")) {
    CAM_LOG("not support command id=%x", r.row);
  }
  switch (r.outcome) {
    case VISCA_OUT_DROP:
    case VISCA_OUT_SILENT:
      break;
    case VISCA_OUT_FORWARD:
      if (r.inquiry) {
        Return_VISCA_INQ_Msg(source, r.row, packet);
      } else {
        SendToCamctl(source, r.cmd, packet);
      }
      break;
    case VISCA_OUT_REPLY:
      VISCAMessage(source, r.socket, r.reply_code, packet.seq, packet.client, packet.message);
      break;
  }
}
