// platform_sim: stand-in for the platform's own processes in their share of the camera's
// SystemInfoRecord (shared-memory segment 0x12141678). The control process creates the segment
// and declares the system ready (byte 1 = 1); the platform then raises its readiness flag
// (byte 2 = 1), which lets the control process's polling task finish a pending reboot and run its
// monitors.
//
//   platform_sim [--attach-ms N] [--ready-ms N]
//
// Waits at most --attach-ms for the segment and then at most --ready-ms for byte 1; either expiry
// is logged and ends the program with status 1. Once the flag is set it stays and watches for a
// new segment (a restarted control process), for which it does the same again. Ends with status 0
// on SIGTERM or SIGINT.
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <time.h>

#include "runtime/shm.h"
#include "runtime/system_info.h"

namespace {

constexpr int kAttachBoundMs = 60000;  // the control process creates the segment early in start-up
constexpr int kReadyBoundMs = 120000;  // its start-up (module and pan/tilt waits) ends within this
constexpr int kPollMs = 20;
constexpr int kWatchMs = 200;  // while the flag is up: how often a new segment is looked for
constexpr size_t kReadyByte = offsetof(SystemInfoRecord, system_ready);
constexpr size_t kOutsideByte = offsetof(SystemInfoRecord, outside_ready);

volatile sig_atomic_t g_exit = 0;
void OnSignal(int) {
  g_exit = 1;
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void Nap(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);  // a stop signal cuts it short
}

void Say(const char *text) {
  printf("platform_sim: %s\n", text);
  fflush(stdout);
}

int SegmentId() {
  return shmget(static_cast<key_t>(SHMKEY_SYSTEM), sizeof(SystemInfoRecord), 0);
}

bool ParseMs(const char *text, int *out) {
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 3600000) return false;
  *out = static_cast<int>(v);
  return true;
}

enum class Outcome { kStop, kFlagSet, kNewSegment, kTimedOut };

// Waits (bounded) for the system-ready byte of the attached segment, then sets the flag.
Outcome RaiseWhenReady(volatile uint8_t *rec, int id, int bound_ms) {
  const long long deadline = NowMs() + bound_ms;
  while (!g_exit) {
    if (rec[kReadyByte] == 1) {
      rec[kOutsideByte] = 1;
      return Outcome::kFlagSet;
    }
    if (SegmentId() != id) return Outcome::kNewSegment;
    if (NowMs() >= deadline) return Outcome::kTimedOut;
    Nap(kPollMs);
  }
  return Outcome::kStop;
}

}  // namespace

int main(int argc, char **argv) {
  int attach_ms = kAttachBoundMs, ready_ms = kReadyBoundMs;
  for (int i = 1; i < argc; ++i) {
    bool ok = i + 1 < argc;
    if (ok && strcmp(argv[i], "--attach-ms") == 0)
      ok = ParseMs(argv[++i], &attach_ms);
    else if (ok && strcmp(argv[i], "--ready-ms") == 0)
      ok = ParseMs(argv[++i], &ready_ms);
    else
      ok = false;
    if (!ok) {
      fprintf(stderr, "usage: platform_sim [--attach-ms N] [--ready-ms N]\n");
      return 2;
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  long long attach_deadline = NowMs() + attach_ms;
  while (!g_exit) {
    int id = SegmentId();
    if (id < 0) {
      if (NowMs() >= attach_deadline) {
        printf("platform_sim: no SystemInfoRecord segment after %d ms\n", attach_ms);
        return 1;
      }
      Nap(kPollMs);
      continue;
    }
    void *at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
      printf("platform_sim: cannot attach the SystemInfoRecord segment: %s\n", strerror(errno));
      return 1;
    }
    auto *rec = static_cast<volatile uint8_t *>(at);
    Say("attached to the SystemInfoRecord segment");
    Outcome how = RaiseWhenReady(rec, id, ready_ms);
    if (how == Outcome::kFlagSet) {
      Say("system ready: readiness flag set");
      while (!g_exit && SegmentId() == id) Nap(kWatchMs);
    }
    shmdt(at);
    if (how == Outcome::kTimedOut) {
      printf("platform_sim: system not ready after %d ms\n", ready_ms);
      return 1;
    }
    // A new segment (or none yet): the control process was restarted.
    attach_deadline = NowMs() + attach_ms;
  }
  Say("stopped");
  return 0;
}
