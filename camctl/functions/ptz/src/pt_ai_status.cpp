// The AI tracking status as the pan/tilt handlers need it.
#include <semaphore.h>
#include <sys/shm.h>

#include "ptz/pt_handlers.h"
#include "runtime/shm.h"

namespace {

constexpr uint32_t kTrackingOnOffset = 49;
constexpr uint8_t kTrackingOn = 2;
sem_t *gAiLastMemSem = nullptr;

}  // namespace

int s32AICfg_Get_LstTrackingStatus() {
  // The segment exists only once the AI side has created it.
  if (shmget(static_cast<key_t>(SHMKEY_AI_LAST_MEMORY), 0, 0) < 0) return 0;
  void *address = nullptr;
  if (IPC_Share_Memory_Addr_Get(SHMKEY_AI_LAST_MEMORY, &address) != 1) return 0;
  if (gAiLastMemSem == nullptr && Posix_mutex_get(&gAiLastMemSem, NSEM_AI_LASTMEM, 0, 0) != 0) {
    gAiLastMemSem = nullptr;
    return 0;
  }
  if (Posix_mutex_lock(gAiLastMemSem) != 0) return 0;
  uint8_t on = 0;
  int read = IPC_Share_Memory_Read(SHMKEY_AI_LAST_MEMORY, kTrackingOnOffset, &on, 1);
  Posix_mutex_unlock(gAiLastMemSem);
  return read == 1 && on == kTrackingOn ? 1 : 0;
}
