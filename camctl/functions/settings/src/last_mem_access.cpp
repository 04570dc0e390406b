// Single fields of the live last memory, read and written under Last_mem_mutex. Multi-byte
// fields are little-endian and may sit at odd offsets of the packed record: byte by byte.
#include "camctl_locks.h"
#include "settings/last_mem_store.h"

uint8_t LastMem_GetByte(size_t offset) {
  if (pOrvane_LastMemroy == nullptr) return 0;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t v = reinterpret_cast<const uint8_t *>(pOrvane_LastMemroy)[offset];
  OSMutexUnlock(&Last_mem_mutex);
  return v;
}

void LastMem_SetByte(size_t offset, uint8_t value) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  reinterpret_cast<uint8_t *>(pOrvane_LastMemroy)[offset] = value;
  OSMutexUnlock(&Last_mem_mutex);
}

uint16_t LastMem_GetU16(size_t offset) {
  if (pOrvane_LastMemroy == nullptr) return 0;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(pOrvane_LastMemroy) + offset;
  const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
  OSMutexUnlock(&Last_mem_mutex);
  return v;
}
