// The life of a stand-in with a control socket: "[--control PATH]" picks the socket (else the
// default), SIGTERM and SIGINT end it with status 0; setup (queues and the like) runs once
// before the socket opens; then, until a signal, it answers one control connection at a time
// with handle and calls idle() at least every slice_ms. Its lines start with its name:
//   NAME: ready, control PATH          NAME: stopped
#pragma once

#include <string>

struct PeerStandin {
  const char *name;
  const char *default_control;
  int slice_ms;
  bool (*setup)();  // false: the stand-in cannot run (it said why); may be null
  std::string (*handle)(const std::string &line);
  void (*idle)();
};

int PeerStandinMain(int argc, char **argv, const PeerStandin &s);
