// Test harness for the dispatcher: it runs in the test process on its own main thread with the
// real socket tasks and report receiver, over the real control queue, with a handler table
// that mirrors the production table (same cells, same handler identities) but whose handlers
// do what the command asks them to (parameter bytes 14 and 15 of the record, see Behaviour).
// The test itself plays the command sources, the camera-module bridge and the image processor.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "runtime/cmd_record.h"

namespace disp {

constexpr uint32_t kBoundMs = 10000;  // every wait of a test ends after this

// What a test handler does, from parameter byte 15 of its record (parameter byte 14 names its
// gate). The acceptance phase accepts unless the behaviour is a refusal.
enum Behaviour : uint8_t {
  kReturn = 0,          // returns at once
  kBlock = 1,           // waits until its gate opens
  kWaitCm = 2,          // waits for the camera module (Dispatch_WaitCmCompletion)
  kInterruptible = 3,   // waits until its gate opens or the interrupt request is set
  kRefuseSyntax = 4,    // acceptance phase: syntax error
  kRefuseNotExec = 5,   // acceptance phase: not executable
  kFailCompletion = 6,  // accepts, then fails its completion with "not executable"
};
constexpr int kParamGate = 14;
constexpr int kParamBehaviour = 15;

struct HandlerEvent {
  uint16_t func_id;
  uint8_t source;
  uint8_t socket;
  int handler;       // index of the production handler the test handler stands for
  std::string task;  // thread name of the socket task that ran it
  bool interrupt_at_start;
  bool ended;
  int wait_result;  // kWaitCm: the StateWaitResult
  int order_start;
  int order_end;
};

// The record a source would send.
FuncCmdMsg Cmd(uint8_t source, uint16_t func_id, Behaviour behaviour = kReturn, uint8_t gate = 0);

// ---- Sources -----------------------------------------------------------------------------------
void Send(const FuncCmdMsg &rec);
// Receives the next reply of this message type within kBoundMs.
bool Recv(long type, FuncAckMsg *ack, uint32_t ms = kBoundMs);
// Receives replies of this type until the acknowledgement and the completion of a marker
// command sent now from the source (into the given socket's task when it is free); returns the
// replies that came before the marker's completion, the marker's own ones removed. Because one
// task sends the completions of its socket in order, and the main thread the acknowledgements,
// nothing the marker overtook can still arrive.
std::vector<FuncAckMsg> DrainUntilMarker(uint8_t source);
// The reply type of a source for records made by Cmd() (byte1 = 0), or for this byte 1.
long ReplyType(uint8_t source, uint8_t byte1 = 0);

// ---- Camera-module bridge ---------------------------------------------------------------------
bool RecvCmRequest(CmdSlot *req, uint32_t ms = kBoundMs);
void SendCmReport(uint8_t source, uint8_t socket, uint8_t value, uint8_t kind);

// ---- Handlers ----------------------------------------------------------------------------------
void OpenGate(uint8_t gate);
// Waits for the handler of (source, func_id) to start or to end; the n-th such event (0 = first).
bool WaitStarted(uint8_t source, uint16_t func_id, HandlerEvent *event, int nth = 0);
bool WaitEnded(uint8_t source, uint16_t func_id, HandlerEvent *event, int nth = 0);
std::vector<HandlerEvent> Events();
void ClearEvents();
// Waits until the inquiry service was handed an inquiry of this source and id.
bool WaitInquiry(uint8_t source, uint16_t func_id);
// The index of a production handler by name (for the mirror table).
int HandlerIndex(const char *name);

// ---- State -------------------------------------------------------------------------------------
void SetSys(size_t offset, uint8_t value);
uint8_t GetSys(size_t offset);
uint8_t LockCounter(uint16_t func_id);  // under the dispatcher's send mutex
bool WaitSlotByte(const CmdSlot *slot, size_t offset, uint8_t value, uint32_t ms = kBoundMs);

// The fixture of every dispatcher test: starts the dispatcher once per process; before each
// test installs the mirror table and a ready, powered, menu-closed system; after each test
// opens every gate, waits until every socket is free and checks that no lock is left.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace disp
