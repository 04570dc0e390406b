// Camera programs built for another machine (the camera's own ARM build) run in the sandbox
// through a user-mode emulator (qemu-user): without binfmt_misc the kernel cannot start them.
#pragma once

#include <string>
#include <vector>

namespace camsim {

// True when path is an ELF program for another machine than the launcher's own.
bool IsForeignProgram(const std::string &path);

// The command line that runs program path under the emulator (words such as
// {"qemu-arm", "-L", "/"}) as name: the emulator's own argv[0] and the program's argv[0] are
// name, so the process reads as the program in its command line.
std::vector<std::string> EmulatedArgv(const std::vector<std::string> &emulator,
                                      const std::string &name, const std::string &path,
                                      const std::vector<std::string> &args);

// The same as one line of /bin/sh, every word quoted.
std::string EmulatedShellLine(const std::vector<std::string> &emulator, const std::string &name,
                              const std::string &path);

}  // namespace camsim
