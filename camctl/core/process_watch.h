// camctl's own child processes (the VISCA server, the pan/tilt process): started by argv as its
// children, watched by pid, and started again with a bounded back-off when one ends, so that a
// process that dies does not stay dead until the next power cycle.
//
// Each exit is logged once ("<name> (pid N) exited ...: restart in M ms"). A program that cannot
// be started at all (missing binary) is logged once and tried again at the longest back-off,
// without a line per attempt.
#pragma once

#include <stdint.h>
#include <sys/types.h>

constexpr uint32_t PROCESS_WATCH_FIRST_DELAY_MS = 250;
constexpr uint32_t PROCESS_WATCH_MAX_DELAY_MS = 8000;
// A child that ran this long before it ended starts again after the first delay.
constexpr uint32_t PROCESS_WATCH_STABLE_RUN_MS = 30000;
constexpr int PROCESS_WATCH_CAPACITY = 4;

// The pause before the next start of a child that just ended after running ran_ms, when the
// pause before its previous start was previous_ms (0: none yet).
uint32_t ProcessWatch_NextDelay(uint32_t previous_ms, uint64_t ran_ms);

// Starts the program (argv[0] looked up on PATH, no arguments) now and watches it from then on;
// the watching thread starts with the first child. argv strings must outlive the process.
// Returns 1 when the child is taken on (even if this first start failed: it is retried), 0
// when no more children fit or the watching thread could not start.
int ProcessWatch_Start(const char *program);

// The running pid of a watched program, or -1 (not running or not watched).
pid_t ProcessWatch_Pid(const char *program);
