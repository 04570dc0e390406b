// Byte access to the SystemInfoRecord segment shared by the camera processes. Several threads
// and processes write single bytes of it without a common lock, so every access here is an
// atomic byte access. Before the segment is attached reads give 0 and writes do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/system_info.h"

#define SYSINFO_OFF(field) offsetof(SystemInfoRecord, field)

uint8_t SysInfoGet(size_t offset);
void SysInfoSet(size_t offset, uint8_t value);
void SysInfoOr(size_t offset, uint8_t bits);
void SysInfoClearBits(size_t offset, uint8_t bits);
