/*
 * Runs a request and answer over one private System V queue between this process and a forked echo
 * child, with the message type telling the direction. SysvPingPongStart must come first: it
 * records the payload size, creates the queue and forks the child into echo_loop. Each
 * SysvPingPongRoundTrip sends one kRequest message and blocks for a kAnswer one. SysvPingPongStop
 * sends kQuit, waits about kStopWaitMs for the child, kills it if it is still there, and removes
 * the queue.
 */
#include "sysv_pingpong.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long kRequest = 1;
constexpr long kAnswer = 2;
constexpr long kQuit = 3;
constexpr uint32_t kMaxPayload = 8192;
constexpr int kStopWaitMs = 2000;

// The sizes given to msgsnd and msgrcv count only the payload, not the type field, so up to
// kMaxPayload (8192) bytes fit.
struct Message {
  long type;
  uint8_t payload[kMaxPayload];
};

[[noreturn]] void echo_loop(int queue_id) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
  Message msg;
  for (;;) {
    ssize_t n = msgrcv(queue_id, &msg, sizeof msg.payload, -kQuit, 0);  // lowest type first
    if (n < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (msg.type == kQuit) _exit(0);
    // The answer keeps the received length n, so the parent can check the size it gets back.
    msg.type = kAnswer;
    if (msgsnd(queue_id, &msg, static_cast<size_t>(n), 0) != 0) _exit(1);
  }
}

}  // namespace

int SysvPingPongStart(SysvPingPong *pp, uint32_t payload_size) {
  if (payload_size > kMaxPayload) return 0;
  pp->payload_size = payload_size;
  pp->queue_id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (pp->queue_id < 0) return 0;
  pp->echo_pid = fork();
  if (pp->echo_pid == 0) echo_loop(pp->queue_id);
  if (pp->echo_pid < 0) {
    msgctl(pp->queue_id, IPC_RMID, nullptr);
    return 0;
  }
  return 1;
}

int SysvPingPongRoundTrip(SysvPingPong *pp) {
  // Static, so the 8 KiB buffer is not on the stack; only the payload's size matters, never its
  // bytes.
  static Message msg;
  msg.type = kRequest;
  if (msgsnd(pp->queue_id, &msg, pp->payload_size, 0) != 0) return 0;
  ssize_t n = msgrcv(pp->queue_id, &msg, sizeof msg.payload, kAnswer, 0);
  // The echo sends back exactly the length it received, so any other length counts as a failed
  // round trip.
  return n == static_cast<ssize_t>(pp->payload_size) ? 1 : 0;
}

void SysvPingPongStop(SysvPingPong *pp) {
  if (pp->echo_pid > 0) {
    Message quit;
    quit.type = kQuit;
    msgsnd(pp->queue_id, &quit, 0, IPC_NOWAIT);
    int status = 0;
    bool ended = false;
    // One WNOHANG poll per millisecond, so with kStopWaitMs at 2000 the child gets about 2 s to
    // exit before the kill.
    for (int waited = 0; waited < kStopWaitMs && !ended; ++waited) {
      ended = waitpid(pp->echo_pid, &status, WNOHANG) == pp->echo_pid;
      if (!ended) {
        timespec ms{0, 1000000L};
        nanosleep(&ms, nullptr);
      }
    }
    if (!ended) {
      kill(pp->echo_pid, SIGKILL);
      waitpid(pp->echo_pid, &status, 0);
    }
    pp->echo_pid = -1;
  }
  if (pp->queue_id >= 0) msgctl(pp->queue_id, IPC_RMID, nullptr);
  pp->queue_id = -1;
}
