// The encoder stand-in's state: the frame memory it owns, one entry per served channel, and
// the faults a test has asked for.
#pragma once

#include <stdint.h>

#include "jpegsnap/video_queue.h"

struct VencFaults {
  bool hold_start_ack = false;   // keep start acknowledgements until released
  bool hold_stop_ack = false;    // keep stop acknowledgements until released
  bool hold_iframe_ack = false;  // never acknowledge I-frame requests
  bool bad_addr = false;         // acknowledge with an address outside the frame memory
  int bad_slot_next = 0;         // notifications still to send with a slot outside the buffer
  int bad_len_next = 0;          // notifications still to send with bad_len as length
  uint32_t bad_len = VIDEO_SLOT_SIZE + 1;
};

struct VencChannel {
  uint8_t channel = 0;
  uint8_t tag = 0;  // channel tag the reader asked with
  int qid = -1;
  uint8_t *buf = nullptr;  // this channel's frame buffer in the frame memory
  uint64_t phys = 0;
  bool started = false;
  uint32_t lap = 0;
  uint32_t next_slot = 0;
  uint32_t seq = 0;  // frames produced
  uint32_t starts = 0;
  uint32_t stops = 0;
  uint32_t notified = 0;
  uint32_t dropped = 0;  // notifications the full queue refused
  uint32_t held_start = 0;
  uint32_t held_stop = 0;
  uint32_t iframes = 0;  // I-frame requests received
};

constexpr int VENC_MAX_CHANNELS = kVideoChannelCount;

struct VencState {
  VencChannel ch[VENC_MAX_CHANNELS];
  int count = 0;
  uint8_t *mem = nullptr;  // the whole frame memory
  VencFaults faults;
  uint32_t interval_ms = 200;  // 0: frames only on request
  bool scene = false;          // rendered pictures of the simulated camera (else the test pattern)
};

// Creates the frame memory and opens the queues of the channels in st.
bool VencOpen(VencState *st);
void VencClose(VencState *st);
// Answers the requests waiting on every channel queue.
void VencServeRequests(VencState *st);
// Writes the next frame of a started channel into its slot and notifies the reader.
// With notify false the slot is written but no notification is sent.
void VencProduce(VencState *st, VencChannel *c, bool notify);
// The two halves of VencProduce: write the next frame and fill in its notification (with any
// fault asked for), and send a notification.
void VencWriteFrame(VencState *st, VencChannel *c, VideoQueueRecord *notice);
void VencNotify(VencState *st, VencChannel *c, const VideoQueueRecord &n);
// Sends the acknowledgements held back so far.
void VencReleaseStartAcks(VencState *st);
void VencReleaseStopAcks(VencState *st);
VencChannel *VencFind(VencState *st, int channel);
