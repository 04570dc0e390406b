// System V shared-memory segments by fixed key, and the attached system record.
#include "runtime/shm.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/shm.h>

#include "runtime/system_info.h"

// A row starts with only its key and label given; the -1, the zeros and the null leave it
// unattached until IPC_Share_Memory_Create or IPC_Share_Memory_Addr_Get attaches it.
#define CAM_SHM(key, name) \
  { key, -1, 0, 0, name, nullptr }

// Lookups scan this table by key, so a key not listed here makes every IPC_Share_Memory call
// return 0.
ShmEntry ShareMemoryTable[SHM_TABLE_SIZE] = {
    CAM_SHM(SHMKEY_LAST_MEMORY, "Orvane SHM last_memory"),
    CAM_SHM(SHMKEY_SYSTEM, "Orvane SHM System"),
    CAM_SHM(SHMKEY_PRESET_PTZ, "Orvane SHM Preset_PTZ"),
    CAM_SHM(SHMKEY_DEBUG, "Orvane SHM Debug"),
    CAM_SHM(SHMKEY_AF_FV, "Orvane SHM AF_FV"),
    CAM_SHM(SHMKEY_AI_INFO, "Orvane SHM AI_Info"),
    CAM_SHM(SHMKEY_IQ_LAST_MEMORY, "Orvane SHM IQ last_memory"),
    CAM_SHM(SHMKEY_AI_GLOBAL, "Orvane SHM AI Global Info"),
    CAM_SHM(SHMKEY_AI_LAST_MEMORY, "Orvane SHM AI last_memory"),
    CAM_SHM(SHMKEY_AI_TRACK_SET, "Orvane SHM AI Track Setting"),
    CAM_SHM(SHMKEY_AI_TRACK_CALI, "Orvane SHM AI Track Calibration"),
};

#undef CAM_SHM

namespace {

// Guards changes of the table: tasks of one process may attach lazily at the same time.
pthread_mutex_t g_table_mutex = PTHREAD_MUTEX_INITIALIZER;

// Set only by SysInfo_Attach and reset to null when the SHMKEY_SYSTEM segment is detached, so
// SysInfo returns null before the attach and after the detach.
SystemInfoRecord *g_sysinfo = nullptr;

ShmEntry *find_entry(uint32_t key) {
  for (ShmEntry &entry : ShareMemoryTable) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

bool attach(ShmEntry *entry, int id, uint32_t size) {
  // shmat reports failure as (void *)-1, not null; the entry is changed only after a good attach,
  // so a failure leaves it as it was.
  void *address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void *>(-1)) return false;
  entry->id = id;
  entry->size = size;
  entry->address = address;
  entry->attached = 1;
  return true;
}

// Offset and length checked in 64 bits so that no sum wraps.
bool in_bounds(const ShmEntry *entry, uint32_t offset, uint32_t length) {
  // Example: offset 0xFFFFFFF0 plus length 0x20 is 0x100000010 in 64 bits, above any 32-bit size,
  // where a 32-bit sum would wrap to 0x10 and pass.
  return entry->attached != 0 &&
         static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <= entry->size;
}

}  // namespace

int IPC_Share_Memory_Create(uint32_t key, uint32_t size) {
  ShmEntry *entry = find_entry(key);
  if (entry == nullptr || size == 0 || size > UINT32_MAX - 3) return 0;
  // Rounds up to a multiple of 4, for example 5 to 8; the UINT32_MAX - 3 limit above keeps size +
  // 3 from wrapping.
  uint32_t rounded = (size + 3u) & ~3u;
  pthread_mutex_lock(&g_table_mutex);
  int result = 0;
  if (entry->attached != 0) {
    result = entry->size >= rounded ? 1 : 0;  // already attached by this process
  } else {
    // IPC_EXCL makes the first caller the creator; a process that finds the segment already there
    // opens it instead, and that shmget fails if the existing segment is smaller than rounded.
    int id = shmget(static_cast<key_t>(key), rounded, IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0 && errno == EEXIST) id = shmget(static_cast<key_t>(key), rounded, 0666);
    if (id >= 0 && attach(entry, id, rounded)) result = 1;
  }
  pthread_mutex_unlock(&g_table_mutex);
  return result;
}

