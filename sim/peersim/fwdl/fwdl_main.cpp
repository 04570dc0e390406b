// fwdl_sim: stand-in for the camera-module firmware-download process. It takes the download
// requests camctl sends on the control queue (type 10, 1 byte) and answers each with type 11
// (1 byte) as its script says; every request is recorded on standard output (the sandbox log):
//   fwdl_sim: request N
//   fwdl_sim: answer N = V        (or "no answer to request N")
//
//   fwdl_sim [--control /tmp/fwdl_sim.sock]
//
// Control socket (one line per connection, one line back):
//   script V,V,...   answers for the next requests, in order; once used up, requests get none
//   delay MS         pause before each answer
//   silence          no answer to any request (the script is emptied)
//   requests         "ok N": requests taken so far
// Ends with status 0 on SIGTERM or SIGINT.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "runtime/msgq.h"
#include "runtime/os.h"

namespace {

constexpr char kDefaultControl[] = "/tmp/fwdl_sim.sock";
constexpr int kSliceMs = 50;
constexpr uint32_t kMaxDelayMs = 600000;

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

std::deque<uint8_t> g_script;
uint32_t g_delay_ms = 0;
unsigned g_requests = 0;

int OpenControl(const char *path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, path);
  unlink(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Run(const std::string &line) {
  if (line.rfind("script ", 0) == 0) {
    std::deque<uint8_t> answers;
    const char *p = line.c_str() + 7;
    while (*p != '\0') {
      char *end = nullptr;
      const long v = strtol(p, &end, 0);
      if (end == p || v < 0 || v > 255) return "err script";
      answers.push_back(static_cast<uint8_t>(v));
      p = *end == ',' ? end + 1 : end;
      if (*end != ',' && *end != '\0') return "err script";
    }
    g_script = answers;
    return "ok";
  }
  if (line.rfind("delay ", 0) == 0) {
    const long v = strtol(line.c_str() + 6, nullptr, 10);
    if (v < 0 || v > static_cast<long>(kMaxDelayMs)) return "err delay";
    g_delay_ms = static_cast<uint32_t>(v);
    return "ok";
  }
  if (line == "silence") {
    g_script.clear();
    return "ok";
  }
  if (line == "requests") return "ok " + std::to_string(g_requests);
  return "err unknown command";
}

void ServeControl(int lfd) {
  const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  const std::string reply = Run(line) + "\n";
  if (write(fd, reply.data(), reply.size()) < 0) printf("fwdl_sim: reply: %s\n", strerror(errno));
  close(fd);
}

void ServeRequest() {
  uint8_t request = 0;
  if (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_REQ, &request, 1) != 1) return;
  ++g_requests;
  printf("fwdl_sim: request %u\n", g_requests);
  if (g_script.empty()) {
    printf("fwdl_sim: no answer to request %u\n", g_requests);
    fflush(stdout);
    return;
  }
  const uint8_t answer = g_script.front();
  g_script.pop_front();
  fflush(stdout);
  if (g_delay_ms > 0) OS_msleep(g_delay_ms);
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_FWDL_ANSWER, &answer, 1) == 1) {
    printf("fwdl_sim: answer %u = %u\n", g_requests, answer);
  } else {
    printf("fwdl_sim: answer %u not sent\n", g_requests);
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const char *control = kDefaultControl;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
      control = argv[++i];
    } else {
      fprintf(stderr, "usage: fwdl_sim [--control PATH]\n");
      return 2;
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (OrvaneMsgCreate(MSGKEY_CONTROL) != 1) {
    printf("fwdl_sim: control queue not available\n");
    return 1;
  }
  const int lfd = OpenControl(control);
  if (lfd < 0) {
    printf("fwdl_sim: control socket %s: %s\n", control, strerror(errno));
    return 1;
  }
  printf("fwdl_sim: ready, control %s\n", control);
  fflush(stdout);
  while (!g_exit) {
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) > 0) ServeControl(lfd);
    ServeRequest();
  }
  close(lfd);
  unlink(control);
  printf("fwdl_sim: stopped\n");
  return 0;
}
