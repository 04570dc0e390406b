// The lock of each video output chip. Recursive, so that a locked step (bank select and access)
// can use the locked family members.
#pragma once

#include <atomic>
#include <mutex>

enum class VideoChip { kHdmi, kSdi };

class ChipLock {
 public:
  explicit ChipLock(VideoChip chip);
  ~ChipLock();
  ChipLock(const ChipLock &) = delete;
  ChipLock &operator=(const ChipLock &) = delete;

 private:
  std::recursive_mutex *held_;
};
