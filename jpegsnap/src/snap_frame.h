// Checking a frame notification against the mapped frame buffer, and saving the frame into
// the A or B picture with its links and flag files.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "jpegsnap/video_queue.h"
#include "snap_mode.h"

enum class FrameVerdict {
  kOk,
  kBadSlot,      // slot index outside the buffer
  kBadLength,    // zero, or longer than a slot
  kOverrun,      // the producer already wrote that slot again before we read it
  kOverwritten,  // the producer wrote that slot again while we were saving it
  kWriteFailed,  // the picture file could not be written
};

// The producer's position, read consistently from the status block.
struct ProducerPos {
  uint32_t slot;
  uint32_t lap;
};

// Slot and length of a notification against the buffer layout.
FrameVerdict SnapCheckNotification(const VideoQueueRecord &n);
// Reads the status block of a mapped buffer (lap, slot, lap again until both laps agree).
// Returns false when no stable pair could be read.
bool SnapReadProducer(const uint8_t *buf, ProducerPos *pos);
// True when the producer has begun writing the notified slot in a later lap, i.e. the
// frame in it is no longer the one notified (or is being replaced right now).
bool SnapSlotReused(const ProducerPos &producer, uint32_t slot, uint32_t lap);

// How picture bytes reach the file; tests replace it to act as the producer mid-write.
struct SnapWriteOps {
  ssize_t (*write_fn)(int fd, const void *data, size_t len, void *ctx);
  void *ctx;
};
extern const SnapWriteOps kSnapPlainWrite;

struct SnapSaveResult {
  FrameVerdict verdict;
  ProducerPos producer;  // the position that decided an overrun
};

// Saves the notified frame of the mapped buffer buf into picture which (0 = A, 1 = B):
// writes a temporary file, checks the slot was not reused meanwhile, renames it over the
// picture, replaces the current link, and leaves only the flag file of this picture.
// Nothing is renamed, linked or flagged unless the verdict is kOk.
SnapSaveResult SnapSaveFrame(const SnapMode &mode, int which, const uint8_t *buf,
                             const VideoQueueRecord &n, const SnapWriteOps &ops);

// Creates the two per-picture links where they do not exist yet; failures are quiet.
void SnapEnsureFileLinks(const SnapMode &mode);
