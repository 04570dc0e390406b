// Last-memory access of the power code, and the two settings it reads: the initial position at
// power-on (FuncId 103) and privacy mode (FuncId 356). Both are saved by the next regular cycle
// of the save monitor.
#include <string.h>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "power_internal.h"
#include "settings/last_mem_store.h"

uint8_t PowerLmGet(size_t offset) {
  return LastMem_GetByte(offset);
}

void PowerLmSet(size_t offset, uint8_t value) {
  LastMem_SetByte(offset, value);
}

uint16_t PowerLmGet16(size_t offset) {
  return LastMem_GetU16(offset);
}

void PowerInternalSlot(CmdSlot *slot) {
  memset(slot, 0, sizeof *slot);
  slot->cmd.source = SRC_INTERNAL;
  slot->cmd.kind = KIND_COMMAND;
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
}

void LastMem_Initial_Position(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  slot->cmd.ack_state = v <= 1 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  PowerLmSet(PWR_LM(initial_position), v);
}

void vFunTbl_Privacy_Mode(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  slot->cmd.ack_state = v == 2 || v == 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  PowerLmSet(PWR_LM(privacy_mode), v);
}
