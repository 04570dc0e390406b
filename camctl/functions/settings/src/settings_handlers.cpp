// Command handlers of the settings area: save now (FuncId 252) and store or delete the user
// defaults (FuncId 428).
#include "camctl_locks.h"
#include "handler_contract.h"
#include "settings/last_mem_store.h"
#include "settings_internal.h"

// Only sets the save counter to LAST_MEM_SAVE_NOW after the accept step; the save itself happens
// wherever that counter is read.
void FUNCT_Lastmemory_Sync_Save(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  LAST_MEM_Count.store(LAST_MEM_SAVE_NOW);
}

void FunTbl_FactoryResetByUser(CmdSlot *slot) {
  uint8_t what = slot->cmd.param[0];
  // param 0 stores the current records as the user defaults and 1 deletes them; any other value is
  // not executable.
  slot->cmd.ack_state = what <= 1 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  const LastMemPeerHooks &hooks = LastMem_Hooks();
  if (what == 0) {
    if (!pOrvane_LastMemroy || !pOrvane_IQ_LastMemory) return;
    LastMemRecord lm;
    IqLastMemRecord iq;
    // Both records are copied under the mutex, so the file writes that follow work on one snapshot
    // and run without holding it.
    OSMutexLock(&Last_mem_mutex);
    lm = *pOrvane_LastMemroy;
    iq = *pOrvane_IQ_LastMemory;
    OSMutexUnlock(&Last_mem_mutex);
    u8UserDefine_Save(&lm);
    u8UserIQDefine_Save(&iq);
    if (hooks.ai_user_define_save) hooks.ai_user_define_save();
  } else {
    UserDefine_Reset();
    UserIQDefine_Reset();
    if (hooks.ai_user_define_reset) hooks.ai_user_define_reset();
  }
}
