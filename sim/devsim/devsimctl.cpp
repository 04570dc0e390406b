// devsimctl: command-line client of devsim's control socket.
//   devsimctl [--socket PATH] COMMAND [ARGS...]     (devsimctl help lists the commands)
#include <stdio.h>
#include <string.h>

#include <string>

#include "board/devsim_proto.h"
#include "devsim_client.h"

int main(int argc, char **argv) {
  std::string socket_path = DEVSIM_DEFAULT_SOCKET;
  int i = 1;
  // --socket is recognised only as the first argument, and only when a value follows it.
  if (i + 1 < argc && strcmp(argv[i], "--socket") == 0) {
    socket_path = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: devsimctl [--socket PATH] COMMAND [ARGS...]  (try: help)\n");
    return 2;
  }
  std::string command;
  // The remaining arguments are joined with single spaces into one command, e.g. "spi 2 last".
  for (; i < argc; ++i) {
    if (!command.empty()) command += ' ';
    command += argv[i];
  }
  std::string answer;
  int rc = 0;
  // Only the exact command "log" uses Devsim_ReadLog; every other command goes to the control
  // socket.
  if (command == "log") {
    rc = Devsim_ReadLog(socket_path, &answer);
  } else {
    rc = Devsim_Control(socket_path, command, &answer);
  }
  if (rc != 0) {
    // The client returns negative errno values, so strerror(-rc) names the failure.
    fprintf(stderr, "devsimctl: %s: %s\n", socket_path.c_str(), strerror(-rc));
    return 1;
  }
  fputs(answer.c_str(), stdout);
  if (!answer.empty() && answer.back() != '\n') fputc('\n', stdout);
  // An answer beginning with "err" also exits 1, even though the socket exchange succeeded.
  return answer.rfind("err", 0) == 0 ? 1 : 0;
}
