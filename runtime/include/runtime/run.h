// Running a program by argument vector: no shell, a deadline, optional capture of its output.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Results of RunArgv other than an exit status (0..255).
constexpr int RUN_NOT_STARTED = -1;  // not found or not executable; errno tells why
constexpr int RUN_TIMED_OUT = -2;    // still running at the deadline: killed and reaped
constexpr int RUN_SIGNALLED = -3;    // ended by a signal (or its end was taken by another wait)

// Runs argv[0] (looked up on PATH unless it holds a '/') with argv, no shell, in a process group
// of its own, with no signal blocked and SIGINT and SIGPIPE at their default actions. Waits at
// most timeout_ms; a program still running then is killed with its process group and reaped.
// With output and cap > 0, standard output goes into output, NUL-terminated and cut to cap - 1
// bytes (the rest is read and dropped, so the program can run to its end); otherwise the program
// writes to the caller's standard output. Returns the exit status or one of the RUN_ values.
int RunArgv(const char *const argv[], uint32_t timeout_ms, char *output = nullptr, size_t cap = 0);
// The same, with the program started in the working directory dir (nullptr: the caller's). A
// directory that cannot be entered gives RUN_NOT_STARTED.
int RunArgvIn(const char *dir, const char *const argv[], uint32_t timeout_ms,
              char *output = nullptr, size_t cap = 0);

// Starts argv[0] like RunArgv (PATH lookup, no shell, own process group, SIGINT and SIGPIPE at
// their defaults) and returns at once: the caller owns the child and must reap it by its pid.
// 0 with *pid set, or the error number when it could not start.
int SpawnArgv(const char *const argv[], pid_t *pid);
