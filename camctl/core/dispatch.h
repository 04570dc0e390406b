// Command intake and dispatch: the main thread accepts or refuses every command record of the
// control queue and places accepted ones into the command socket of their source; fifteen
// socket tasks run the handlers and send the completions; the report receiver turns
// camera-module reports into event flags; cancel (31) and clear-all (30) are performed here.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"
#include "runtime/os.h"

constexpr int SOCKET_COUNT = 15;

// Slot tables, one per source (socket 1 = index 0).
extern CmdSlot TableIrMSg[2];
extern CmdSlot TableUartMSg[2];
extern CmdSlot TableIPMSg[2];
extern CmdSlot TableNetMSg[2];
extern CmdSlot TableOsdMSg[1];
extern CmdSlot TableONVIFMSg[2];
extern CmdSlot TableUVCMSg[2];
extern CmdSlot TableSysMSg[2];

// The 15 slots in task order (IR 1, IR 2, serial 1, serial 2, IP 1, IP 2, network 1, network 2,
// menu, ONVIF 1, ONVIF 2, UVC 1, UVC 2, system 1, system 2), then nullptr.
extern CmdSlot *pSocketArray[SOCKET_COUNT + 1];

struct ExecuteType {
  uint32_t bit;   // event bit number in function_table_event_hdl
  CmdSlot *slot;  // the slot the task serves
};
// Entry k belongs to socket task 16 + k.
extern ExecuteType Orvane_Execute_Type[SOCKET_COUNT];

// Bit k: slot k has work.
extern OSFlagGroup function_table_event_hdl;
// Bits 0..15 camera-module completion per source and socket, 25 + socket index cancel,
// 31 completion of an internal call.
extern OSFlagGroup function_table_state_hdl;
// Bit 0: a camera-module inquiry answer has arrived (copy it with CmInquiryAnswerGet).
extern OSFlagGroup function_table_inquiry_hdl;

constexpr uint32_t STATE_BIT_CANCEL_BASE = 25;
constexpr uint32_t STATE_BIT_INTERNAL = 31;
constexpr uint32_t STATE_MASK_CM_COMPLETION = 0xFFFF;

constexpr uint32_t CM_REPORT_SIZE = 48;
constexpr uint8_t CM_REPORT_INQUIRY_SOCKET = 127;
constexpr uint8_t CM_REPORT_KIND_BUFFER = 1;
constexpr uint8_t CM_REPORT_KIND_COMPLETION = 2;

// Camera-module request codes at slot offset 16 of the type-3 requests to the bridge.
constexpr uint16_t CM_LINK_CLEAR = 1;
constexpr uint16_t CM_LINK_CANCEL = 2;

// Start-up: creates the three flag groups (1 on success).
int Dispatch_CreateFlagGroups();
// Start-up: zeroes the lock counters, builds pSocketArray and Orvane_Execute_Type and clears
// bytes 0, 5 and 6 of every slot.
void Dispatch_InitSockets();
// Starts the socket tasks (16..30) and the report receiver (31); 0 or the first error.
int Dispatch_StartTasks();

// The slot table of a source and its socket count; nullptr for a source without sockets.
CmdSlot *Dispatch_SourceSlots(uint8_t source, int *count);
// Event bits of a source's sockets in function_table_event_hdl (0 for none).
uint32_t Dispatch_SourceEventMask(uint8_t source);
// Completion bit (a mask) of a source and socket index in function_table_state_hdl.
uint32_t Dispatch_CompletionBit(uint8_t source, uint8_t socket);
uint32_t u32Get_Wait_Complete_Flag(const CmdSlot *slot);

// One step of the main loop: receive one command record and hand it on.
void Orvane_Msg_Get();
// Acceptance of one command record; main thread only.
void SendCmdToTable(FuncCmdMsg *record);
// Cancel (FuncId 31) and clear-all (FuncId 30), performed by the main thread.
void Dispatch_Cancel(const FuncCmdMsg *record);
void Dispatch_ClearAll(const FuncCmdMsg *record);

void *Orvane_Function_Task_Sockt(void *task_entry);
void *IPC_Receiver_Task(void *task_entry);

// The last camera-module inquiry answer.
void CmInquiryAnswerGet(uint8_t out[CM_REPORT_SIZE]);
// Handles one report of the camera-module bridge (the body of IPC_Receiver_Task's loop).
void Dispatch_HandleCmReport(const uint8_t report[CM_REPORT_SIZE]);