int IPC_Share_Memory_Addr_Get(uint32_t key, void **address) {
  ShmEntry *entry = find_entry(key);
  if (entry == nullptr) return 0;
  pthread_mutex_lock(&g_table_mutex);
  int result = 1;
  // Lazy attach for a process that never called Create: its entry size is still 0, and shmget with
  // size 0 accepts an existing segment of any size.
  if (entry->attached == 0) {
    int id = shmget(static_cast<key_t>(key), entry->size, 0666);
    uint32_t size = entry->size;
    if (id >= 0 && size == 0) {
      // Never created by this process: take the size the segment has.
      shmid_ds info;
      // Takes the segment's real size so that later bounds checks of Read and Write use it rather
      // than 0.
      if (shmctl(id, IPC_STAT, &info) == 0) size = static_cast<uint32_t>(info.shm_segsz);
    }
    if (id < 0 || !attach(entry, id, size)) {
      printf(" get stateMachine memory handle failed!\n");
      fflush(stdout);
      result = 0;
    }
  }
  // The caller's pointer is written only on success.
  if (result == 1) *address = entry->address;
  pthread_mutex_unlock(&g_table_mutex);
  return result;
}

int IPC_Share_Memory_Write(uint32_t key, uint32_t offset, const void *data, uint32_t length) {
  ShmEntry *entry = find_entry(key);
  // Fails without copying when the entry is not attached or the range passes the attached size.
  if (entry == nullptr || !in_bounds(entry, offset, length)) return 0;
  memcpy(static_cast<uint8_t *>(entry->address) + offset, data, length);
  return 1;
}

int IPC_Share_Memory_Read(uint32_t key, uint32_t offset, void *buffer, uint32_t length) {
  ShmEntry *entry = find_entry(key);
  if (entry == nullptr || !in_bounds(entry, offset, length)) return 0;
  memcpy(buffer, static_cast<const uint8_t *>(entry->address) + offset, length);
  return 1;
}

int IPC_Share_Memory_mdt(uint32_t key) {
  ShmEntry *entry = find_entry(key);
  if (entry == nullptr) return 0;
  pthread_mutex_lock(&g_table_mutex);
  int result = 0;
  if (entry->attached != 0 && shmdt(entry->address) == 0) {
    // Clearing the system pointer keeps SysInfo from returning an address into memory that is no
    // longer mapped; shmdt leaves the segment itself in place until Release.
    if (key == SHMKEY_SYSTEM) g_sysinfo = nullptr;
    entry->attached = 0;
    entry->address = nullptr;
    result = 1;
  }
  pthread_mutex_unlock(&g_table_mutex);
  return result;
}

int IPC_Share_Memory_Release(uint32_t key) {
  ShmEntry *entry = find_entry(key);
  if (entry == nullptr) return 0;
  pthread_mutex_lock(&g_table_mutex);
  // Without a stored id the key is looked up with size 0 so any size matches; IPC_RMID only marks
  // the segment, which the system removes once its last attach is detached.
  int id = entry->id >= 0 ? entry->id : shmget(static_cast<key_t>(key), 0, 0);
  int result = id >= 0 && shmctl(id, IPC_RMID, nullptr) == 0 ? 1 : 0;
  if (result == 1) entry->id = -1;
  pthread_mutex_unlock(&g_table_mutex);
  return result;
}

SystemInfoRecord *SysInfo() {
  return g_sysinfo;
}

int SysInfo_Attach() {
  void *address = nullptr;
  // Create already attaches this process, so the Addr_Get that follows just returns the stored
  // address.
  if (IPC_Share_Memory_Create(SHMKEY_SYSTEM, sizeof(SystemInfoRecord)) != 1) return 0;
  if (IPC_Share_Memory_Addr_Get(SHMKEY_SYSTEM, &address) != 1) return 0;
  g_sysinfo = static_cast<SystemInfoRecord *>(address);
  return 1;
}
