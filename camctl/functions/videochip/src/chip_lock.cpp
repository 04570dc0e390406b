#include "chip_lock.h"

#include "videochip/video_chip.h"

// Whether the chip locks are taken (tests switch them off to show what they prevent).
std::atomic<bool> g_chip_locking{true};

namespace {

std::recursive_mutex g_hdmi_lock;  // the transmitter with its receive and CEC blocks
std::recursive_mutex g_sdi_lock;

}  // namespace

ChipLock::ChipLock(VideoChip chip) : held_(nullptr) {
  if (!g_chip_locking.load(std::memory_order_relaxed)) return;
  held_ = chip == VideoChip::kHdmi ? &g_hdmi_lock : &g_sdi_lock;
  held_->lock();
}

ChipLock::~ChipLock() {
  if (held_ != nullptr) held_->unlock();
}
