// Entry points of the handlers whose code is not built yet. Each refuses its command in the
// acceptance phase as not executable (8) and does nothing; it is never given a slot to run.
// A handler that gets built elsewhere turns its line in handler_list.inc from PENDING to BUILT,
// which removes its entry point here.
#include "handler_contract.h"
#include "handlers.h"

#define CAM_PENDING_PENDING(name) \
  void name(CmdSlot *slot) {      \
    HandlerNotBuilt(slot, #name); \
  }
#define CAM_PENDING_BUILT(name)
#define CAM_HANDLER(name, status) CAM_PENDING_##status(name)
#include "handler_list.inc"
#undef CAM_HANDLER
