// camctl's copy of the pan/tilt motor currents (EEPROM item 37: pan hold, pan run, tilt hold,
// tilt run), loaded with the same rules the pan/tilt process uses, so that storing them never
// writes values the motors were not running with.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "board/eeprom.h"
#include "maint/maint.h"
#include "runtime/log.h"

namespace {

// Loaded values above 30 fall back to their defaults, while PT_Current_Set accepts values up to
// 31.
constexpr uint8_t kLimit = 30;

std::mutex g_mutex;
// These start values are the same as PT_CURRENT_DEFAULTS, so Get returns the defaults until Load
// has run.
uint8_t g_values[PT_CURRENT_COUNT] = {4, 7, 6, 9};

}  // namespace

void PT_Current_Load() {
  uint8_t v[PT_CURRENT_COUNT];
  // A value of 0 or above 30 is replaced by its own default. For example, a read of {0, 12, 40,
  // 31} loads as {4, 12, 6, 9}. When the read fails, all four values are defaults.
  if (Orvane_EEPROM_ID_Read_SR(PT_CURRENT_ITEM, 0, PT_CURRENT_COUNT, v) == 1) {
    if (v[0] < 1 || v[0] > kLimit) v[0] = PT_CURRENT_DEFAULTS[0];
    if (v[1] == 0 || v[1] > kLimit) v[1] = PT_CURRENT_DEFAULTS[1];
    if (v[2] == 0 || v[2] > kLimit) v[2] = PT_CURRENT_DEFAULTS[2];
  } else {
    memcpy(v, PT_CURRENT_DEFAULTS, PT_CURRENT_COUNT);
  }
  if (v[3] == 0 || v[3] > kLimit) v[3] = PT_CURRENT_DEFAULTS[3];
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    memcpy(g_values, v, PT_CURRENT_COUNT);
  }
  CAM_LOG("pan/tilt motor currents P:%d, %d T:%d, %d", v[0], v[1], v[2], v[3]);
}

void PT_Current_Get(uint8_t values[PT_CURRENT_COUNT]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memcpy(values, g_values, PT_CURRENT_COUNT);
}

void PT_Current_Set(int index, uint8_t value) {
  if (index < 0 || index >= PT_CURRENT_COUNT) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_values[index] = value > PT_CURRENT_MAX ? PT_CURRENT_MAX : value;
}

int PT_Current_Commit() {
  uint8_t v[PT_CURRENT_COUNT];
  PT_Current_Get(v);
  // The values go to the mirror first and then to the chip. On a failure the mirror is re-read
  // from the chip, but g_values keeps the values that were set.
  if (Orvane_EEPROM_ID_Write_SR(PT_CURRENT_ITEM, 0, PT_CURRENT_COUNT, v) == 1 &&
      Orvane_ID_Write_SR_to_EEPROM(PT_CURRENT_ITEM) == 1) {
    return 1;
  }
  CAM_ERROR("motor currents not stored in EEPROM item %d: mirror reloaded from the chip",
            PT_CURRENT_ITEM);
  Orvane_ID_Read_EEPROM_to_SR(PT_CURRENT_ITEM);
  return 0;
}

PtCurrentAction PT_Current_DebugCommand(const CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  // Each byte is packed from two parameter nibbles. For example, p[2] = 0x0 and p[3] = 0x4 give
  // index 4, which triggers a store.
  auto byte_of = [p](int i) {
    return static_cast<uint8_t>(((p[i] & 0x0F) << 4) | (p[i + 1] & 0x0F));
  };
  if (byte_of(0) != 0) return PT_CURRENT_FORWARD;
  const uint8_t index = byte_of(2);
  if (index == PT_CURRENT_COUNT) {
    return PT_Current_Commit() == 1 ? PT_CURRENT_STORED : PT_CURRENT_NOT_STORED;
  }
  // An index of 5 or more is passed on, and PT_Current_Set ignores it, but the request is still
  // forwarded.
  PT_Current_Set(index, byte_of(4));
  return PT_CURRENT_FORWARD;
}
