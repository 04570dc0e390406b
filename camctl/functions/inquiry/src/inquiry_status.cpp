// InquiryStatus: one inquiry record in, one answer out on the source's reply channel. Runs on
// the main thread, outside the command sockets and the lock matrix.
#include <string.h>

#include "camctl_locks.h"
#include "dispatch_reply.h"
#include "inquiry.h"
#include "inquiry_internal.h"
#include "inquiry_table.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "settings/last_mem_store.h"

namespace {

// Value-initialized, so every link and getter is null until Inquiry_SetPeers installs them. All
// the answer code reads it through Inq_Peers.
InquiryPeers g_peers{};

// offset is the table's argument. kLmFour with 271 copies bytes 271..274 in order. Any other kind
// leaves the reply as it is.
void fill_lm(InqKind kind, uint16_t offset, const LastMemRecord &lm, FuncAckMsg *reply) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&lm);
  switch (kind) {
    case InqKind::kLmByte:
      reply->answer[0] = bytes[offset];
      break;
    case InqKind::kLmNibbles:
      Inq_PutNibbles(&reply->answer[0], bytes[offset], 2);
      break;
    case InqKind::kLmFour:
      memcpy(&reply->answer[0], bytes + offset, 4);
      break;
    default:
      break;
  }
}

}  // namespace

void Inquiry_SetPeers(const InquiryPeers *peers) {
  // A null argument resets every entry to absent. Otherwise the struct is copied, so the caller's
  // copy need not outlive the call.
  g_peers = peers != nullptr ? *peers : InquiryPeers{};
}

const InquiryPeers &Inq_Peers() {
  return g_peers;
}

void Inq_PutNibbles(uint8_t *out, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    // Most significant nibble first: value 0xA5 with count 2 gives 0A 05. Bits above count nibbles
    // are dropped.
    out[i] = static_cast<uint8_t>((value >> (4 * (count - 1 - i))) & 0x0F);
  }
}

bool Inq_LastMemSnapshot(LastMemRecord *out, const FuncCmdMsg &inquiry) {
  if (pOrvane_LastMemroy == nullptr) {
    CAM_ERROR("last memory not attached: inquiry %u not answered",
              static_cast<unsigned>(inquiry.func_id));
    return false;
  }
  // Copied under Last_mem_mutex so the copy never holds a record that is only half updated.
  OSMutexLock(&Last_mem_mutex);
  memcpy(out, pOrvane_LastMemroy, sizeof *out);
  OSMutexUnlock(&Last_mem_mutex);
  return true;
}

void Inquiry_PrepareReply(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  // Zeroes the reply first, then pre-fills answer with the parameters. kEcho depends on this, and
  // any answer that writes fewer bytes leaves parameter bytes behind.
  memset(reply, 0, sizeof *reply);
  reply->source = inquiry.source;
  reply->kind = inquiry.kind;
  reply->inq_id = inquiry.func_id;
  memcpy(reply->answer, inquiry.param, sizeof reply->answer);
}

InquiryResult Inquiry_Answer(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const InqEntry rule = InquiryRuleOf(inquiry.func_id);
  switch (rule.kind) {
    case InqKind::kNone:
    case InqKind::kZero:
      memset(reply->answer, 0, sizeof reply->answer);
      return INQ_ANSWERED;
    case InqKind::kEcho:
      return INQ_ANSWERED;
    case InqKind::kLmByte:
    case InqKind::kLmNibbles:
    case InqKind::kLmFour: {
      LastMemRecord lm;
      if (!Inq_LastMemSnapshot(&lm, inquiry)) return INQ_NOT_ANSWERED;
      fill_lm(rule.kind, rule.arg, lm, reply);
      return INQ_ANSWERED;
    }
    case InqKind::kCameraModule:
      return Inq_AskCameraModule(rule.arg, inquiry, reply);
    case InqKind::kImageProcessor:
      return Inq_AskImageProcessor(inquiry.func_id, inquiry, reply);
    case InqKind::kPanTilt:
      return Inq_AskPanTilt(inquiry, reply);
    case InqKind::kSpecial:
      return Inq_AnswerSpecial(inquiry, reply);
  }
  // Reached only when rule.kind holds a value outside the enumeration.
  return INQ_NOT_ANSWERED;
}

int Inquiry_SendReply(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const long type = Dispatch_ReplyType(inquiry.source, inquiry.kind);
  if (type <= 0) {
    CAM_LOG("inquiry %u from source %u: the source has no reply channel",
            static_cast<unsigned>(inquiry.func_id), static_cast<unsigned>(inquiry.source));
    return 0;
  }
  if (inquiry.source == SRC_VISCA_IP) {
    // Also over an answer a peer gave whole.
    reply->seq = inquiry.seq;
    memcpy(reply->client, inquiry.client, sizeof reply->client);
  }
  // Returns 1 only when the queue send succeeds; a failure is logged and gives 0.
  if (OrvaneMsgSnd(MSGKEY_CONTROL, type, reply, MSGSIZE_FUNC_ACK) != 1) {
    CAM_ERROR("inquiry %u: reply to source %u failed", static_cast<unsigned>(inquiry.func_id),
              static_cast<unsigned>(inquiry.source));
    return 0;
  }
  return 1;
}

void InquiryStatus(FuncCmdMsg *record) {
  FuncAckMsg reply;
  Inquiry_PrepareReply(*record, &reply);
  // An inquiry that is not answered sends nothing, so its source receives no reply at all.
  if (Inquiry_Answer(*record, &reply) != INQ_ANSWERED) return;
  Inquiry_SendReply(*record, &reply);
}
