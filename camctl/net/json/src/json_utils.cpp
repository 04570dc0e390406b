/*
 * Small wrappers used by the settings layer: access() checks, a bounded program run through
 * RunArgv, substring search and replacement, and attaching System V shared memory. orvs_getshm
 * records the id, address and attached flag in the caller's ShmEntry, and orvs_freeshm reads them
 * back to detach. orvs_getlastmm uses the pair once to copy the last-memory segment and then
 * detaches it.
 */
#include "net/json_utils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "runtime/last_mem.h"
#include "runtime/run.h"

int orvs_jexists(const char *path) {
  return path != nullptr && access(path, F_OK) == 0 ? 1 : 0;
}
int orvs_jreadready(const char *path) {
  return path != nullptr && access(path, R_OK) == 0 ? 1 : 0;
}
int orvs_jwriteready(const char *path) {
  return path != nullptr && access(path, W_OK) == 0 ? 1 : 0;
}

int orvs_syscmd(const char *const argv[]) {
  if (argv == nullptr || argv[0] == nullptr) return 1;
  // Any non-zero RunArgv result, including a failure to start, a signal or a timeout, is turned
  // into 1.
  return RunArgv(argv, ORVS_SYSCMD_TIMEOUT_MS) == 0 ? 0 : 1;
}

int orvs_chkstr(const char *text, const char *part) {
  return text != nullptr && part != nullptr && strstr(text, part) != nullptr ? 1 : 0;
}

char *orvs_strreplace(const char *text, const char *from, const char *to) {
  if (text == nullptr) return nullptr;
  if (from == nullptr || from[0] == '\0') return strdup(text);
  if (to == nullptr) to = "";
  size_t from_len = strlen(from);
  size_t to_len = strlen(to);
  size_t count = 0;
  // The first pass counts matches without overlap by resuming after each match. For example, "aaa"
  // with "aa" counts 1, not 2.
  for (const char *p = strstr(text, from); p != nullptr; p = strstr(p + from_len, from)) ++count;
  size_t text_len = strlen(text);
  // The output length is exact: "a.b.c" with "." replaced by "::" gives 5 - 2*1 + 2*2 = 7
  // characters plus the NUL.
  size_t out_len = text_len - count * from_len + count * to_len;
  char *out = static_cast<char *>(malloc(out_len + 1));
  if (out == nullptr) return nullptr;
  char *w = out;
  const char *r = text;
  // The second pass must follow the same scan as the count so that the writes fill exactly out_len
  // bytes. strcpy then copies the tail and the terminator.
  for (const char *p = strstr(r, from); p != nullptr; p = strstr(r, from)) {
    memcpy(w, r, static_cast<size_t>(p - r));
    w += p - r;
    memcpy(w, to, to_len);
    w += to_len;
    r = p + from_len;
  }
  strcpy(w, r);
  return out;
}

namespace {
bool attach(ShmEntry *entry, int id, void **address) {
  void *a = shmat(id, nullptr, 0);
  // shmat reports failure as (void *)-1, not as nullptr.
  if (a == reinterpret_cast<void *>(-1)) return false;
  entry->id = id;
  entry->address = a;
  entry->attached = 1;
  *address = a;
  return true;
}
}  // namespace

int orvs_getshm(ShmEntry *entry, uint32_t size, void **address) {
  if (entry == nullptr || address == nullptr) return 0;
  // Rounds size up to a multiple of 4: 766 becomes 768, 768 stays 768, and 0 stays 0.
  size = (size + 3u) & ~3u;
  entry->size = size;
  if (size != 0) {
    // The exclusive create fails when the key already exists. The plain create-or-open then opens
    // the existing segment, and it fails if that segment is smaller than size.
    int id = shmget(static_cast<key_t>(entry->key), size, IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0) id = shmget(static_cast<key_t>(entry->key), size, IPC_CREAT | 0666);
    if (id >= 0 && attach(entry, id, address)) return 1;
  }
  // When creation or attachment with the given size fails, or size is 0, an entry that is already
  // attached returns its earlier address without a new attach.
  if (entry->attached) {
    *address = entry->address;
    return 1;
  }
  int id = shmget(static_cast<key_t>(entry->key), entry->size, IPC_CREAT | 0666);
  if (id < 0) {
    printf(" get stateMachine memory handle failed!\n");
    return 0;
  }
  return attach(entry, id, address) ? 1 : 0;
}

int orvs_freeshm(ShmEntry *entry) {
  if (entry == nullptr || !entry->attached) return 0;
  if (shmdt(entry->address) != 0) return 0;
  entry->attached = 0;
  entry->address = nullptr;
  return 1;
}

int orvs_getlastmm(uint8_t *out) {
  if (out == nullptr) return 255;
  ShmEntry entry{};
  entry.key = SHMKEY_LAST_MEMORY;
  entry.id = -1;
  snprintf(entry.name, sizeof entry.name, "Orvane SHM last_memory");
  void *address = nullptr;
  // Size 0: only an existing segment is attached; a missing one is never created empty here.
  if (orvs_getshm(&entry, 0, &address) != 1) return 255;
  struct shmid_ds ds {};
  // Checks the segment's real size before copying, so a segment smaller than LAST_MEM_SIZE is
  // never read past its end.
  if (shmctl(entry.id, IPC_STAT, &ds) != 0 || ds.shm_segsz < LAST_MEM_SIZE) {
    orvs_freeshm(&entry);
    return 255;
  }
  memcpy(out, address, LAST_MEM_SIZE);
  // A failed detach after the copy still returns 255, even though out has already been filled.
  return orvs_freeshm(&entry) == 1 ? 0 : 255;
}
