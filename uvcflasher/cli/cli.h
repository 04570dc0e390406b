// The command-line front end: upgrade, scan, switch, tree, run-script, with the log lines of the
// dialog (time-stamped) on stdout and a progress display for downloads on stderr.
#pragma once

#include <cstdio>

#include "../core/types.h"

namespace uvcf::cli {

struct Backend {
  Host *host;
  Clock *clock;
  FileSystem *files;
  bool progress_on_terminal = false;  // redraw the bar in place
  bool clock_stamps = true;           // "%H:%M:%S " before each log line
};

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoCamera = 3 };

// argv[0] is the program name; argv[1] the command.
int RunCli(int argc, char **argv, const Backend &backend, FILE *out, FILE *err);

}  // namespace uvcf::cli
