// One jpegsnap run: start frame delivery, save frames until the exit flag is set, stop.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "snap_frame.h"
#include "snap_mode.h"

// Pauses and poll limits. The defaults are the camera's; tests shorten them.
struct SnapTiming {
  uint32_t drain_pause_us = 2000;        // between receives when draining old notifications
  uint32_t ack_first_wait_us = 10000;    // after a request, before the first poll
  uint32_t ack_poll_us = 10000;          // between acknowledgement polls
  uint32_t start_ack_polls = 30000;      // polls for the start acknowledgement
  uint32_t start_ack_late_poll = 10000;  // an acknowledgement after this poll fails the start
  uint32_t stop_ack_polls = 300;         // polls for the stop acknowledgement
  uint32_t idle_pause_us = 2000;         // when no notification is waiting
  uint32_t frame_pause_us = 2000;        // after each notification
  uint32_t retry_pause_us = 1000000;     // after a failed start, before the next request
};

struct SnapSession {
  const SnapMode *mode = nullptr;
  int qid = -1;
  bool started = false;                 // delivery started (start acknowledged)
  uint8_t *pVideoSrcAddress = nullptr;  // mapped frame buffer, or null
  uint8_t counter = 0;                  // even: A, odd: B
  int last_written = -1;                // 0 A, 1 B, -1 none yet
  const volatile sig_atomic_t *exit_flag = nullptr;
  SnapTiming timing;
  SnapWriteOps write_ops = kSnapPlainWrite;
#ifdef CAM_TEST_SEAMS
  // Test hook, called before every acknowledgement poll with the poll's number (from 1); only
  // in the library build the tests link (jpegsnap_core_seams), never in the program.
  void (*ack_poll_hook)(uint32_t poll, void *ctx) = nullptr;
  void *hook_ctx = nullptr;
#endif
};

// Result codes of reqVideoMsgQue.
constexpr int SNAP_OK = 0;
constexpr int SNAP_ERR_ABORTED = -1;   // the exit flag was set while waiting
constexpr int SNAP_ERR_NO_ACK = -2;    // no acknowledgement within the polls
constexpr int SNAP_ERR_LATE_ACK = -3;  // acknowledgement came too late
constexpr int SNAP_ERR_MMAP = -4;      // the acknowledged buffer could not be mapped

// Drains old notifications, requests delivery, waits for the acknowledgement and maps the
// acknowledged buffer.
int reqVideoMsgQue(SnapSession *s);
// Requests the end of delivery, waits (bounded) for the acknowledgement, empties the queue.
void stopRecvVideo(SnapSession *s);
// Handles at most one frame notification. Returns the verdict, or kOk with nothing done
// when no notification was waiting (*handled false).
FrameVerdict SnapStep(SnapSession *s, bool *handled);
// Runs until the exit flag is set: (re)starts delivery while no buffer is mapped, saves frames.
void SnapRun(SnapSession *s);
// Logs the last picture, stops delivery if it was started, unmaps what was mapped.
void SnapShutdown(SnapSession *s);
