#include "handler_contract.h"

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
  if (slot->cmd.ack_state != ACK_STATE_ACCEPT) return true;
  if (SysInfoGet(SYSINFO_OFF(system_ready)) == 0) return false;
  return Orvane_OnMainThread();
}

void HandlerNotBuilt(CmdSlot *slot, const char *name) {
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  CAM_LOG("%s is not built yet: FuncId %u from source %u not executable", name,
          static_cast<unsigned>(slot->cmd.func_id), static_cast<unsigned>(slot->cmd.source));
}

bool RecallInterruptRequested() {
  return __atomic_load_n(&gRecall_Interrupt, __ATOMIC_ACQUIRE) != 0;
}

void SetRecallInterrupt(uint8_t value) {
  __atomic_store_n(&gRecall_Interrupt, value, __ATOMIC_RELEASE);
}
