// System V shared-memory segments by fixed key, and the POSIX named semaphores that guard the
// segments several processes write.
#pragma once

#include <semaphore.h>
#include <stdint.h>

constexpr uint32_t SHMKEY_LAST_MEMORY = 0x00123456;     // LastMemRecord, 768
constexpr uint32_t SHMKEY_SYSTEM = 0x12141678;          // SystemInfoRecord, 208
constexpr uint32_t SHMKEY_PRESET_PTZ = 0x00876543;      // declared, not used
constexpr uint32_t SHMKEY_DEBUG = 0x20200318;           // declared, not used
constexpr uint32_t SHMKEY_AF_FV = 0x20230309;           // 512
constexpr uint32_t SHMKEY_AI_INFO = 0x20240229;         // 40
constexpr uint32_t SHMKEY_IQ_LAST_MEMORY = 0x20230614;  // 128
constexpr uint32_t SHMKEY_AI_GLOBAL = 0x20240625;       // 2815 (2816)
constexpr uint32_t SHMKEY_AI_LAST_MEMORY = 0x20240626;  // 768
constexpr uint32_t SHMKEY_AI_TRACK_SET = 0x20240705;    // 169 (172)
constexpr uint32_t SHMKEY_AI_TRACK_CALI = 0x20240708;   // 13 (16)

constexpr int SHM_NAME_LEN = 35;

struct ShmEntry {
  uint32_t key;
  int32_t id;     // -1 until created
  uint32_t size;  // set at creation (rounded up to a multiple of 4)
  uint8_t attached;
  char name[SHM_NAME_LEN];
  void *address;
};

constexpr int SHM_TABLE_SIZE = 11;
extern ShmEntry ShareMemoryTable[SHM_TABLE_SIZE];

int IPC_Share_Memory_Create(uint32_t key, uint32_t size);
int IPC_Share_Memory_Addr_Get(uint32_t key, void **address);
int IPC_Share_Memory_Write(uint32_t key, uint32_t offset, const void *data, uint32_t length);
int IPC_Share_Memory_Read(uint32_t key, uint32_t offset, void *buffer, uint32_t length);
int IPC_Share_Memory_mdt(uint32_t key);
int IPC_Share_Memory_Release(uint32_t key);

// ---- Named semaphores (binary, initial value 1, mode 0666) --------------------------------------
constexpr const char *NSEM_MODE_CHANGE = "/Mode_change";
constexpr const char *NSEM_UBIFS = "/UbiFs";
constexpr const char *NSEM_AI_INFO = "/AI_Info";
constexpr const char *NSEM_AI_LASTMEM = "/AI_LastMem";
constexpr const char *NSEM_AI_TRACKSET = "/AI_TrackSet";
constexpr const char *NSEM_AI_TRACKCALI = "/AI_TrackCali";

// A lock waits at most this long for the other process; it then fails with -1 and its message.
constexpr uint32_t POSIX_MUTEX_WAIT_MS = 10000;

int Posix_mutex_init(sem_t **handle, const char *name);
int Posix_mutex_get(sem_t **handle, const char *name, int mode, unsigned value);
int Posix_mutex_lock(sem_t *handle);
int Posix_mutex_unlock(sem_t *handle);
int Posix_mutex_operation(sem_t *handle, int operation);  // -1 wait, 1 post
int Posix_mutex_close(sem_t *handle);
int Posix_mutex_free(const char *name);
