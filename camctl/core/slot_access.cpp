/*
 * Copies whole command slots byte by byte with relaxed atomics. Only the busy byte carries
 * ordering.
 */
#include "slot_access.h"

#include <string.h>

void SlotStoreImage(CmdSlot *slot, const CmdSlot &image) {
  const uint8_t *src = reinterpret_cast<const uint8_t *>(&image);
  for (size_t i = 0; i < sizeof(CmdSlot); ++i) {
    if (i != SLOT_BUSY) __atomic_store_n(slot_byte(slot, i), src[i], __ATOMIC_RELAXED);
  }
  // Busy is stored last with release ordering, so an acquire load that sees it also sees every
  // byte above.
  SlotSet(slot, SLOT_BUSY, image.busy);
}

void SlotSnapshot(const CmdSlot *slot, CmdSlot *out) {
  uint8_t *dst = reinterpret_cast<uint8_t *>(out);
  // Busy is loaded first with acquire ordering, so the relaxed loads after it see what was
  // published before it.
  dst[SLOT_BUSY] = SlotGet(slot, SLOT_BUSY);
  for (size_t i = 0; i < sizeof(CmdSlot); ++i) {
    if (i != SLOT_BUSY) dst[i] = __atomic_load_n(slot_byte(slot, i), __ATOMIC_RELAXED);
  }
}
