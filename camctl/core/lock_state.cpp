// Lock accounting over the lock matrix. Callers hold function_table_send_mutex.
#include <string.h>

#include "lock_matrix.h"
#include "runtime/log.h"

uint8_t FunctionTableLocakState[FUNC_ID_COUNT];

void LockRowAllowed(const LockRow &row, uint8_t allowed[FUNC_ID_COUNT]) {
  memset(allowed, 0, FUNC_ID_COUNT);
  // Words 1.. up to the end mark; a row without one is read up to word 440.
  for (int w = 1; w < FUNC_ID_COUNT; ++w) {
    uint16_t entry = row[w];
    if (entry == LOCK_LIST_END) break;
    if (entry != 0 && entry < FUNC_ID_COUNT) allowed[entry] = 1;
  }
}

// 1 for every function that the running func_id locks. An entry of 0 marks nothing: the words
// after a list without end mark are 0.
static void row_lock_vector(uint16_t func_id, uint8_t locked[FUNC_ID_COUNT]) {
  uint8_t allowed[FUNC_ID_COUNT];
  LockRowAllowed(TableLcok[func_id], allowed);
  for (int j = 0; j < FUNC_ID_COUNT; ++j) locked[j] = allowed[j] ? 0 : 1;
}

void ClearTableLockStatus() {
  memset(FunctionTableLocakState, 0, sizeof FunctionTableLocakState);
}

void EnableTableLockStatus(uint16_t func_id) {
  if (func_id >= FUNC_ID_COUNT) return;
  uint8_t locked[FUNC_ID_COUNT];
  row_lock_vector(func_id, locked);
  for (int j = 0; j < FUNC_ID_COUNT; ++j) {
    FunctionTableLocakState[j] = static_cast<uint8_t>(FunctionTableLocakState[j] + locked[j]);
  }
}

void DisableTableLockStatus(uint16_t func_id) {
  if (func_id >= FUNC_ID_COUNT) return;
  uint8_t locked[FUNC_ID_COUNT];
  row_lock_vector(func_id, locked);
  for (int j = 0; j < FUNC_ID_COUNT; ++j) {
    FunctionTableLocakState[j] = static_cast<uint8_t>(FunctionTableLocakState[j] - locked[j]);
  }
}

int CheckFunctionTableLocakState(uint16_t func_id) {
  if (func_id >= FUNC_ID_COUNT) return 0;
  return FunctionTableLocakState[func_id] == 0 ? 1 : 0;
}

int VerifyLockRows(const LockMatrix &matrix) {
  for (int i = 0; i < FUNC_ID_COUNT; ++i) {
    if (matrix[i][0] != i) {
      CAM_ERROR("lock matrix row %d starts with %u", i, static_cast<unsigned>(matrix[i][0]));
      return 0;
    }
  }
  return 1;
}

int VertifyTableStatus() {
  return VerifyLockRows(TableLcok);
}
