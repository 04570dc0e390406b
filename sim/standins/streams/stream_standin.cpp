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

#include "standin_start.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_sigint(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char **argv) {
  const StandinStart start = StandinRecordStart(argc, argv);

  struct sigaction sa {};
  sa.sa_handler = start.ignore_sigint ? SIG_IGN : on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  while (!g_stop) pause();
  return 0;
}
