// Start-up, main loop and shutdown of camctl.
#pragma once

#include <semaphore.h>
#include <stdint.h>

#include "lock_matrix.h"

// 1 from the start of the process until the camera's versions are published; inquiry 1
// reports it.
extern uint8_t SystemInitialProcessing;

// Named semaphores opened at start-up: camera mode changes and writes to the flash file system.
extern sem_t *g_ModeChangeSem;
extern sem_t *g_UbiFsSem;

// The whole process: start-up, the main loop until SIGINT, shutdown. The exit status.
int CamctlMain();

// Tests only: the lock matrix the start-up checks instead of TableLcok (nullptr restores it).
void Startup_SetLockMatrixForTest(const LockMatrix *matrix);  // seam: cam_camctl_startup_test_seams
extern const LockMatrix *g_startup_lock_matrix;               // nullptr: the built-in matrix
