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
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <deque>
#include <string>

#include "peer_standin.h"
#include "runtime/msgq.h"
#include "runtime/os.h"

namespace {

constexpr char kDefaultControl[] = "/tmp/fwdl_sim.sock";
constexpr int kSliceMs = 50;
constexpr uint32_t kMaxDelayMs = 600000;

std::deque<uint8_t> g_script;
uint32_t g_delay_ms = 0;
unsigned g_requests = 0;

std::string Command(const std::string &line) {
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

std::string Handle(const std::string &line) {
  return Command(line) + "\n";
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

bool Setup() {
  if (OrvaneMsgCreate(MSGKEY_CONTROL) == 1) return true;
  printf("fwdl_sim: control queue not available\n");
  return false;
}

void Idle() {
  ServeRequest();
}

}  // namespace

int main(int argc, char **argv) {
  const PeerStandin standin{"fwdl_sim", kDefaultControl, kSliceMs, Setup, Handle, Idle};
  return PeerStandinMain(argc, argv, standin);
}
