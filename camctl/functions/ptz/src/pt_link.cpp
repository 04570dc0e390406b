// The pan/tilt link. Each awaited request carries a tag of its own; ptz_motiond echoes it, and an
// acknowledgement goes only to the task that waits for that tag. Late, untagged or unclaimed
// acknowledgements (a request whose waiter gave up, or one nobody waits for) are dropped with a
// log line.
#include "ptz/pt_link.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "board/errcode.h"
#include "handler_contract.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/pt_link.h"
#include "runtime/system_info.h"
#include "slot_access.h"

namespace {

// Each receive waits at most this long, so a waiter re-checks its own flag and its bound often.
constexpr uint32_t kReceiveSliceMs = 50;
// At most 16 awaited requests at once; past that, SendPTCmd fails without sending.
constexpr int kMaxWaiters = 16;

uint64_t RealNow() {
  return OS_GetTimeusc() / 1000;
}
void RealSleep(uint32_t ms) {
  OS_msleep(ms);
}
// PtLink_SetClock replaces these two.
uint64_t (*gNow)() = RealNow;
void (*gSleep)(uint32_t) = RealSleep;

struct Waiter {
  uint16_t tag;  // 0 = free
  bool arrived;
  uint8_t result;
};

pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gReceive = PTHREAD_MUTEX_INITIALIZER;  // one receiver at a time
pthread_mutex_t gInquiry = PTHREAD_MUTEX_INITIALIZER;
Waiter gWaiters[kMaxWaiters];
uint16_t gNextTag = 0;

// Terminates because at most 16 of the 65535 non-zero tags can be in use.
uint16_t NewTag() {
  // Caller holds gMutex. Never 0, never one that is still waited for.
  for (;;) {
    if (++gNextTag == 0) gNextTag = 1;
    bool used = false;
    for (const Waiter &w : gWaiters) used = used || w.tag == gNextTag;
    if (!used) return gNextTag;
  }
}

// Returns the index of the claimed entry, or -1 when all 16 are taken.
int Register() {
  pthread_mutex_lock(&gMutex);
  int idx = -1;
  for (int i = 0; i < kMaxWaiters && idx < 0; ++i) {
    if (gWaiters[i].tag == 0) idx = i;
  }
  if (idx >= 0) gWaiters[idx] = {NewTag(), false, 0};
  pthread_mutex_unlock(&gMutex);
  return idx;
}

void Release(int idx) {
  pthread_mutex_lock(&gMutex);
  gWaiters[idx].tag = 0;
  pthread_mutex_unlock(&gMutex);
}

// Hands a received acknowledgement to its waiter, or drops it.
void Deliver(const FuncAckMsg &ack) {
  // Tag 0 never matches, and an entry that already has its acknowledgement takes no second one.
  uint16_t tag = PtTagOf(ack);
  pthread_mutex_lock(&gMutex);
  bool taken = false;
  for (Waiter &w : gWaiters) {
    if (tag != 0 && w.tag == tag && !w.arrived) {
      w.arrived = true;
      w.result = ack.reply;
      taken = true;
      break;
    }
  }
  pthread_mutex_unlock(&gMutex);
  if (!taken) CAM_LOG("pan/tilt acknowledgement with tag %u not awaited: dropped", tag);
}

// Waits for the acknowledgement of waiter idx; true when it came within bound_ms.
bool WaitFor(int idx, uint32_t bound_ms, uint8_t *result) {
  // Whichever waiter holds gReceive receives for everyone and delivers each acknowledgement by
  // tag. The others sleep 5 ms and re-check their own flag.
  const uint64_t start = gNow();
  for (;;) {
    pthread_mutex_lock(&gMutex);
    bool arrived = gWaiters[idx].arrived;
    *result = gWaiters[idx].result;
    pthread_mutex_unlock(&gMutex);
    if (arrived) return true;
    if (gNow() - start >= bound_ms) return false;
    if (pthread_mutex_trylock(&gReceive) == 0) {
      FuncAckMsg ack;
      int got =
          OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK, kReceiveSliceMs);
      pthread_mutex_unlock(&gReceive);
      if (got == 1) Deliver(ack);
      if (got != 1) gSleep(0);  // the receive itself waited; a test clock moves on here
    } else {
      gSleep(5);
    }
  }
}

}  // namespace

void PtLink_SetClock(uint64_t (*now_ms)(), void (*sleep_ms)(uint32_t)) {
  gNow = now_ms != nullptr ? now_ms : RealNow;
  gSleep = sleep_ms != nullptr ? sleep_ms : RealSleep;
}

bool PtLink_Awaited(const FuncCmdMsg &cmd, uint16_t code) {
  if (code == PT_CODE_OSD_LIMIT_SET) return cmd.param[0] < 5;
  if (cmd.source == SRC_IR) {
    return code == PT_CODE_POWER_ON || code == PT_CODE_POWER_STANDBY || code == PT_CODE_RESET;
  }
  return code == PT_CODE_POWER_ON || code == PT_CODE_POWER_STANDBY || (code >= 99 && code <= 104) ||
         (code >= PT_CODE_ABSOLUTE && code <= PT_CODE_RESET) || code == PT_CODE_PRIVACY;
}

