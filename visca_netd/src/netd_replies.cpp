// The reply path: reply records on the VISCA reply queue, the answer receiver ("IP_Core_Rx")
// and the reply sender ("IP_Feedback").
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "netd.h"
#include "netd_shared.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "visca_reply.h"

int g_visca_server_fd = -1;
int g_visca_reply_fd = -1;

namespace {

constexpr uint32_t kQueueGoneRetryMs = 100;

// One message for a serving loop. A queue that is gone (removed, or never opened) is waited on
// in steps with one log line per outage, so the real-time task does not spin on the failure.
int ServeGet(uint32_t key, long type, void *buffer, uint32_t size, bool *reported) {
  errno = 0;
  if (OrvaneMsgGet_Serve(key, type, buffer, size) == 1) {
    *reported = false;
    return 1;
  }
  if (OrvaneMsgId(key) < 0 || errno == EINVAL || errno == EIDRM) {
    if (!*reported) CAM_ERROR("queue 0x%x not available, waiting for it", key);
    *reported = true;
    OS_msleep(kQueueGoneRetryMs);
  }
  return 0;
}

// Never waits: with the reply queue full (a flood being answered) the reply is sent from the
// calling thread instead, so neither the receive loop nor the answer task stalls on it.
void Post(const ViscaReplyRecord &rec) {
  if (OrvaneMsgSnd_Wait(MSGKEY_VISCA_REPLY, MSGTYPE_VREPLY_IP, &rec, MSGSIZE_VISCA_REPLY, 0) == 1) {
    return;
  }
  if (ParseMsg(rec.kind, rec.seq, rec.reply, rec.length, rec.client) != 0) {
    CAM_LOG("reply record not posted (kind %d)", rec.kind);
  }
}

int LoadFd(const int *fd) {
  return __atomic_load_n(fd, __ATOMIC_ACQUIRE);
}

}  // namespace

void VISCAMessage(uint8_t source, uint8_t socket, uint8_t code, const uint8_t *seq,
                  const uint8_t *client, const uint8_t * /*message*/) {
  (void)source;
  if (code == VREPLY_PASSTHRU_CM || code == VREPLY_PASSTHRU_DEBUG) {
    // The camera-module download and debug pass-through needs a serial side this system does
    // not have: the client is told nothing and nothing is posted.
    CAM_LOG("pass-through request %d: no serial side, nothing sent", code);
    return;
  }
  ViscaReplyRecord rec;
  ViscaLocalAnswerState local{};
  if (code == VREPLY_UPGRADE_STATE) local = NetdLocalAnswerState();
  if (ViscaBuildReplyRecord(socket, code, seq, client, local.upgrade_state, local.upgrade_progress,
                            &rec) == 1) {
    Post(rec);
  }
}

void ViscaInquiryAck(uint8_t /*source*/, const FuncAckMsg &ack) {
  ViscaReplyRecord rec;
  ViscaBuildInquiryReply(ack, NetdLocalAnswerState(), &rec);
  Post(rec);
}

int Cmd_Core_Get(uint8_t source) {
  static bool queue_gone_reported = false;  // only the answer task calls this
  FuncAckMsg ack;
  if (ServeGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, &ack, MSGSIZE_FUNC_ACK,
               &queue_gone_reported) != 1) {
    return 0;
  }
  uint8_t seq[4];
  memcpy(seq, &ack.seq, sizeof(seq));
  NetdFlowAnswered(ack.client, seq);
  if (ack.kind == KIND_COMMAND) {
    VISCAMessage(source, ack.socket, ack.reply, seq, ack.client, nullptr);
  } else if (ack.kind == KIND_INQUIRY) {
    ViscaInquiryAck(source, ack);
  }
  return 1;
}

int SendReply(const uint8_t *data, int length, const uint8_t *client) {
  sockaddr_in dest;
  memcpy(&dest, client, sizeof(dest));  // each send works on its own copy
  const uint8_t *ip = reinterpret_cast<const uint8_t *>(&dest.sin_addr);
  const bool loopback_net = ip[0] == 127 && ip[1] == 0;
  int fd = LoadFd(&g_visca_server_fd);
  if (!loopback_net && NetdJoystickMode()) {
    // Joystick controllers listen on the VISCA port, not on the port they sent from.
    dest.sin_port = htons(VISCA_IP_PORT);
    fd = LoadFd(&g_visca_reply_fd);
  }
  return static_cast<int>(sendto(fd, data, static_cast<size_t>(length), 0,
                                 reinterpret_cast<const sockaddr *>(&dest), sizeof(dest)));
}

int ParseMsg(uint8_t kind, const uint8_t *seq, const uint8_t *reply, int length,
             const uint8_t *client) {
  uint8_t out[VISCA_TX_MAX];
  const int n = ViscaBuildReplyDatagram(kind, seq, reply, length, out);
  int rc = n < 0 ? -1 : 0;
  if (rc == 0 && SendReply(out, n, client) < 0) rc = -2;
  if (rc != 0 && NetdLogAllowed(NETD_LOG_SEND_ERROR, "SendReply/ParseMsg Error")) {
    if (rc == -2) CAM_LOG("SendReply Error !");
    CAM_LOG("ParseMsg Error !");
  }
  if (rc != 0) rc = -1;
  return rc;
}

void *IP_Core_Rx_Task(void * /*arg*/) {
  OS_BlockSigint();
  for (;;) Cmd_Core_Get(SRC_VISCA_IP);
  return nullptr;
}

void *IP_Feedback_Task(void * /*arg*/) {
  OS_BlockSigint();
  bool queue_gone_reported = false;
  for (;;) {
    ViscaReplyRecord rec;
    if (ServeGet(MSGKEY_VISCA_REPLY, MSGTYPE_VREPLY_IP, &rec, MSGSIZE_VISCA_REPLY,
                 &queue_gone_reported) != 1) {
      continue;
    }
    ParseMsg(rec.kind, rec.seq, rec.reply, rec.length, rec.client);
  }
  return nullptr;
}
