// Image-processor and menu requests, each answer wait bounded.
#include "isp_link.h"

#include <string.h>

#include "camctl_locks.h"
#include "runtime/cm_link.h"
#include "runtime/log.h"
#include "runtime/msgq.h"

namespace {

// Pairs a send mutex with a request type and its answer type; both channels share MSGKEY_ISP and
// are told apart by type.
struct Channel {
  OSMutex *mutex;
  long request_type;
  long answer_type;
};
const Channel kChannel1 = {&ipc_isp_send_mutex, MSGTYPE_ISP_CMD, MSGTYPE_ISP_CMD_ANSWER};
const Channel kChannel2 = {&ipc_isp_send_mutex2, MSGTYPE_ISP_CMD2, MSGTYPE_ISP_CMD2_ANSWER};

// Answers that arrived after their request gave up would be taken for the next one.
void DiscardStale(uint32_t key, long type, uint32_t size) {
  // Drains every waiting message of this type without blocking and only logs how many were thrown
  // away.
  uint8_t junk[MSGSIZE_ISP];
  int n = 0;
  while (OrvaneMsgGet_NonBlocking(key, type, junk, size) == 1) ++n;
  if (n > 0) CAM_LOG("%d late answer(s) of type %ld discarded", n, type);
}

// The code goes little-endian into the first two bytes: 0x0123 becomes 0x23, 0x01.
void PutCode(void *request, uint16_t code) {
  auto *p = static_cast<uint8_t *>(request);
  p[0] = static_cast<uint8_t>(code);
  p[1] = static_cast<uint8_t>(code >> 8);
}

// The mutex covers only the send; no answer is awaited, and any result other than 1 becomes 0.
int Send(const Channel &ch, void *request, uint16_t code) {
  PutCode(request, code);
  OSMutexLock(ch.mutex);
  const int ok = OrvaneMsgSnd(MSGKEY_ISP, ch.request_type, request, MSGSIZE_ISP);
  OSMutexUnlock(ch.mutex);
  return ok == 1 ? 1 : 0;
}

int SendAwait(const Channel &ch, void *answer_out, void *request, uint16_t code) {
  PutCode(request, code);
  uint8_t answer[MSGSIZE_ISP] = {};
  int answered = 0;
  // Held across discard, send and wait, so another caller on the same channel cannot take this
  // request's answer.
  OSMutexLock(ch.mutex);
  DiscardStale(MSGKEY_ISP, ch.answer_type, MSGSIZE_ISP);
  if (OrvaneMsgSnd(MSGKEY_ISP, ch.request_type, request, MSGSIZE_ISP) == 1) {
    answered =
        OrvaneMsgGet_Timed(MSGKEY_ISP, ch.answer_type, answer, MSGSIZE_ISP, ISP_ANSWER_BUDGET_MS);
  }
  OSMutexUnlock(ch.mutex);
  // On a timeout or failed send, the caller gets a zero-filled answer.
  if (answered != 1) {
    CAM_ERROR("image-processor request %u not answered within %u ms", static_cast<unsigned>(code),
              ISP_ANSWER_BUDGET_MS);
    memset(answer, 0, sizeof answer);
  }
  // answer_out may be null; otherwise it must hold MSGSIZE_ISP bytes.
  if (answer_out != nullptr) memcpy(answer_out, answer, sizeof answer);
  return answered == 1 ? 1 : 0;
}

}  // namespace

int SendISPCmdNoAck(void *request, uint16_t code) {
  return Send(kChannel1, request, code);
}
int SendISPCmdNoAck2(void *request, uint16_t code) {
  return Send(kChannel2, request, code);
}
int SendISPCmdWithAck(void *answer_out, void *request, uint16_t code) {
  return SendAwait(kChannel1, answer_out, request, code);
}
int SendISPCmdWithAck2(void *answer_out, void *request, uint16_t code) {
  return SendAwait(kChannel2, answer_out, request, code);
}

