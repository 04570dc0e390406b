// Shared pieces of the identity and tally handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "identity/identity.h"
#include "runtime/last_mem.h"

#define ID_LM(field) offsetof(LastMemRecord, field)

uint8_t IdLmGet(size_t offset);
void IdLmSet(size_t offset, uint8_t value);
const IdentityOps &IdentityOpsInUse();
int Identity_GetRandom(uint8_t *out, uint32_t n);
