/*
 * Decides whether a frame notification still describes bytes in the shared frame buffer and, if
 * so, copies them into picture A or B. SnapSaveFrame checks the notification, reads the producer's
 * position from the status block, writes the slot to a temporary file through the write ops, and
 * reads the position again. Only then does it rename the file over the picture, repoint the
 * current link and swap the flag files. If the slot was reused before the copy the result is
 * kOverrun, and if it was reused during the copy it is kOverwritten; in both cases the published
 * picture is left unchanged.
 */
#include "snap_frame.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "runtime/log.h"

namespace {

// These bound the flag-removal loop and the retries for a stable lap and slot pair, so neither can
// spin without end.
constexpr int kFlagUnlinkAttempts = 100;
constexpr int kStatusReadAttempts = 100;

ssize_t PlainWrite(int fd, const void *data, size_t len, void *ctx) {
  (void)ctx;
  return write(fd, data, len);
}

// The acquire load keeps later reads of the buffer from moving before this one.
uint32_t LoadWord(const uint8_t *buf, uint32_t offset) {
  const uint32_t *w = reinterpret_cast<const uint32_t *>(buf + offset);
  return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

// Returns false when snprintf fails or the name would be cut at size, so a truncated name is never
// used.
bool TempName(const char *path, char *out, size_t size) {
  int n = snprintf(out, size, "%s.tmp", path);
  return n > 0 && static_cast<size_t>(n) < size;
}

// A write may be partial, so this loops until len bytes are written. EINTR retries, while an error
// or a zero-byte write returns false so the loop cannot stall.
bool WriteAll(int fd, const uint8_t *data, uint32_t len, const SnapWriteOps &ops) {
  uint32_t done = 0;
  while (done < len) {
    ssize_t n = ops.write_fn(fd, data + done, len - done, ops.ctx);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

// Replaces link atomically so that it points at target.
void ReplaceLink(const char *target, const char *link) {
  // The temporary link is renamed over link, so readers see the old target or the new one but
  // never a missing link. A stale temporary is removed first because symlink does not overwrite.
  char tmp[128];
  if (!TempName(link, tmp, sizeof tmp)) return;
  unlink(tmp);
  if (symlink(target, tmp) != 0) {
    CAM_ERROR("link %s -> %s: %s", tmp, target, strerror(errno));
    return;
  }
  if (rename(tmp, link) != 0) {
    CAM_ERROR("rename %s -> %s: %s", tmp, link, strerror(errno));
    unlink(tmp);
  }
}

void RemoveFlag(const char *flag) {
  struct stat st;
  // lstat finds a flag that is itself a link, so the link is removed rather than its target.
  for (int i = 0; i < kFlagUnlinkAttempts && lstat(flag, &st) == 0; ++i) unlink(flag);
}

void RaiseFlag(const char *flag) {
  int fd = open(flag, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    CAM_ERROR("flag %s: %s", flag, strerror(errno));
    return;
  }
  close(fd);
}

}  // namespace

const SnapWriteOps kSnapPlainWrite = {PlainWrite, nullptr};

FrameVerdict SnapCheckNotification(const VideoQueueRecord &n) {
  if (n.slot >= VIDEO_SLOT_COUNT) return FrameVerdict::kBadSlot;
  if (n.jpeg_len == 0 || n.jpeg_len > VIDEO_SLOT_SIZE) return FrameVerdict::kBadLength;
  return FrameVerdict::kOk;
}

bool SnapReadProducer(const uint8_t *buf, ProducerPos *pos) {
  constexpr uint32_t lap_at = VIDEO_STATUS_OFFSET + offsetof(VideoStatusBlock, cur_lap);
  constexpr uint32_t slot_at = VIDEO_STATUS_OFFSET + offsetof(VideoStatusBlock, cur_slot);
  // Atomic word reads (LoadWord): ARM faults on a word that is not on a word boundary of the
  // page-aligned frame memory.
  static_assert(lap_at % alignof(uint32_t) == 0 && slot_at % alignof(uint32_t) == 0);
  // Keeping only a pair whose two lap reads agree rejects a slot that was read while the lap
  // changed.
  for (int i = 0; i < kStatusReadAttempts; ++i) {
    uint32_t lap1 = LoadWord(buf, lap_at);
    uint32_t slot = LoadWord(buf, slot_at);
    uint32_t lap2 = LoadWord(buf, lap_at);
    if (lap1 == lap2) {
      pos->lap = lap1;
      pos->slot = slot;
      return true;
    }
  }
  return false;
}

bool SnapSlotReused(const ProducerPos &producer, uint32_t slot, uint32_t lap) {
  // Distance in slots from the notified frame to the slot being written now; laps wrap.
  int64_t laps = static_cast<int32_t>(producer.lap - lap);
  // Example: the producer is at lap 5, slot 2 and the notification says lap 4, slot 3. Then
  // 1*8+2-3 = 7, which is not reused. If the producer is at lap 5, slot 3, the result is 8, which
  // is reused. The int32 cast makes a wrapped lap difference (0 minus 0xFFFFFFFF) count as 1.
  int64_t distance =
      laps * VIDEO_SLOT_COUNT + static_cast<int64_t>(producer.slot) - static_cast<int64_t>(slot);
  return distance >= static_cast<int64_t>(VIDEO_SLOT_COUNT);
}

void SnapEnsureFileLinks(const SnapMode &mode) {
  // symlink fails when the link already exists, so existing links stay as they are.
  for (int i = 0; i < 2; ++i) symlink(mode.file[i], mode.file_link[i]);
}

SnapSaveResult SnapSaveFrame(const SnapMode &mode, int which, const uint8_t *buf,
                             const VideoQueueRecord &n, const SnapWriteOps &ops) {
  SnapSaveResult r = {SnapCheckNotification(n), {0, 0}};
  if (r.verdict != FrameVerdict::kOk) return r;
  // The slot may already have been reused while the notification waited in the queue.
  if (!SnapReadProducer(buf, &r.producer) || SnapSlotReused(r.producer, n.slot, n.lap)) {
    r.verdict = FrameVerdict::kOverrun;
    return r;
  }

  const char *file = mode.file[which];
  char tmp[128];
  if (!TempName(file, tmp, sizeof tmp)) {
    r.verdict = FrameVerdict::kWriteFailed;
    return r;
  }
  unlink(tmp);
  // O_EXCL and O_NOFOLLOW stop open from writing through a file or link already at the temporary
  // path.
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    CAM_ERROR("open %s: %s", tmp, strerror(errno));
    r.verdict = FrameVerdict::kWriteFailed;
    return r;
  }
  // SnapCheckNotification bounds slot and length, so the copy stays inside the slots. For example,
  // slot 7 with a full-size frame ends at 0x498000, where the status block begins.
  const uint8_t *data = buf + static_cast<size_t>(n.slot) * VIDEO_SLOT_SIZE;
  bool written = WriteAll(fd, data, n.jpeg_len, ops);
  // close can report an earlier write error, so it also fails the save.
  if (close(fd) != 0) written = false;
  if (!written) {
    CAM_ERROR("write %s: %s", tmp, strerror(errno));
    unlink(tmp);
    r.verdict = FrameVerdict::kWriteFailed;
    return r;
  }

  // The bytes are only good if the producer had not started on this slot again by the time
  // they were copied.
  std::atomic_thread_fence(std::memory_order_acquire);
  // If the producer reached this slot during the copy, the file may mix two frames, so it is
  // discarded.
  if (!SnapReadProducer(buf, &r.producer) || SnapSlotReused(r.producer, n.slot, n.lap)) {
    unlink(tmp);
    r.verdict = FrameVerdict::kOverwritten;
    return r;
  }
  if (rename(tmp, file) != 0) {
    CAM_ERROR("rename %s -> %s: %s", tmp, file, strerror(errno));
    unlink(tmp);
    r.verdict = FrameVerdict::kWriteFailed;
    return r;
  }

  // The other picture's flag is removed before this one's is raised, so after this step only the
  // picture just completed is flagged.
  ReplaceLink(file, mode.link);
  RemoveFlag(mode.flag[1 - which]);
  RaiseFlag(mode.flag[which]);
  return r;
}
