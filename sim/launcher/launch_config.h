// What one sandbox run consists of: the run directory, the camera's place on the virtual LAN, and
// the programs to start in each boot (device models first, then outside-process peers, then the
// camera's own programs). Filled from the launcher's command line and from list files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace camsim {

struct ProgramSpec {
  std::vector<std::string> argv;
  std::string log_name;  // file name (without ".log") of its log in <run>/logs
};

struct LaunchConfig {
  std::string run_dir;
  std::string build_dir;           // replaces @BUILD@ in program lines
  std::string source_dir;          // replaces @SRC@
  std::string join_run_dir;        // join the LAN of the launcher running there (empty: a new LAN)
  int index = 1;                   // camera number: its address is <lan>.(10 + index)
  bool keep_flash = false;         // keep <run>/flash from an earlier run and after this one
  bool reboot_boots_again = true;  // a "reboot" call starts the next boot
  bool power_cut_boots_again = false;  // a killed first process starts the next boot
  std::vector<std::string> bins;       // programs reachable by name on the sandbox's PATH
  std::vector<std::string> emulator;   // runs the bins built for another machine (qemu-user)
  // Files copied into the camera at every boot (host path, camera path), e.g. outside programs
  // that the camera starts from its flash.
  std::vector<std::pair<std::string, std::string>> installs;
  std::vector<ProgramSpec> devsim;      // started first
  std::vector<ProgramSpec> peers;       // started second
  std::vector<ProgramSpec> cameras;     // started last, in order
  std::vector<std::string> wait_files;  // must exist before the camera programs start
  int wait_ms = 10000;                  // bound of that wait
  // eth0 as the boot loader leaves it (down, unaddressed, MAC from "ethaddr") instead of
  // addressed by the launcher; a DHCP server on the LAN (implies eth0_boot).
  bool eth0_boot = false;
  bool dhcp_server = false;
  int lease_time_s = 3600;
  std::string mac;  // MAC of a fresh EEPROM and of eth0 before "ethaddr" is set
};

// Parses the launcher's arguments (see Usage()). Returns false with a message in *err.
bool ParseArgs(int argc, char **argv, LaunchConfig *cfg, std::string *err);
// Reads a list file: one "<kind> <words...>" per line, kinds bin, devsim, peer, start, start-sh,
// wait-file, install (host file, camera path); '#' starts a comment. Placeholders @BUILD@, @SRC@,
// @RUN@ are replaced.
bool ReadListFile(const std::string &path, LaunchConfig *cfg, std::string *err);
const char *Usage();

}  // namespace camsim
