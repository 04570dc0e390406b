// Test seam of the start-up: the lock matrix its check reads. Built into its own library that
// only tests link, so camctl does not contain it.
#include "startup.h"

void Startup_SetLockMatrixForTest(const LockMatrix *matrix) {
  g_startup_lock_matrix = matrix;
}
