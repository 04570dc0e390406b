// The function table of camctl: every FuncId (0..440) has a row of three mode columns whose
// cells are handler entry points. The dispatcher picks the column from the power and menu
// state of the SystemInfoRecord.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"

// A handler takes the command socket and returns nothing. It is called twice per command:
// acceptance on the main thread (it writes the acknowledgement state into slot byte 14), then
// execution on the socket task that owns the slot. See handler_contract.h.
using FuncHandler = void (*)(CmdSlot *slot);

constexpr int MODE_COLUMNS = 3;
enum ModeColumn : uint16_t {
  MODE_STANDBY = 0,  // camera powered down
  MODE_NORMAL = 1,
  MODE_MENU = 2,  // on-screen menu open
};

extern const FuncHandler FunctionTablePtr[FUNC_ID_COUNT][MODE_COLUMNS];

// The mode column now: 0 when the power byte is 0, else 2 when the menu-state byte is 2, else 1.
uint16_t GetMachineStatus();

// The table the dispatcher runs: the cells plus the handlers that the same-handler scan treats
// specially. Production uses kFunctionTableHandlers; tests install tables of their own.
struct HandlerTable {
  const FuncHandler (*cells)[MODE_COLUMNS];  // FUNC_ID_COUNT rows
  // A second instance of these interrupts the running one (gRecall_Interrupt).
  const FuncHandler *interruptible;
  size_t interruptible_count;
  // Two instances of these run side by side.
  const FuncHandler *concurrent;
  size_t concurrent_count;
  // Handlers that count as one in the same-handler scan (the recalls of the two preset banks):
  // a running one of them is waited for, or interrupted, as if it were the other.
  const FuncHandler *one_group;
  size_t one_group_count;
};

extern const HandlerTable kFunctionTableHandlers;

// The table in use: start-up installs kFunctionTableHandlers, tests install their own; before
// that every cell is empty.
const HandlerTable *Dispatch_ActiveTable();
void Dispatch_SetActiveTable(const HandlerTable *table);

// The cell of the active table, or nullptr for an empty cell or an id outside the table.
FuncHandler Dispatch_Cell(uint16_t func_id, uint16_t column);
bool Dispatch_IsInterruptible(FuncHandler handler);
bool Dispatch_IsConcurrent(FuncHandler handler);
// True when a and b are the same handler or both belong to the table's one group.
bool Dispatch_SameHandler(FuncHandler a, FuncHandler b);

// Acceptance phase: copies the record into a private slot with a zero header, calls the
// handler of the active table's cell (the caller guarantees it is not empty and that it runs
// on the main thread), copies slot byte 14 into record byte 2 and returns it.
uint8_t SetFucntionAckState(uint16_t column, FuncCmdMsg *record);
