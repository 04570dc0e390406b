// jpegsnap's side of an encoder channel queue: requests out, notifications and
// acknowledgements in, all without blocking.
#pragma once

#include <stdint.h>

#include "jpegsnap/video_queue.h"
#include "snap_mode.h"

// Opens (creating if needed, 0666) the queue of the mode's channel. Returns the id or -1
// with errno set; logs a red line for a channel the encoder does not have.
int msgQueCreate(const SnapMode &mode);
// Sends a request (start or stop) of type 1. Returns 0 or -1.
int SnapSendRequest(int qid, const SnapMode &mode, uint32_t command);
// Receives one message of the given kind for this mode's channel.
// Returns 1 with *out filled, 0 when none is waiting, -1 on a queue error. A message of the
// wrong size is consumed, logged and reported as 0.
int SnapRecv(int qid, const SnapMode &mode, long kind, VideoQueueRecord *out);
