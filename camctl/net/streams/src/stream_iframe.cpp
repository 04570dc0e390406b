// Force I-frame: a request to the encoder on each addressed stream's command queue, and a
// bounded wait for its acknowledgement.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "handler_contract.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/os.h"

namespace {

constexpr size_t kIFrameBodySize = 188;
constexpr uint32_t kIFrameValue = 4;
constexpr uint16_t kIFrameCodes[3] = {0x1100, 0x1101, 0x1104};

// Layout System V message queues expect: the long type first, then a fixed body. Only sizeof body
// is passed to msgsnd and msgrcv, so the type field is never counted in the size.
struct IFrameMsg {
  long type;
  uint8_t body[kIFrameBodySize];
};

// Both helpers store little-endian, low byte first. For example, put16 of 0x1104 writes 0x04 and
// then 0x11.
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The high byte of the code goes to bits 16-23, the low byte to bits 8-15, and 3 to the low byte.
// For example, 0x1101 gives 0x110103. A positive type makes msgrcv take only a message of exactly
// that type, so other traffic on the queue is left alone.
long Stream_IFrameAnswerType(uint16_t code) {
  return static_cast<long>(code >> 8) << 16 | static_cast<long>(code & 0xFF) << 8 | 3;
}

// Bit i of mask addresses queue i, and only bits 0 to 2 are looked at. The result is 0 only if
// each addressed queue took the request and answered within the shared budget. A mask of 0 returns
// 0 without sending anything.
int Stream_ForceIFrame(uint8_t mask, uint32_t polls) {
  bool all_answered = true;
  for (int i = 0; i < 3; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const int qid = g_stream_queue_ids[i];
    IFrameMsg m{};
    m.type = 1;
    put16(m.body + 20, kIFrameCodes[i]);
    put32(m.body + 28, kIFrameValue);
    // A queue that was never created (id -1) fails here just like a failed send. IPC_NOWAIT makes
    // a full queue fail at once instead of blocking the handler.
    if (qid < 0 || msgsnd(qid, &m, sizeof m.body, IPC_NOWAIT) != 0) {
      printf("====== ERROR: msgsnd enable failed(%s,%d) ======\n", __FILE__, __LINE__);
      all_answered = false;
      continue;
    }
    // One budget for every answer of the command; once spent, the rest are only sent.
    bool answered = false;
    while (!answered && polls > 0) {
      IFrameMsg a;
      answered = msgrcv(qid, &a, sizeof a.body, Stream_IFrameAnswerType(kIFrameCodes[i]),
                        IPC_NOWAIT | MSG_NOERROR) >= 0;
      if (answered) break;
      // There is no sleep after the last poll, so a budget of N polls waits only N-1 poll periods.
      if (--polls == 0) {
        printf("%s:ACK received timeout!\n", __func__);
      } else {
        OS_msleep(STREAM_IFRAME_POLL_MS);
      }
    }
    all_answered = all_answered && answered;
  }
  return all_answered ? 0 : -1;
}

void FUNCT_VISCA_Force_I_Frame(CmdSlot *slot) {
  uint8_t mask = slot->cmd.param[0];
  // Accepted masks are no stream, exactly one stream (1, 2 or 4), or all three (7). The pairs 3, 5
  // and 6 are refused.
  bool ok = mask == 0 || mask == 1 || mask == 2 || mask == 4 || mask == 7;
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  if (Stream_ForceIFrame(mask, STREAM_IFRAME_POLLS) != 0) {
    CAM_ERROR("I-frame request not acknowledged by the encoder");
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}
