/*
 * Runs a control-socket server process. It parses the optional --control path, installs stop
 * handlers and runs setup. Then it alternates between serving at most one ready connection and
 * calling idle until SIGTERM or SIGINT, and finally removes the socket file.
 */
#include "peer_standin.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "peer_log.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int PeerStandinMain(int argc, char **argv, const PeerStandin &s) {
  const char *control = s.default_control;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
      control = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--control PATH]\n", s.name);
      return 2;
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (s.setup != nullptr && !s.setup()) return 1;
  const int lfd = PeerControlListen(control);
  if (lfd < 0) {
    printf("%s: control socket %s not available\n", s.name, control);
    return 1;
  }
  printf("%s: ready, control %s\n", s.name, control);
  fflush(stdout);
  // Poll waits at most slice_ms, so idle runs and the stop flag is checked at least that often;
  // with sa_flags 0 a signal ends the wait early.
  while (!g_stop) {
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, s.slice_ms) > 0) PeerControlServe(lfd, s.handle);
    if (s.idle != nullptr) s.idle();
  }
  close(lfd);
  unlink(control);
  printf("%s: stopped\n", s.name);
  return 0;
}
