/*
 * Keeps the on-screen menu state in the menu_state byte of the shared SystemInfoRecord.
 * IspMenu_Operate attaches the segment on its first successful try and keeps the pointer, then
 * stores the state that IspMenu_Next derives from the current state and the operation.
 */
#include "isp_menu.h"

#include <stddef.h>
#include <sys/shm.h>

#include "runtime/shm.h"
#include "runtime/system_info.h"

namespace {

constexpr uint8_t kOpen = 2;
constexpr uint8_t kClosed = 3;

uint8_t *SystemRecord() {
  static uint8_t *sys = nullptr;
  if (sys != nullptr) return sys;
  const int id = shmget(static_cast<key_t>(SHMKEY_SYSTEM), sizeof(SystemInfoRecord), 0);
  if (id < 0) return nullptr;
  void *p = shmat(id, nullptr, 0);
  if (p != reinterpret_cast<void *>(-1)) sys = static_cast<uint8_t *>(p);
  return sys;
}

}  // namespace

uint8_t IspMenu_Next(uint8_t state, uint8_t op) {
  switch (op) {
    case 37:
      return kOpen;
    case 25:
      return kClosed;
    case 8:
    case 16:
      // Any state other than kOpen, including 0, counts as closed, so a toggle from 0 gives kOpen.
      return state == kOpen ? kClosed : kOpen;
    default:
      return state;
  }
}

void IspMenu_Operate(uint8_t op) {
  uint8_t *sys = SystemRecord();
  if (sys == nullptr) return;
  uint8_t *state = &sys[offsetof(SystemInfoRecord, menu_state)];
  __atomic_store_n(state, IspMenu_Next(__atomic_load_n(state, __ATOMIC_ACQUIRE), op),
                   __ATOMIC_RELEASE);
}
