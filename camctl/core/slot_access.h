// Atomic access to the bytes of a command socket. The main thread, the socket tasks, the report
// receiver and the handlers read and write the header bytes of slots they do not own (cancel,
// clear, camera-module state, pan/tilt flag, running, FuncId), so those bytes are only touched
// through these functions. The record bytes after the header are written while the slot is
// free and published by the release store of the busy byte; the owning task reads them after
// the acquire load of busy and needs no atomics for them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr size_t SLOT_BUSY = offsetof(CmdSlot, busy);
constexpr size_t SLOT_RUNNING = offsetof(CmdSlot, running);
constexpr size_t SLOT_CANCEL = offsetof(CmdSlot, cancel);
constexpr size_t SLOT_CLEAR = offsetof(CmdSlot, clear);
constexpr size_t SLOT_SOCKET = offsetof(CmdSlot, socket);
constexpr size_t SLOT_CM_STATE = offsetof(CmdSlot, cm_state);
constexpr size_t SLOT_HANDLER_BYTE = offsetof(CmdSlot, handler_byte);
constexpr size_t SLOT_PT_BUSY = offsetof(CmdSlot, pt_busy);
constexpr size_t SLOT_MODE = offsetof(CmdSlot, mode);
constexpr size_t SLOT_FROM_DISPATCHER = offsetof(CmdSlot, from_dispatcher);
constexpr size_t SLOT_SOURCE = offsetof(CmdSlot, cmd) + offsetof(FuncCmdMsg, source);
constexpr size_t SLOT_FUNC_ID = offsetof(CmdSlot, cmd) + offsetof(FuncCmdMsg, func_id);

inline uint8_t *slot_byte(CmdSlot *slot, size_t off) {
  return reinterpret_cast<uint8_t *>(slot) + off;
}
inline const uint8_t *slot_byte(const CmdSlot *slot, size_t off) {
  return reinterpret_cast<const uint8_t *>(slot) + off;
}

inline uint8_t SlotGet(const CmdSlot *slot, size_t off) {
  return __atomic_load_n(slot_byte(slot, off), __ATOMIC_ACQUIRE);
}
inline void SlotSet(CmdSlot *slot, size_t off, uint8_t value) {
  __atomic_store_n(slot_byte(slot, off), value, __ATOMIC_RELEASE);
}
// Sets the byte to 0 and tells whether it was set.
inline bool SlotTakeFlag(CmdSlot *slot, size_t off) {
  return __atomic_exchange_n(slot_byte(slot, off), uint8_t{0}, __ATOMIC_ACQ_REL) != 0;
}
// Little-endian 16-bit fields, byte by byte.
inline uint16_t SlotGet16(const CmdSlot *slot, size_t off) {
  return static_cast<uint16_t>(SlotGet(slot, off) | (SlotGet(slot, off + 1) << 8));
}
inline void SlotSet16(CmdSlot *slot, size_t off, uint16_t value) {
  SlotSet(slot, off, static_cast<uint8_t>(value & 0xFF));
  SlotSet(slot, off + 1, static_cast<uint8_t>(value >> 8));
}

// Writes every byte of the image into the slot, the busy byte last (release).
void SlotStoreImage(CmdSlot *slot, const CmdSlot &image);
// Reads every byte of the slot atomically.
void SlotSnapshot(const CmdSlot *slot, CmdSlot *out);
