/*
 * Waits for the slot's completion bit in the shared state flag group, pending in slices of
 * kStateWaitSliceMs so that the slot's cancel and clear flags are checked between slices.
 */
#include "state_wait.h"

#include "dispatch.h"
#include "runtime/os.h"
#include "slot_access.h"

int Dispatch_WaitCmCompletion(CmdSlot *slot, uint32_t timeout_ms) {
  const uint32_t done_bit = u32Get_Wait_Complete_Flag(slot);
  // The cancel bit follows the socket's parity: socket 3 uses STATE_BIT_CANCEL_BASE + 1. Clearing
  // it on cancel consumes that signal.
  const uint32_t cancel_bit = 1u << (STATE_BIT_CANCEL_BASE + (SlotGet(slot, SLOT_SOCKET) & 1u));
  const uint64_t start = OS_GetTimeusc();
  for (;;) {
    if (SlotGet(slot, SLOT_CANCEL) != 0) {
      OSFlagClear(&function_table_state_hdl, cancel_bit);
      return STATE_WAIT_CANCELED;
    }
    if (SlotGet(slot, SLOT_CLEAR) != 0) return STATE_WAIT_CLEARED;
    if (OSFlagPend(&function_table_state_hdl, done_bit, OS_FLAG_WAIT_ALL, kStateWaitSliceMs) == 1) {
      if (SlotGet(slot, SLOT_CLEAR) != 0) return STATE_WAIT_CLEARED;
      return STATE_WAIT_DONE;
    }
    // A timeout of 0 waits with no limit; 250 ms ends once 250000 µs have passed.
    if (timeout_ms != 0 && OS_GetTimeusc() - start >= uint64_t{timeout_ms} * 1000) {
      return STATE_WAIT_TIMEOUT;
    }
  }
}
