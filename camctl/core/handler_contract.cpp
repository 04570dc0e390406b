/*
 * Holds the state the handler contract shares across threads: the recorded main thread, one
 * completion code per command socket, and the recall-interrupt flag, each read and written
 * atomically. HandlerAcceptOnly compares the caller with the thread recorded by
 * Orvane_SetMainThread, so that recording must come before any handler call. Completion codes are
 * found by the slot's position in pSocketArray, so they take effect only after the sockets are
 * initialised.
 */
#include "handler_contract.h"

#include "dispatch.h"
#include "runtime/log.h"
#include "sysinfo_access.h"

static pthread_t Orvane_main_thr_id;
uint8_t gRecall_Interrupt = 0;

void Orvane_SetMainThread() {
  __atomic_store_n(&Orvane_main_thr_id, pthread_self(), __ATOMIC_RELEASE);
}

pthread_t Orvane_MainThread() {
  return __atomic_load_n(&Orvane_main_thr_id, __ATOMIC_ACQUIRE);
}

bool Orvane_OnMainThread() {
  return pthread_equal(pthread_self(), Orvane_MainThread()) != 0;
}

bool HandlerAcceptOnly(const CmdSlot *slot) {
  // A refused command returns in both phases; before the system is ready, every accepted call runs
  // on and acts.
  if (slot->cmd.ack_state != ACK_STATE_ACCEPT) return true;
  if (SysInfoGet(SYSINFO_OFF(system_ready)) == 0) return false;
  return Orvane_OnMainThread();
}

void HandlerNotBuilt(CmdSlot *slot, const char *name) {
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  CAM_LOG("%s is not built yet: FuncId %u from source %u not executable", name,
          static_cast<unsigned>(slot->cmd.func_id), static_cast<unsigned>(slot->cmd.source));
}

namespace {
// One completion code per command socket, beside the slots: the slot's byte layout is fixed.
uint8_t g_completion[SOCKET_COUNT];

int socket_index(const CmdSlot *slot) {
  // Compares addresses, so a private copy of a slot is never found and gets -1.
  for (int k = 0; k < SOCKET_COUNT && pSocketArray[k] != nullptr; ++k) {
    if (pSocketArray[k] == slot) return k;
  }
  return -1;
}
}  // namespace

void HandlerSetCompletion(CmdSlot *slot, uint8_t reply_code) {
  const int k = socket_index(slot);
  if (k < 0) return;
  __atomic_store_n(&g_completion[k], reply_code, __ATOMIC_RELEASE);
}

void HandlerResetCompletion(const CmdSlot *slot) {
  const int k = socket_index(slot);
  if (k >= 0) __atomic_store_n(&g_completion[k], uint8_t{REPLY_COMPLETION}, __ATOMIC_RELEASE);
}

uint8_t HandlerCompletion(const CmdSlot *slot) {
  const int k = socket_index(slot);
  if (k < 0) return REPLY_COMPLETION;
  return __atomic_load_n(&g_completion[k], __ATOMIC_ACQUIRE);
}

bool RecallInterruptRequested() {
  return __atomic_load_n(&gRecall_Interrupt, __ATOMIC_ACQUIRE) != 0;
}

void SetRecallInterrupt(uint8_t value) {
  __atomic_store_n(&gRecall_Interrupt, value, __ATOMIC_RELEASE);
}
