// Small process helpers shared by the sandbox launcher (host side) and the sandbox's first
// process: running a program by argv with a bound, writing small files, logging.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace camsim {

// Runs argv (argv[0] looked up on PATH) with stdout/stderr appended to log_fd (or inherited when
// -1), waits at most timeout_ms. Returns the exit status (0..255), or -1 when the program could not
// be started, was killed by a signal, or did not end in time (it is then killed).
int RunArgv(const std::vector<std::string> &argv, int timeout_ms, int log_fd = -1);

// Waits for pid at most timeout_ms; returns true and stores the wait status when it ended.
bool WaitPidBounded(pid_t pid, int timeout_ms, int *status);

// Writes text to path through a temporary file and rename; returns false on failure.
bool WriteFileAtomic(const std::string &path, const std::string &text);
bool ReadFile(const std::string &path, std::string *out);
bool MakeDirs(const std::string &path, unsigned mode = 0755);
// Removes a tree without following symlinks and without crossing into other mounts.
void RemoveTree(const std::string &path);

// Splits a program line at blanks (no quoting).
std::vector<std::string> SplitWords(const std::string &line);
std::string JoinWords(const std::vector<std::string> &words);

// "2026-12-16 06:41:12.123" style wall-clock stamp for launcher log lines.
std::string TimeStamp();

}  // namespace camsim
