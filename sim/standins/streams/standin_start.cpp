#include "standin_start.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

void Append(const std::string &path, const std::string &line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write with O_APPEND puts the whole line at the file's end; if the open fails, the line is
  // dropped without notice.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

}  // namespace

StandinStart StandinRecordStart(int argc, char **argv) {
  StandinStart s;
  const char *slash = strrchr(argv[0], '/');
  s.name = slash != nullptr ? slash + 1 : argv[0];
  const char *dir_env = getenv("CAMSIM_STANDINS");
  s.dir = dir_env != nullptr ? dir_env : "/tmp/standins";
  std::string line;
  // Arguments after argv[0] are joined by single spaces, e.g. "-c 1 554".
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  Append(s.dir + "/" + s.name + ".log", line + "\n");
  Append(s.dir + "/" + s.name + ".pids", std::to_string(getpid()) + "\n");
  s.ignore_sigint = access((s.dir + "/" + s.name + ".ignore-sigint").c_str(), F_OK) == 0;
  return s;
}
