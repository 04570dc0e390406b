// Test seam of the video chips: the chip locks switched off. Built into a library that only tests
// link.
#include <atomic>

#include "videochip/video_chip.h"

extern std::atomic<bool> g_chip_locking;

void VideoChip_SetLockingForTest(bool on) {
  g_chip_locking.store(on);
}
