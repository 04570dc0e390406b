// Running a fixed platform program with a bound on its run time and, optionally, its output.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int RMIP_RUN_NOT_STARTED = -2;
constexpr int RMIP_RUN_FAILED = -1;

// Runs argv (argv[0] looked up on PATH, no shell) and waits at most timeout_ms. Standard output
// goes into output (NUL-terminated, cut to cap - 1 bytes) when output is given, else it is
// discarded. Returns the exit status, RMIP_RUN_NOT_STARTED, or RMIP_RUN_FAILED (killed, timed
// out or ended by a signal).
int RmipRunProgram(const char *const argv[], char *output, size_t cap, uint32_t timeout_ms);
