// How a handler waits for the camera module to report the completion of the command it
// forwarded, while staying cancellable by the cancel and clear-all commands.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

enum StateWaitResult : int {
  STATE_WAIT_DONE = 0,      // the completion of this slot's source and socket was reported
  STATE_WAIT_CANCELED = 1,  // this slot was cancelled
  STATE_WAIT_CLEARED = 2,   // a clear-all ended every command
  STATE_WAIT_TIMEOUT = 3,
};

// The cancel bits of function_table_state_hdl are shared by the sources (one per socket
// index), so the waiter decides by its own slot's cancel flag: a cancel of another source's
// socket does not end this wait. Checks the flags every kStateWaitSliceMs.
constexpr uint32_t kStateWaitSliceMs = 10;
int Dispatch_WaitCmCompletion(CmdSlot *slot, uint32_t timeout_ms);
