// The socket tasks: each serves one command socket, runs the accepted handler in its
// execution phase, releases the locks and sends the completion.
#include <string.h>

#include "camctl_locks.h"
#include "dispatch.h"
#include "dispatch_reply.h"
#include "function_table.h"
#include "handler_contract.h"
#include "lock_matrix.h"
#include "menu_refresh.h"
#include "runtime/log.h"
#include "slot_access.h"
#include "sysinfo_access.h"

namespace {

constexpr uint32_t kIdleWakeMs = 10000;  // a task looks at its slot at least this often
constexpr uint32_t kStartDelayMs = 10;
constexpr uint32_t kPollMs = 2;
constexpr uint32_t kDzoomSettleMs = 6;
constexpr uint16_t FUNC_DEBUG_CMD = 233;
constexpr uint16_t FUNC_AES_ON = 274;

bool slot_runs(const CmdSlot *other, FuncHandler handler, uint16_t column) {
  if (SlotGet(other, SLOT_RUNNING) == 0) return false;
  return Dispatch_SameHandler(Dispatch_Cell(SlotGet16(other, SLOT_FUNC_ID), column), handler);
}

void wait_not_running(const CmdSlot *other) {
  while (SlotGet(other, SLOT_RUNNING) != 0) OS_msleep(kPollMs);
}

// Under function_table_run_mutex: waits until no other slot runs this handler, interrupting an
// interruptible one; concurrent handlers do not wait.
void wait_for_same_handler(const CmdSlot *self, FuncHandler handler, uint16_t column) {
  for (int i = 0; pSocketArray[i] != nullptr; ++i) {
    CmdSlot *other = pSocketArray[i];
    if (other == self || !slot_runs(other, handler, column)) continue;
    if (Dispatch_IsInterruptible(handler)) {
      SetRecallInterrupt(1);
      if (SysInfoGet(SYSINFO_OFF(dzoom_pending)) != 0) {
        SysInfoSet(SYSINFO_OFF(dzoom_pending), 0);
        OS_msleep(kDzoomSettleMs);
        if (SlotGet(other, SLOT_RUNNING) == 0) {
          SetRecallInterrupt(0);
          continue;
        }
      }
      wait_not_running(other);
      SetRecallInterrupt(0);
      --i;  // look at the same slot again
    } else if (Dispatch_IsConcurrent(handler)) {
      return;
    } else {
      wait_not_running(other);
    }
  }
}

uint8_t completion_code(FuncCmdMsg *rec, uint8_t handler_code) {
  if (rec->func_id == FUNC_AES_ON) return REPLY_NONE;
  if (rec->func_id == FUNC_DEBUG_CMD && (rec->param[0] | (rec->param[1] << 8)) == 256) {
    rec->kind = 255;
    return REPLY_NOT_EXECUTABLE;
  }
  return handler_code;
}

void release_slot(CmdSlot *slot, uint16_t func_id) {
  OSMutexLock(&function_table_send_mutex);
  DisableTableLockStatus(func_id);
  SlotSet(slot, SLOT_RUNNING, 0);
  SlotSet(slot, SLOT_CM_STATE, 0);
  SlotSet(slot, SLOT_HANDLER_BYTE, 0);
  SlotSet16(slot, SLOT_FUNC_ID, 0);
  SlotSet(slot, SLOT_BUSY, 0);
  OSMutexUnlock(&function_table_send_mutex);
}

void run_slot(CmdSlot *slot) {
  const uint16_t column = GetMachineStatus();
  SlotSet16(slot, SLOT_MODE, column);
  FuncHandler handler = Dispatch_Cell(slot->cmd.func_id, column);
  uint8_t code;
  if (handler == nullptr) {
    // The mode changed since the command was accepted.
    OS_msleep(kStartDelayMs);
    code = REPLY_NOT_EXECUTABLE;
  } else {
    OS_msleep(kStartDelayMs);
    OSMutexLock(&function_table_run_mutex);
    wait_for_same_handler(slot, handler, column);
    SlotSet(slot, SLOT_RUNNING, 1);
    OSMutexUnlock(&function_table_run_mutex);
    HandlerResetCompletion(slot);

    handler(slot);

    if (column == MODE_MENU && slot->cmd.source != SRC_OSD &&
        !MenuRefreshSuppressed(slot->cmd.func_id)) {
      OsdMenuRefreshRequest();
    }
    code = 0;
  }
  // The record as the source sent it, for the reply after the slot is released.
  FuncCmdMsg rec = slot->cmd;
  const uint8_t socket = SlotGet(slot, SLOT_SOCKET);
  if (code == 0) code = completion_code(&rec, HandlerCompletion(slot));
  if (SlotTakeFlag(slot, SLOT_CANCEL)) code = REPLY_CANCELED;
  if (SlotTakeFlag(slot, SLOT_CLEAR)) code = REPLY_NONE;
  release_slot(slot, rec.func_id);
  Dispatch_Reply(rec, ReplyKind::kCompletion, socket, code);
}

}  // namespace

void *Orvane_Function_Task_Sockt(void *task_entry) {
  const TaskEntry *task = static_cast<const TaskEntry *>(task_entry);
  const ExecuteType &exec = Orvane_Execute_Type[task->id - TASK_SOCKET_FIRST];
  CmdSlot *slot = exec.slot;
  const uint32_t bit = 1u << exec.bit;
  for (;;) {
    OSFlagPend(&function_table_event_hdl, bit, OS_FLAG_WAIT_ALL, kIdleWakeMs);
    if (SlotGet(slot, SLOT_BUSY) == 0) {
      // Nothing for this socket: clean up a flag left by a cancel or clear-all.
      if (!SlotTakeFlag(slot, SLOT_CANCEL)) SlotTakeFlag(slot, SLOT_CLEAR);
      OS_msleep(kStartDelayMs);
      continue;
    }
    run_slot(slot);
  }
  return nullptr;
}
