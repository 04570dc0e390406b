// Replies to the command sources on the control queue.
#include "dispatch_reply.h"

#include <string.h>

#include "handler_contract.h"
#include "runtime/log.h"
#include "runtime/msgq.h"

namespace {

constexpr uint32_t kMainLoopReplyWaitMs = 20;

// FuncIds whose completion is not sent to UVC (source 8); the acknowledgement still is.
constexpr uint16_t kUvcNoCompletion[] = {61,  62,  66,  133, 154, 155, 156, 157, 158, 159,
                                         160, 161, 162, 163, 209, 345, 346, 357, 440};

// Linear scan of the 19 listed FuncIds; true only for an exact match.
bool uvc_completion_suppressed(uint16_t func_id) {
  for (uint16_t id : kUvcNoCompletion) {
    if (id == func_id) return true;
  }
  return false;
}

}  // namespace

// The system source has no fixed type: byte 1 of its command is used as the message type itself,
// so a byte1 of 0 means no channel. Any other source not listed returns 0.
long Dispatch_ReplyType(uint8_t source, uint8_t byte1) {
  switch (source) {
    case SRC_SERIAL_VISCA:
      return MSGTYPE_CTRL_ACK_SERIAL;
    case SRC_VISCA_IP:
      return MSGTYPE_CTRL_ACK_VISCA_IP;
    case SRC_NETWORK:
      return MSGTYPE_CTRL_ACK_NET;
    case SRC_OSD:
      return MSGTYPE_CTRL_ACK_OSD;
    case SRC_ONVIF:
      return MSGTYPE_CTRL_ACK_ONVIF;
    case SRC_UVC:
      return MSGTYPE_CTRL_ACK_UVC;
    case SRC_SYSTEM:
      return byte1;
    default:
      return 0;
  }
}

static void send_ack(const FuncAckMsg &ack) {
  long type = Dispatch_ReplyType(ack.source, ack.kind);
  // A nonpositive type means there is nowhere to send; the reply is logged and dropped.
  if (type <= 0) {
    CAM_LOG("no reply channel for source %u (type %ld)", static_cast<unsigned>(ack.source), type);
    return;
  }
  // The main loop serves every source: on a full queue it drops the answer after a short wait
  // rather than stalling every other source for seconds.
  const uint32_t wait_ms = Orvane_OnMainThread() ? kMainLoopReplyWaitMs : ORVANE_MSG_SEND_WAIT_MS;
  // A failed or timed-out send is logged and not retried.
  if (OrvaneMsgSnd_Wait(MSGKEY_CONTROL, type, &ack, MSGSIZE_FUNC_ACK, wait_ms) != 1) {
    CAM_ERROR("reply to source %u failed", static_cast<unsigned>(ack.source));
  }
}

void Orvane_Msg_Send(uint8_t source, uint8_t byte1, uint8_t socket, uint8_t code) {
  FuncAckMsg ack;
  // Zeroing leaves seq and client at zero in replies to sources other than VISCA over IP.
  memset(&ack, 0, sizeof ack);
  ack.source = source;
  ack.kind = byte1;
  ack.socket = socket;
  ack.reply = code;
  send_ack(ack);
}

void Orvane_Msg_Send_VISCA_IP(uint8_t source, uint8_t byte1, uint8_t socket, uint8_t code,
                              uint32_t seq, const uint8_t client[16]) {
  FuncAckMsg ack;
  memset(&ack, 0, sizeof ack);
  ack.source = source;
  ack.kind = byte1;
  ack.socket = socket;
  ack.reply = code;
  ack.seq = seq;
  // The command's sequence number and 16-byte client address are echoed in the reply.
  memcpy(ack.client, client, sizeof ack.client);
  send_ack(ack);
}

// False for sources never answered (IR and the two no-reply sources), for network FuncId 329 with
// param 3, for OSD FuncId 137, and for UVC completions of listed FuncIds; UVC acknowledgements of
// those ids still pass.
bool Dispatch_ReplyAllowed(const FuncCmdMsg &record, ReplyKind kind) {
  const uint8_t source = record.source;
  const uint16_t func_id = record.func_id;
  if (source == SRC_IR || source == SRC_SERIAL_NOREPLY || source == SRC_UVC_NOREPLY) return false;
  if (source == SRC_NETWORK && func_id == 329 && record.param[0] == 3) return false;
  if (source == SRC_OSD && func_id == 137) return false;
  if (source == SRC_UVC && kind == ReplyKind::kCompletion && uvc_completion_suppressed(func_id)) {
    return false;
  }
  return true;
}

void Dispatch_Reply(const FuncCmdMsg &record, ReplyKind kind, uint8_t socket, uint8_t code) {
  // Acknowledgements and completions both pass through here, so the filter applies to each;
  // record.kind goes out as byte1, which picks the message type for the system source.
  if (!Dispatch_ReplyAllowed(record, kind)) return;
  if (record.source == SRC_VISCA_IP) {
    Orvane_Msg_Send_VISCA_IP(record.source, record.kind, socket, code, record.seq, record.client);
  } else {
    Orvane_Msg_Send(record.source, record.kind, socket, code);
  }
}
