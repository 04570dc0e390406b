// A bare System V ping-pong between two processes: one request and its answer on a private
// queue, with nothing else in the way. Benchmarks of the camera's own queue traffic measure this
// in the same run and print their ratio against it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

struct SysvPingPong {
  int queue_id;
  pid_t echo_pid;
  uint32_t payload_size;
};

// Creates a private queue and forks the echo process. 1 on success, 0 on failure.
int SysvPingPongStart(SysvPingPong *pp, uint32_t payload_size);
// One round trip: sends a request of payload_size bytes and waits for the echo. 1 or 0.
int SysvPingPongRoundTrip(SysvPingPong *pp);
// Ends the echo process (bounded wait, then killed) and removes the queue.
void SysvPingPongStop(SysvPingPong *pp);
