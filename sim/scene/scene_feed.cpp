/*
 * Maps one fixed-size record into POSIX shared memory with MAP_SHARED, so every process that opens
 * it sees the same camera state. SceneFeedShared opens the mapping lazily, and only after
 * SceneFeedEnable; until then it returns null and maps nothing. Writers store single words with
 * relaxed atomics, set per-code seen bits in isp_seen, and mark sections present with a release OR
 * on flags. SceneFeedRead copies the record one 32-bit word at a time, so a snapshot can mix words
 * from different updates.
 */
#include "scene/scene_feed.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

SceneFeedRecord *SceneFeedOpen() {
  int fd = shm_open(SCENE_FEED_NAME, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  // A new object has size 0, so it is grown to the record size, and ftruncate zero-fills it; an
  // object already at least that large is left alone.
  if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(SceneFeedRecord)) &&
                              ftruncate(fd, sizeof(SceneFeedRecord)) != 0)) {
    close(fd);
    return nullptr;
  }
  void *p = mmap(nullptr, sizeof(SceneFeedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<SceneFeedRecord *>(p);
}

namespace {
bool g_enabled = false;
}  // namespace

void SceneFeedEnable() {
  g_enabled = true;
}

SceneFeedRecord *SceneFeedShared() {
  if (!g_enabled) return nullptr;
  // The static is set once, on the first call after enabling; a failed open is reported once and
  // the null result is kept, so later calls do not retry.
  static SceneFeedRecord *feed = [] {
    SceneFeedRecord *f = SceneFeedOpen();
    if (f == nullptr) perror("scene feed");
    return f;
  }();
  return feed;
}

void SceneFeedStore(uint32_t *field, uint32_t value) {
  __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

void SceneFeedStoreSigned(int32_t *field, int32_t value) {
  __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

void SceneFeedSetFlag(SceneFeedRecord *f, uint32_t flag) {
  __atomic_fetch_or(&f->flags, flag, __ATOMIC_RELEASE);
}

// Codes outside the table are ignored. The four fields are stored before the code's seen bit is
// set; for example, code 40 sets bit 8 of word 1.
void SceneFeedIsp(SceneFeedRecord *f, int code, const uint32_t fields[4]) {
  if (code < 0 || code >= SCENE_FEED_ISP_CODES) return;
  for (int i = 0; i < 4; ++i) SceneFeedStore(&f->isp[code][i], fields[i]);
  __atomic_fetch_or(&f->isp_seen[code / 32], 1u << (code % 32), __ATOMIC_RELAXED);
}

SceneFeedRecord SceneFeedRead(const SceneFeedRecord *f) {
  SceneFeedRecord s;
  const uint32_t *src = reinterpret_cast<const uint32_t *>(f);
  uint32_t *dst = reinterpret_cast<uint32_t *>(&s);
  // Each word is read atomically, but the record as a whole is not, so fields may come from
  // different writes.
  for (size_t i = 0; i < sizeof s / 4; ++i) dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
  return s;
}
