#include "emulator.h"

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace camsim {

namespace {

// The ELF machine of a file, or -1 when it is not an ELF file.
int ElfMachine(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned char head[EI_NIDENT + 4];
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof head) || memcmp(head, ELFMAG, SELFMAG) != 0) return -1;
  // e_type (2 bytes) then e_machine (2 bytes) follow the identification, in the file's order.
  const bool big = head[EI_DATA] == ELFDATA2MSB;
  const unsigned char *m = head + EI_NIDENT + 2;
  return big ? (m[0] << 8) | m[1] : m[0] | (m[1] << 8);
}

std::string Quoted(const std::string &word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

bool IsForeignProgram(const std::string &path) {
  static const int own = ElfMachine("/proc/self/exe");
  const int machine = ElfMachine(path.c_str());
  return machine >= 0 && own >= 0 && machine != own;
}

std::vector<std::string> EmulatedArgv(const std::vector<std::string> &emulator,
                                      const std::string &name, const std::string &path,
                                      const std::vector<std::string> &args) {
  std::vector<std::string> argv = emulator;
  argv[0] = name;
  argv.push_back("-0");
  argv.push_back(name);
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string EmulatedShellLine(const std::vector<std::string> &emulator, const std::string &name,
                              const std::string &path) {
  // exec -a NAME runs the emulator (its first word) with NAME as its argv[0].
  const std::vector<std::string> argv = EmulatedArgv(emulator, name, path, {});
  std::string line = "exec -a " + Quoted(name) + " " + Quoted(emulator[0]);
  for (size_t i = 1; i < argv.size(); ++i) line += " " + Quoted(argv[i]);
  return line;
}

}  // namespace camsim
