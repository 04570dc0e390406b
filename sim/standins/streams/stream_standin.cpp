// Stand-in for the camera's streaming programs (RTSP, MPEG-TS, SRT, RTMP, FreeD receiver), one
// binary under each program's name. Every start appends its arguments as one line to
// $CAMSIM_STANDINS/<name>.log and its pid to <name>.pids; it then runs until it is stopped. It
// ends on SIGINT through its own handler (a program started as a shell background job would
// ignore SIGINT otherwise), or ignores SIGINT when <name>.ignore-sigint exists, as a hung
// program would.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_sigint(int) {
  g_stop = 1;
}

void append(const std::string &path, const std::string &line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());  // one write: lines never interleave
  (void)ignored;
  close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  const char *slash = strrchr(argv[0], '/');
  const std::string name = slash != nullptr ? slash + 1 : argv[0];
  const char *dir_env = getenv("CAMSIM_STANDINS");
  const std::string dir = dir_env != nullptr ? dir_env : "/tmp/standins";

  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  append(dir + "/" + name + ".log", line + "\n");
  append(dir + "/" + name + ".pids", std::to_string(getpid()) + "\n");

  struct sigaction sa {};
  sa.sa_handler =
      access((dir + "/" + name + ".ignore-sigint").c_str(), F_OK) == 0 ? SIG_IGN : on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  while (!g_stop) pause();
  return 0;
}
