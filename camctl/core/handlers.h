// Entry points of every handler named in the function table. Each one is either built (defined
// by the code of its area) or still pending (defined in handlers_pending.cpp, refusing every
// command as not executable). handler_list.inc says which.
#pragma once

#include "runtime/cmd_record.h"

#define CAM_HANDLER(name, status) void name(CmdSlot *slot);
#include "handler_list.inc"
#undef CAM_HANDLER

struct HandlerInfo {
  const char *name;
  void (*entry)(CmdSlot *slot);
  bool built;
};

extern const HandlerInfo kHandlerList[];
extern const int kHandlerListSize;
