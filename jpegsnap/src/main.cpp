// jpegsnap: keeps the latest JPEG picture of one encoder channel in the web root.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "mi/mi_sys.h"
#include "snap_mode.h"
#include "snap_queue.h"
#include "snap_session.h"

namespace {

volatile sig_atomic_t gExit = 0;
volatile sig_atomic_t gSignal = 0;

// Only records the signal; the main loop reads the flag between frames and logs.
void StopMjpgSave(int signo) {
  gSignal = signo;
  gExit = 1;
}

void LogStopSignal(int signo) {
  switch (signo) {
    case SIGQUIT:
      printf("--- Fetch  SIGQUIT ---\n");
      break;
    case SIGUSR1:
      printf("--- Fetch  SIGUSR1 ---\n");
      break;
    case SIGUSR2:
      printf("--- Fetch  SIGUSR2 ---\n");
      break;
    case SIGPIPE:
      printf("--- Fetch  SIGPIPE restart---\n");
      break;
    case SIGTERM:
      printf("--- Fetch  SIGTERM kill RTMP---\n");
      break;
    default:
      break;
  }
  printf("Exception ! ,Exit Stop MJPG Save\n");
}

void SignalInitial() {
  const int signals[] = {SIGQUIT, SIGUSR2, SIGPIPE, SIGTERM, SIGINT, SIGUSR1};
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = StopMjpgSave;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a pause ends early so the loop sees the flag at once
  for (int sig : signals) {
    if (sigaction(sig, &sa, nullptr) == 0 && sig == SIGUSR1) {
      fprintf(stderr, "Register linux signal [Signal 10] sucess!!\n");
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    // Without a mode there are no file names to write: nothing sensible to do.
    printf("\33[0;31mError : parameter setting error\n\33[0m");
    return 1;
  }
  SnapSession s;
  s.mode = &SnapModeFromArg(argv[1]);
  s.exit_flag = &gExit;

  SignalInitial();
  s.qid = msgQueCreate(*s.mode);
  if (s.qid < 0) {
    fprintf(stderr, "msgget failed with error: %d\n", errno);
    return 1;
  }
  MI_SYS_Init(0);

  SnapRun(&s);
  LogStopSignal(gSignal);
  SnapShutdown(&s);
  return 0;
}