int Inquiry_ISPtoVisca(FuncAckMsg *reply) {
  uint8_t request[MSGSIZE_ISP] = {};
  // The inquiry id goes little-endian into bytes 0 and 1, like a command code.
  request[0] = static_cast<uint8_t>(reply->inq_id);
  request[1] = static_cast<uint8_t>(reply->inq_id >> 8);
  request[ISP_INQ_SOURCE] = reply->source;
  request[ISP_INQ_KIND] = reply->kind;
  // The 16 answer bytes are spread 4 bytes apart: answer[2] lands at ISP_INQ_PARAMS + 8.
  for (int i = 0; i < 16; ++i) request[ISP_INQ_PARAMS + 4 * i] = reply->answer[i];
  FuncAckMsg answer;
  int answered = 0;
  // Uses channel 1's mutex and request type, so inquiries are serialised with SendISPCmdWithAck
  // and SendISPCmdNoAck.
  OSMutexLock(&ipc_isp_send_mutex);
  DiscardStale(MSGKEY_ISP, MSGTYPE_ISP_INQ_ANSWER, MSGSIZE_ISP_INQ_ANSWER);
  if (OrvaneMsgSnd(MSGKEY_ISP, MSGTYPE_ISP_CMD, request, MSGSIZE_ISP) == 1) {
    answered = OrvaneMsgGet_Timed(MSGKEY_ISP, MSGTYPE_ISP_INQ_ANSWER, &answer,
                                  MSGSIZE_ISP_INQ_ANSWER, ISP_INQUIRY_BUDGET_MS);
  }
  OSMutexUnlock(&ipc_isp_send_mutex);
  if (answered == 1) {
    *reply = answer;
    return 1;
  }
  CAM_LOG("image-processor inquiry %u from source %u not answered within %u ms",
          static_cast<unsigned>(reply->inq_id), static_cast<unsigned>(reply->source),
          ISP_INQUIRY_BUDGET_MS);
  // On failure only the answer bytes and length are cleared; source, kind and inquiry id stay.
  memset(reply->answer, 0, sizeof reply->answer);
  reply->reply_len = 0;
  return 0;
}

int SendOSDOperation(uint8_t operation, const uint8_t *args, int n_args, bool await) {
  FuncCmdMsg request;
  memset(&request, 0, sizeof request);
  request.func_id = OSD_CLASS_MENU;
  request.param[0] = operation;
  const int room = static_cast<int>(sizeof request.param) - 1;  // bytes 15..29
  // Arguments beyond the room in param are dropped without notice.
  for (int i = 0; i < n_args && i < room; ++i) request.param[1 + i] = args[i];
  // Without await, the send's own result is returned unchanged.
  if (!await) return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &request, MSGSIZE_FUNC_CMD);
  FuncAckMsg answer;
  // No lock is taken here; SendOSDCmd holds the menu lock around the whole exchange.
  DiscardStale(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, MSGSIZE_FUNC_ACK);
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &request, MSGSIZE_FUNC_CMD) != 1) return 0;
  if (OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &answer, MSGSIZE_FUNC_ACK,
                         ISP_ANSWER_BUDGET_MS) != 1) {
    CAM_ERROR("menu operation %u not answered within %u ms", static_cast<unsigned>(operation),
              ISP_ANSWER_BUDGET_MS);
    return 0;
  }
  // Any message of the reply type counts as success; its content is not examined.
  return 1;
}

int SendOSDCmd(CmdSlot *, uint8_t argument) {
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  const int ok = SendOSDOperation(OSD_OP_SEND, &argument, 1, true);
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  return ok;
}

int SendOSD_AF_Draw(uint32_t a, uint32_t b, uint32_t c) {
  FuncCmdMsg request;
  memset(&request, 0, sizeof request);
  request.func_id = OSD_CLASS_AF_FRAME;
  const uint32_t values[3] = {a, b, c};
  // Three values, 4 bytes each, go little-endian into param[0..11]: b = 0x01020304 fills
  // param[4..7] with 04 03 02 01.
  for (int v = 0; v < 3; ++v) {
    for (int i = 0; i < 4; ++i)
      request.param[4 * v + i] = static_cast<uint8_t>(values[v] >> (8 * i));
  }
  return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &request, MSGSIZE_FUNC_CMD);
}
