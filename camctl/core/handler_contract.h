// The two-phase contract every command handler follows.
//
//   void SomeHandler(CmdSlot *slot) {
//     slot->cmd.ack_state = ACK_STATE_ACCEPT;
//     if (parameters are bad) slot->cmd.ack_state = ACK_STATE_SYNTAX;   // or another refusal
//     if (HandlerAcceptOnly(slot)) return;
//     ... perform the function; may block (camera module, pan/tilt, image processor) ...
//   }
//
// The first call comes from the main thread with a private copy of the slot (acceptance phase):
// the handler only validates. The second comes from the socket task that owns the slot
// (execution phase). While the system is not ready yet, camctl code calls handlers directly on
// the main thread (source 31, slot byte 10 = 0) and they act at once.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint8_t ACK_STATE_ACCEPT = 1;
constexpr uint8_t ACK_STATE_NOT_EXECUTABLE = 8;
constexpr uint8_t ACK_STATE_SYNTAX = 10;
constexpr uint8_t ACK_STATE_UNSET = 255;  // set by the dispatcher before the acceptance call

// The main thread: records and queries it. Recorded once at start-up, before any task starts.
void Orvane_SetMainThread();
pthread_t Orvane_MainThread();
bool Orvane_OnMainThread();

// True when the handler must return now: its acknowledgement state is not 1, or it runs on the
// main thread of a ready system (the acceptance phase).
bool HandlerAcceptOnly(const CmdSlot *slot);

// Execution phase: the code of the completion the source gets, instead of "completed" (2), when
// the function could not be carried out (a peer that never answered, a write that failed). The
// socket task resets it to 2 before each run and reads it when it chooses the completion code;
// a cancel or clear-all still takes precedence. No effect on a slot that is not a command
// socket (internal calls on the main thread).
void HandlerSetCompletion(CmdSlot *slot, uint8_t reply_code);
// The socket task's side: resets to 2, and reads what the handler set.
void HandlerResetCompletion(const CmdSlot *slot);
uint8_t HandlerCompletion(const CmdSlot *slot);

// The body of a handler that is not built yet: refuses as not executable and does nothing.
void HandlerNotBuilt(CmdSlot *slot, const char *name);

// Set while a second instance of an interruptible handler waits for the running one: the
// running one abandons its remaining steps at its next check.
extern uint8_t gRecall_Interrupt;
bool RecallInterruptRequested();
void SetRecallInterrupt(uint8_t value);
