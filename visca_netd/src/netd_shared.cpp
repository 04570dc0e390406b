// Access to the shared records. Other processes write these bytes without a cross-process
// lock; every access here is a single-byte atomic load or store.
#include "netd_shared.h"

#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"

namespace {

uint8_t *g_last_mem = nullptr;
// Null until NetdAttachShared succeeds. It is published with a release store and read with an
// acquire load, so a thread that sees the pointer also sees the segment address it was set from.
OSMutex g_upgrade_mutex = PTHREAD_MUTEX_INITIALIZER;

// A relaxed single-byte load that orders nothing against other bytes, so two loads in one snapshot
// can see values from different writes.
uint8_t Load(const uint8_t *p) {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}
void Store(uint8_t *p, uint8_t v) {
  __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

uint8_t *LastMem() {
  return __atomic_load_n(&g_last_mem, __ATOMIC_ACQUIRE);
}

}  // namespace

int NetdAttachShared() {
  int ok = 1;
  // Both segments are tried even when the first fails, so a partial attach still leaves the other
  // segment in use; the result is 0 if either fails.
  if (SysInfo_Attach() != 1 || SysInfo() == nullptr) {
    CAM_LOG("system info segment not attached");
    ok = 0;
  }
  void *addr = nullptr;
  if (IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, LASTMEM_SIZE) != 1 ||
      IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &addr) != 1 || addr == nullptr) {
    CAM_LOG("last memory segment not attached");
    ok = 0;
  } else {
    __atomic_store_n(&g_last_mem, static_cast<uint8_t *>(addr), __ATOMIC_RELEASE);
  }
  return ok;
}

ViscaDecodeState NetdDecodeState() {
  ViscaDecodeState s{};
  SystemInfoRecord *si = SysInfo();
  if (si != nullptr) {
    s.sysinfo_attached = true;
    s.system_ready = Load(&si->system_ready);
    s.upgrade_state = Load(&si->upgrade_state);
  }
  const uint8_t *lm = LastMem();
  if (lm != nullptr) {
    s.lastmem_attached = true;
    s.visca_id = Load(lm + LASTMEM_VISCA_ID);
  }
  return s;
}

ViscaLocalAnswerState NetdLocalAnswerState() {
  ViscaLocalAnswerState s{};
  // Readiness comes from its own snapshot, taken before the upgrade pair is read, so ready and
  // upgrade_state can reflect different moments.
  s.ready = ViscaIsReady(NetdDecodeState());
  SystemInfoRecord *si = SysInfo();
  if (si != nullptr) {
    // The lock pairs reads within this process only; writers in other processes do not take it.
    OSMutexLock(&g_upgrade_mutex);
    s.upgrade_state = Load(&si->upgrade_state);
    s.upgrade_progress = Load(&si->upgrade_progress);
    OSMutexUnlock(&g_upgrade_mutex);
  }
  return s;
}

bool NetdJoystickMode() {
  const uint8_t *lm = LastMem();
  return lm != nullptr && Load(lm + LASTMEM_ZQ_JOYSTICK) != 0;
}

void NetdApplyDecodeEffects(const ViscaDecodeResult &result) {
  SystemInfoRecord *si = SysInfo();
  // Without the system info segment, both requested writes are dropped without notice.
  if (si == nullptr) return;
  // -1 means leave as is; ViscaDecode sets both fields to -1 before decoding.
  if (result.set_visca_address >= 0) {
    Store(&si->visca_address, static_cast<uint8_t>(result.set_visca_address));
  }
  if (result.set_module_busy >= 0) {
    Store(&si->module_busy, static_cast<uint8_t>(result.set_module_busy));
  }
}
