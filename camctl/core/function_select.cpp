// Mode column, the active handler table and the acceptance call.
#include <string.h>

#include "function_table.h"
#include "sysinfo_access.h"

// Installed at start-up (kFunctionTableHandlers) or by a test; nullptr: every cell is empty.
static const HandlerTable *g_active_table = nullptr;

// Power off wins over an open menu: power 0 with menu state 2 still gives standby.
uint16_t GetMachineStatus() {
  if (SysInfoGet(SYSINFO_OFF(power)) == 0) return MODE_STANDBY;
  if (SysInfoGet(SYSINFO_OFF(menu_state)) == 2) return MODE_MENU;
  return MODE_NORMAL;
}

const HandlerTable *Dispatch_ActiveTable() {
  // The acquire pairs with the release store in Dispatch_SetActiveTable, so a table installed by
  // another thread is seen with its contents.
  return __atomic_load_n(&g_active_table, __ATOMIC_ACQUIRE);
}

void Dispatch_SetActiveTable(const HandlerTable *table) {
  __atomic_store_n(&g_active_table, table, __ATOMIC_RELEASE);
}

FuncHandler Dispatch_Cell(uint16_t func_id, uint16_t column) {
  const HandlerTable *t = Dispatch_ActiveTable();
  // Out-of-range ids or columns give nullptr, as an empty cell does, rather than reading past the
  // rows.
  if (t == nullptr || func_id >= FUNC_ID_COUNT || column >= MODE_COLUMNS) return nullptr;
  return t->cells[func_id][column];
}

static bool listed(FuncHandler handler, const FuncHandler *list, size_t count) {
  // A null handler is never listed, so an empty cell never counts as interruptible, concurrent or
  // grouped.
  if (handler == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (list[i] == handler) return true;
  }
  return false;
}

bool Dispatch_IsInterruptible(FuncHandler handler) {
  const HandlerTable *t = Dispatch_ActiveTable();
  return t != nullptr && listed(handler, t->interruptible, t->interruptible_count);
}

bool Dispatch_SameHandler(FuncHandler a, FuncHandler b) {
  // Identical handlers match even when no table is installed.
  if (a == b) return true;
  const HandlerTable *t = Dispatch_ActiveTable();
  return t != nullptr && listed(a, t->one_group, t->one_group_count) &&
         listed(b, t->one_group, t->one_group_count);
}

bool Dispatch_IsConcurrent(FuncHandler handler) {
  const HandlerTable *t = Dispatch_ActiveTable();
  return t != nullptr && listed(handler, t->concurrent, t->concurrent_count);
}

uint8_t SetFucntionAckState(uint16_t column, FuncCmdMsg *record) {
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd = *record;
  FuncHandler handler = Dispatch_Cell(record->func_id, column);
  if (handler != nullptr) handler(&slot);
  // With an empty cell the handler is not called, and the record's own ack state is copied back
  // unchanged.
  record->ack_state = slot.cmd.ack_state;
  return record->ack_state;
}
