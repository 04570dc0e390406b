/*
 * Every accessor goes through sysinfo_byte. It yields nullptr when the record is not attached or
 * the offset lies past its end, so such reads give 0 and such writes do nothing.
 */
#include "sysinfo_access.h"

static uint8_t *sysinfo_byte(size_t offset) {
  SystemInfoRecord *rec = SysInfo();
  if (rec == nullptr || offset >= sizeof(SystemInfoRecord)) return nullptr;
  return reinterpret_cast<uint8_t *>(rec) + offset;
}

uint8_t SysInfoGet(size_t offset) {
  uint8_t *p = sysinfo_byte(offset);
  return p != nullptr ? __atomic_load_n(p, __ATOMIC_ACQUIRE) : 0;
}

void SysInfoSet(size_t offset, uint8_t value) {
  uint8_t *p = sysinfo_byte(offset);
  if (p != nullptr) __atomic_store_n(p, value, __ATOMIC_RELEASE);
}

void SysInfoOr(size_t offset, uint8_t bits) {
  uint8_t *p = sysinfo_byte(offset);
  if (p != nullptr) __atomic_fetch_or(p, bits, __ATOMIC_ACQ_REL);
}

void SysInfoClearBits(size_t offset, uint8_t bits) {
  uint8_t *p = sysinfo_byte(offset);
  // The bits are cleared by an AND with their complement: bits 0x05 keep every bit except bits 0
  // and 2.
  if (p != nullptr) __atomic_fetch_and(p, static_cast<uint8_t>(~bits), __ATOMIC_ACQ_REL);
}
