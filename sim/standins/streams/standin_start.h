// What every start of a streaming program's stand-in records: its arguments as one line in
// $CAMSIM_STANDINS/<name>.log and its pid in <name>.pids (one write each, so lines of programs
// started together never interleave). <name>.ignore-sigint asks it to ignore SIGINT, as a hung
// program would.
#pragma once

#include <string>

struct StandinStart {
  std::string name;  // the program name it was started under
  std::string dir;   // the record folder
  bool ignore_sigint;
};

StandinStart StandinRecordStart(int argc, char **argv);