int SendPTCmd(CmdSlot *slot, uint16_t code) {
  FuncCmdMsg msg = slot->cmd;
  msg.func_id = code;
  // unused10 carries the tag; it is 0 when no acknowledgement is awaited.
  msg.unused10 = 0;
  const bool awaited = PtLink_Awaited(msg, code);
  int idx = -1;
  if (awaited) {
    idx = Register();
    if (idx < 0) {
      CAM_ERROR("pan/tilt code %u: too many waiting requests", code);
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return 0;
    }
    pthread_mutex_lock(&gMutex);
    msg.unused10 = gWaiters[idx].tag;
    pthread_mutex_unlock(&gMutex);
  }
  // The busy flag covers both the send and the wait.
  SlotSet(slot, SLOT_PT_BUSY, 1);
  int ok = OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_CMD, &msg, MSGSIZE_PT_CMD) == 1 ? 1 : 0;
  if (ok == 1 && awaited) {
    uint8_t result = 0;
    if (!WaitFor(idx, PT_ACK_BOUND_MS, &result)) {
      CAM_ERROR("pan/tilt code %u: no acknowledgement within %u ms", code, PT_ACK_BOUND_MS);
      ok = 0;
    }
  }
  // Released even after a timeout, so a late acknowledgement for this tag is dropped.
  if (idx >= 0) Release(idx);
  if (ok != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  SlotSet(slot, SLOT_PT_BUSY, 0);
  return ok;
}

// Waits on an entry that is already registered under tag. With want 0 the result is discarded, but
// the wait still happens.
uint8_t WaitPTAck(uint8_t want, uint16_t tag) {
  pthread_mutex_lock(&gMutex);
  int idx = -1;
  for (int i = 0; i < kMaxWaiters; ++i) {
    if (gWaiters[i].tag == tag && tag != 0) idx = i;
  }
  pthread_mutex_unlock(&gMutex);
  uint8_t result = 255;
  if (idx < 0 || !WaitFor(idx, PT_ACK_BOUND_MS, &result)) result = 255;
  return want != 0 ? result : static_cast<uint8_t>(REPLY_NOT_EXECUTABLE);
}

int Inquiry_PT(const FuncCmdMsg *inquiry, FuncAckMsg *reply) {
  // gInquiry serialises inquiries, since all answers arrive on one message type. Answers with an
  // older tag are dropped.
  pthread_mutex_lock(&gInquiry);
  static uint16_t inquiry_tag = 0;
  if (++inquiry_tag == 0) inquiry_tag = 1;
  FuncCmdMsg msg = *inquiry;
  msg.unused10 = inquiry_tag;
  bool answered = false;
  if (OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_CMD, &msg, MSGSIZE_PT_CMD) == 1) {
    const uint64_t start = gNow();
    while (!answered && gNow() - start < PT_INQUIRY_BOUND_MS) {
      FuncAckMsg a;
      if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_INQ, &a, MSGSIZE_PT_ACK, kReceiveSliceMs) != 1) {
        gSleep(0);
        continue;
      }
      if (PtTagOf(a) != inquiry_tag) {
        CAM_LOG("late pan/tilt inquiry answer (tag %u) dropped", PtTagOf(a));
        continue;
      }
      *reply = a;
      PtSetTag(reply, 0);
      answered = true;
    }
  }
  pthread_mutex_unlock(&gInquiry);
  // On a timeout the caller gets an empty, all-zero answer and still the return value 1.
  if (!answered) {
    CAM_ERROR("pan/tilt inquiry %u: no answer within %u ms", inquiry->func_id, PT_INQUIRY_BOUND_MS);
    reply->reply_len = 0;
    memset(reply->answer, 0, sizeof reply->answer);
  }
  return 1;
}

void wait_PT_ready() {
  SystemInfoRecord *si = SysInfo();
  if (si == nullptr) return;
  for (uint32_t round = 1; round <= PT_READY_ROUNDS; ++round) {
    // module_busy equal to 1 ends the wait at once without an error. The message is printed only
    // when it is 0.
    uint8_t bits = __atomic_load_n(&si->pt_bits, __ATOMIC_ACQUIRE);
    uint8_t module_missing = __atomic_load_n(&si->module_busy, __ATOMIC_ACQUIRE);
    if (bits & SYSINFO_PT_READY) {
      if (module_missing == 0) {
        printf("\033[1;33mPT Ready \n\033[1;37m");
        fflush(stdout);
      }
      return;
    }
    if (module_missing == 1) return;
    gSleep(PT_READY_ROUND_MS);
  }
  // Reached after 60 rounds of 500 ms, 30000 ms in all.
  CAM_ERROR("pan/tilt process not ready after %u ms", PT_READY_ROUNDS * PT_READY_ROUND_MS);
  ErrorCode_Add(PT_NOT_READY_ERROR);
  vUpdate_SystemInfo_ErrCode();
}
