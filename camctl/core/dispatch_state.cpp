// The command sockets, their event-flag groups and the per-source tables of bits.
#include <string.h>

#include "dispatch.h"
#include "lock_matrix.h"
#include "runtime/log.h"
#include "slot_access.h"

// Each source has two command slots except the OSD, which has one; Dispatch_SourceSlots reports
// these sizes.
CmdSlot TableIrMSg[2];
CmdSlot TableUartMSg[2];
CmdSlot TableIPMSg[2];
CmdSlot TableNetMSg[2];
CmdSlot TableOsdMSg[1];
CmdSlot TableONVIFMSg[2];
CmdSlot TableUVCMSg[2];
CmdSlot TableSysMSg[2];

// One entry more than the sockets: the last is set to nullptr, and the socket_index scan stops
// there.
CmdSlot *pSocketArray[SOCKET_COUNT + 1];
ExecuteType Orvane_Execute_Type[SOCKET_COUNT];

OSFlagGroup function_table_event_hdl;
OSFlagGroup function_table_state_hdl;
OSFlagGroup function_table_inquiry_hdl;

// Stops at the first failed creation and returns 0; groups created before it stay created.
int Dispatch_CreateFlagGroups() {
  if (OSFlagCreate(&function_table_event_hdl) != 1) return 0;
  if (OSFlagCreate(&function_table_state_hdl) != 1) return 0;
  if (OSFlagCreate(&function_table_inquiry_hdl) != 1) return 0;
  return 1;
}

void Dispatch_InitSockets() {
  ClearTableLockStatus();
  // This order fixes each socket's index: IR 0-1, serial 2-3, VISCA IP 4-5, network 6-7, OSD 8,
  // ONVIF 9-10, UVC 11-12, system 13-14. Per-socket arrays such as the completion codes are
  // indexed by it.
  CmdSlot *const order[SOCKET_COUNT] = {
      &TableIrMSg[0],    &TableIrMSg[1],  &TableUartMSg[0], &TableUartMSg[1], &TableIPMSg[0],
      &TableIPMSg[1],    &TableNetMSg[0], &TableNetMSg[1],  &TableOsdMSg[0],  &TableONVIFMSg[0],
      &TableONVIFMSg[1], &TableUVCMSg[0], &TableUVCMSg[1],  &TableSysMSg[0],  &TableSysMSg[1],
  };
  for (int k = 0; k < SOCKET_COUNT; ++k) {
    CmdSlot *slot = order[k];
    pSocketArray[k] = slot;
    Orvane_Execute_Type[k] = {static_cast<uint32_t>(k), slot};
    SlotSet(slot, SLOT_BUSY, 0);
    SlotSet(slot, SLOT_CM_STATE, 0);
    SlotSet(slot, SLOT_HANDLER_BYTE, 0);
  }
  pSocketArray[SOCKET_COUNT] = nullptr;
}

// The no-reply serial and UVC sources share their replying counterparts' tables; an unknown source
// gives nullptr and count 0.
CmdSlot *Dispatch_SourceSlots(uint8_t source, int *count) {
  int n = 2;
  CmdSlot *table = nullptr;
  switch (source) {
    case SRC_IR:
      table = TableIrMSg;
      break;
    case SRC_SERIAL_VISCA:
    case SRC_SERIAL_NOREPLY:
      table = TableUartMSg;
      break;
    case SRC_VISCA_IP:
      table = TableIPMSg;
      break;
    case SRC_NETWORK:
      table = TableNetMSg;
      break;
    case SRC_OSD:
      table = TableOsdMSg;
      n = 1;
      break;
    case SRC_ONVIF:
      table = TableONVIFMSg;
      break;
    case SRC_UVC:
    case SRC_UVC_NOREPLY:
      table = TableUVCMSg;
      break;
    case SRC_SYSTEM:
      table = TableSysMSg;
      break;
    default:
      n = 0;
      break;
  }
  if (count != nullptr) *count = n;
  return table;
}

// Bits follow the socket index order of Dispatch_InitSockets: VISCA IP's 0x0030 covers indexes 4
// and 5, and the OSD's single 0x0100 covers index 8.
uint32_t Dispatch_SourceEventMask(uint8_t source) {
  switch (source) {
    case SRC_IR:
      return 0x0003;
    case SRC_SERIAL_VISCA:
    case SRC_SERIAL_NOREPLY:
      return 0x000C;
    case SRC_VISCA_IP:
      return 0x0030;
    case SRC_NETWORK:
      return 0x00C0;
    case SRC_OSD:
      return 0x0100;
    case SRC_ONVIF:
      return 0x0600;
    case SRC_UVC:
    case SRC_UVC_NOREPLY:
      return 0x1800;
    case SRC_SYSTEM:
      return 0x6000;
    default:
      return 0;
  }
}

// Each source owns two state bits from its base, picked by the socket's low bit: ONVIF socket 1
// gives 1 << 11, and socket 2 would fold onto socket 0. Internal commands get their own bit;
// sources not listed get bit 0.
uint32_t Dispatch_CompletionBit(uint8_t source, uint8_t socket) {
  uint32_t base;
  switch (source) {
    case SRC_IR:
      base = 0;
      break;
    case SRC_SERIAL_VISCA:
    case SRC_SERIAL_NOREPLY:
      base = 2;
      break;
    case SRC_VISCA_IP:
      base = 4;
      break;
    case SRC_NETWORK:
      base = 6;
      break;
    case SRC_OSD:
      base = 8;
      break;
    case SRC_ONVIF:
      base = 10;
      break;
    case SRC_UVC:
      base = 12;
      break;
    case SRC_SYSTEM:
      base = 14;
      break;
    case SRC_INTERNAL:
      return 1u << STATE_BIT_INTERNAL;
    default:
      return 1u << 0;
  }
  return 1u << (base + (socket & 1u));
}

uint32_t u32Get_Wait_Complete_Flag(const CmdSlot *slot) {
  return Dispatch_CompletionBit(SlotGet(slot, SLOT_SOURCE), SlotGet(slot, SLOT_SOCKET));
}

// Tasks start in id order; the first failure is logged and its code returned, leaving earlier
// tasks running and the receiver not started.
int Dispatch_StartTasks() {
  for (uint32_t id = TASK_SOCKET_FIRST; id <= TASK_SOCKET_LAST; ++id) {
    int rc = OrvaneTaskCreate(id, Orvane_Function_Task_Sockt);
    if (rc != 0) {
      CAM_ERROR("socket task %u failed to start: %d", id, rc);
      return rc;
    }
  }
  int rc = OrvaneTaskCreate(TASK_IPC_RECEIVER, IPC_Receiver_Task);
  if (rc != 0) CAM_ERROR("report receiver failed to start: %d", rc);
  return rc;
}
