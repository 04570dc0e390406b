// The lock matrix: row i names the functions that stay acceptable while function i runs; every
// other function is locked for that time. FunctionTableLocakState counts, per FuncId, how many
// running commands lock it.
#pragma once

#include <stdint.h>

#include <array>

#include "runtime/cmd_record.h"

constexpr int LOCK_ROW_WORDS = 442;  // word 0 = row number, then the allow list
constexpr uint16_t LOCK_LIST_END = 0xFFFF;

using LockRow = std::array<uint16_t, LOCK_ROW_WORDS>;
using LockMatrix = std::array<LockRow, FUNC_ID_COUNT>;

extern const LockMatrix TableLcok;

// Lock counters, zeroed at start-up; guarded by function_table_send_mutex.
extern uint8_t FunctionTableLocakState[FUNC_ID_COUNT];

void ClearTableLockStatus();
// Adds 1 to (Enable) or subtracts 1 from (Disable) the counter of every function outside the
// allow list of func_id's row. An id outside the table changes nothing.
void EnableTableLockStatus(uint16_t func_id);
void DisableTableLockStatus(uint16_t func_id);
// 1 when the function's counter is 0 (acceptable), else 0.
int CheckFunctionTableLocakState(uint16_t func_id);

// 1 when word 0 of every row equals the row number, else 0 (and the first bad row is logged).
int VerifyLockRows(const LockMatrix &matrix);
// The start-up check of TableLcok.
int VertifyTableStatus();

// The allow-list marks of a row: allowed[j] = 1 when j stays acceptable while the row runs.
void LockRowAllowed(const LockRow &row, uint8_t allowed[FUNC_ID_COUNT]);
