/*
 * Runs the dispatcher inside the test process and gives tests the tools to drive it. A detached
 * thread plays camctl's main thread, and the active table is swapped for a mirror whose entries
 * only record events into shared state guarded by g_mu and g_cv. Tests send command records on the
 * control queue, poll for replies, act as the camera-module bridge and wait for handler start or
 * end events. start_dispatcher_once sets up shared memory, queues, locks and tasks once per
 * process. Each SetUp resets events, gates and the system record, and TearDown releases every
 * handler and checks that sockets and lock counters are back to idle.
 */
#include "dispatch_harness.h"

#include <pthread.h>
#include <string.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "camctl_locks.h"
#include "dispatch.h"
#include "dispatch_reply.h"
#include "function_table.h"
#include "handler_contract.h"
#include "handlers.h"
#include "inquiry.h"
#include "lock_matrix.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "slot_access.h"
#include "state_wait.h"
#include "sysinfo_access.h"

namespace disp {
namespace {

// Marks the marker's replies so DrainUntilMarker can tell them apart from replies to earlier
// commands.
constexpr uint8_t kMarkerKind = 0x42;
constexpr uint16_t kMarkerFunc = 86;  // a function every free system accepts in both columns
constexpr uint32_t kPollMs = 1;
// Reply type used by the system source, carried in the record's kind byte by Cmd and defaulted in
// ReplyType.
constexpr uint8_t kSystemReplyType = 0x30;

// ---- Handler events and gates ----------------------------------------------------------------

// Never destroyed: the socket tasks run until the process ends and may still be notifying.
std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
std::vector<HandlerEvent> g_events;
// Indexed by a uint8_t gate, so 256 entries cover every value; SetUp closes them all and TearDown
// opens them all.
bool g_gate_open[256];
// Incremented under g_mu at each handler start and end, giving events a total order across socket
// tasks.
int g_order = 0;
std::vector<std::pair<uint8_t, uint16_t>> g_inquiries;

void record_inquiry(FuncCmdMsg *rec) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_inquiries.emplace_back(rec->source, static_cast<uint16_t>(rec->func_id));
  }
  g_cv.notify_all();
}

// The predicate is evaluated with g_mu held, so it may read the g_ containers directly; returns
// false if it is still false after ms.
bool wait_for(const std::function<bool()> &done, uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// Behaviour and gate come from the command parameters written by Cmd. Returns before recording an
// event when HandlerAcceptOnly reports true for the slot.
void run_test_handler(int index, CmdSlot *slot) {
  const uint8_t behaviour = slot->cmd.param[kParamBehaviour];
  const uint8_t gate = slot->cmd.param[kParamGate];
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (behaviour == kRefuseSyntax) slot->cmd.ack_state = ACK_STATE_SYNTAX;
  if (behaviour == kRefuseNotExec) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;

  char task[32] = {};
  // The thread name shows which socket task ran the handler.
  pthread_getname_np(pthread_self(), task, sizeof task);
  size_t me;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    HandlerEvent ev{};
    ev.func_id = slot->cmd.func_id;
    ev.source = slot->cmd.source;
    ev.socket = SlotGet(slot, SLOT_SOCKET);
    ev.handler = index;
    ev.task = task;
    ev.interrupt_at_start = RecallInterruptRequested();
    ev.order_start = g_order++;
    ev.wait_result = -1;
    me = g_events.size();
    g_events.push_back(ev);
  }
  g_cv.notify_all();

  int wait_result = -1;
  switch (behaviour) {
    // Blocks until OpenGate opens this gate or kBoundMs passes; wait_result stays -1.
    case kBlock:
      wait_for([gate] { return g_gate_open[gate]; }, kBoundMs);
      break;
    case kWaitCm:
      // The value returned, for example STATE_WAIT_CANCELED or STATE_WAIT_CLEARED, is stored in
      // the event for tests to check.
      wait_result = Dispatch_WaitCmCompletion(slot, kBoundMs);
      break;
    // A recall interrupt is not signalled through g_cv, so the loop wakes every 2 ms to see it; it
    // also ends on an open gate or after kBoundMs.
    case kInterruptible: {
      const uint64_t start = OS_GetTimeusc();
      while (!RecallInterruptRequested() && OS_GetTimeusc() - start < kBoundMs * 1000ull) {
        std::unique_lock<std::mutex> lock(g_mu);
        if (g_gate_open[gate]) break;
        g_cv.wait_for(lock, std::chrono::milliseconds(2));
      }
      break;
    }
    case kFailCompletion:
      // Sets a not-executable completion code and returns at once.
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_events[me].ended = true;
    g_events[me].wait_result = wait_result;
    g_events[me].order_end = g_order++;
  }
  g_cv.notify_all();
}

// ---- The mirror table --------------------------------------------------------------------------

constexpr size_t kMaxHandlers = 400;

// One distinct function per index, so a function pointer alone identifies its position in the
// handler list.
template <size_t N>
void test_entry(CmdSlot *slot) {
  run_test_handler(static_cast<int>(N), slot);
}

template <size_t... I>
constexpr std::array<FuncHandler, sizeof...(I)> make_entries(std::index_sequence<I...>) {
  return {test_entry<I>...};
}

// Built at compile time: entry i calls run_test_handler(i, slot).
constexpr std::array<FuncHandler, kMaxHandlers> kEntries =
    make_entries(std::make_index_sequence<kMaxHandlers>());

FuncHandler g_cells[FUNC_ID_COUNT][MODE_COLUMNS];
FuncHandler g_interruptible[16];
FuncHandler g_concurrent[16];
FuncHandler g_one_group[16];
HandlerTable g_mirror;

// Maps a production handler to the mirror entry at the same position in kHandlerList; null and
// unlisted handlers both map to null.
FuncHandler mirror_of(FuncHandler production) {
  if (production == nullptr) return nullptr;
  for (int i = 0; i < kHandlerListSize; ++i) {
    if (kHandlerList[i].entry == production) return kEntries[static_cast<size_t>(i)];
  }
  return nullptr;
}

void build_mirror() {
  // Requires at least 339 mirror entries.
  static_assert(kMaxHandlers >= 339);
  for (int id = 0; id < FUNC_ID_COUNT; ++id) {
    // Every cell of the production function table is replaced, so an empty production cell stays
    // empty.
    for (int c = 0; c < MODE_COLUMNS; ++c) g_cells[id][c] = mirror_of(FunctionTablePtr[id][c]);
  }
  const HandlerTable &prod = kFunctionTableHandlers;
  // The three lists keep their production counts; the mirror arrays hold 16 entries each, so each
  // count must stay at or under 16.
  for (size_t i = 0; i < prod.interruptible_count; ++i)
    g_interruptible[i] = mirror_of(prod.interruptible[i]);
  for (size_t i = 0; i < prod.concurrent_count; ++i)
    g_concurrent[i] = mirror_of(prod.concurrent[i]);
  for (size_t i = 0; i < prod.one_group_count; ++i) g_one_group[i] = mirror_of(prod.one_group[i]);
  g_mirror = {g_cells,
              g_interruptible,
              prod.interruptible_count,
              g_concurrent,
              prod.concurrent_count,
              g_one_group,
              prod.one_group_count};
}

// ---- The dispatcher's main thread --------------------------------------------------------------

void start_dispatcher_once() {
  // Runs once per process because the socket tasks never stop; a failing ASSERT here leaves only
  // the lambda, and SetUp then sees the fatal failure.
  static std::once_flag once;
  std::call_once(once, [] {
    ASSERT_EQ(SysInfo_Attach(), 1);
    // The system record is zeroed before any task starts.
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CM_REPORT), 1);
    ASSERT_EQ(CamctlCreateLocks(), 1);
    Dispatch_InitSockets();
    // Set before the tasks start, so every inquiry they hand over is recorded.
    Dispatch_SetInquiryService(record_inquiry);
    build_mirror();
    // Never destroyed: the dispatcher thread may still be in notify_all when this returns.
    static std::mutex &started_mu = *new std::mutex;
    static std::condition_variable &started_cv = *new std::condition_variable;
    static bool started = false;
    static int task_rc = -1;
    std::thread([] {
      // This thread is camctl's main thread: it records itself, starts the tasks, then serves.
      OS_BlockSigint();
      Orvane_SetMainThread();
      int rc = Dispatch_StartTasks();
      {
        std::lock_guard<std::mutex> lock(started_mu);
        task_rc = rc;
        started = true;
      }
      started_cv.notify_all();
      // From here the thread serves the control queue forever.
      for (;;) Orvane_Msg_Get();
    }).detach();
    std::unique_lock<std::mutex> lock(started_mu);
    // Waits until Dispatch_StartTasks has returned so that its result can be checked here.
    started_cv.wait(lock, [&] { return started; });
    ASSERT_EQ(task_rc, 0);
  });
}

// Polls the busy byte of every socket each millisecond until all are zero or ms passes.
bool all_slots_free(uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  for (;;) {
    bool free = true;
    for (int k = 0; k < SOCKET_COUNT; ++k) free = free && SlotGet(pSocketArray[k], SLOT_BUSY) == 0;
    if (free) return true;
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(kPollMs);
  }
}

}  // namespace

// ---- Records and sources ---------------------------------------------------------------------

FuncCmdMsg Cmd(uint8_t source, uint16_t func_id, Behaviour behaviour, uint8_t gate) {
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = source;
  // The system source gets its replies on the type in byte 1; 1 would be the command type.
  rec.kind = source == SRC_SYSTEM ? kSystemReplyType : uint8_t{KIND_COMMAND};
  rec.func_id = func_id;
  // Address 1 by default; clear-all tests overwrite it to choose the addressed or broadcast case.
  rec.address = 1;
  rec.param[kParamGate] = gate;
  rec.param[kParamBehaviour] = behaviour;
  return rec;
}

void Send(const FuncCmdMsg &rec) {
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &rec, MSGSIZE_FUNC_CMD), 1);
}

// Polls without blocking every kPollMs, so a reply that never comes gives false after ms instead
// of hanging.
bool Recv(long type, FuncAckMsg *ack, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  for (;;) {
    if (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, type, ack, MSGSIZE_FUNC_ACK) == 1) return true;
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(kPollMs);
  }
}

// A zero byte1 picks the same kind byte that Cmd writes, so ReplyType(source) matches the replies
// to Cmd(source, ...).
long ReplyType(uint8_t source, uint8_t byte1) {
  if (byte1 == 0) byte1 = source == SRC_SYSTEM ? kSystemReplyType : uint8_t{KIND_COMMAND};
  return Dispatch_ReplyType(source, byte1);
}

// Sends a marker command and collects every reply of the source's type that arrives before the
// marker completes. The no-reply sources are checked through their replying counterparts, and the
// system source has no marker.
std::vector<FuncAckMsg> DrainUntilMarker(uint8_t source) {
  std::vector<FuncAckMsg> before;
  uint8_t marker_source = source;
  if (source == SRC_SERIAL_NOREPLY) marker_source = SRC_SERIAL_VISCA;
  if (source == SRC_UVC_NOREPLY) marker_source = SRC_UVC;
  if (marker_source == SRC_SYSTEM || ReplyType(marker_source) <= 0) {
    ADD_FAILURE() << "no marker for source " << int(source);
    return before;
  }
  FuncCmdMsg marker = Cmd(marker_source, kMarkerFunc);
  marker.kind = kMarkerKind;
  Send(marker);
  FuncAckMsg ack;
  while (Recv(ReplyType(marker_source), &ack)) {
    if (ack.kind != kMarkerKind) {
      before.push_back(ack);
      continue;
    }
    // Only the marker's ack may come before its completion; any other code fails the expectation,
    // and the loop keeps reading.
    if (ack.reply == REPLY_COMPLETION) return before;
    EXPECT_EQ(ack.reply, REPLY_ACK) << "marker refused";
  }
  ADD_FAILURE() << "marker of source " << int(marker_source) << " not completed";
  return before;
}

// ---- Camera-module bridge ---------------------------------------------------------------------

bool RecvCmRequest(CmdSlot *req, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  for (;;) {
    if (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_CM_CMD, req, MSGSIZE_CMD_SLOT) == 1)
      return true;
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(kPollMs);
  }
}

// Report layout: source in byte 0, socket in 4, value in 5, kind in 7. The message type is socket
// * 256 + 1, so socket 1 gives type 257.
void SendCmReport(uint8_t source, uint8_t socket, uint8_t value, uint8_t kind) {
  uint8_t report[CM_REPORT_SIZE] = {};
  report[0] = source;
  report[4] = socket;
  report[5] = value;
  report[7] = kind;
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CM_REPORT, socket * 256 + 1, report, CM_REPORT_SIZE), 1);
}

// ---- Handlers ----------------------------------------------------------------------------------

void OpenGate(uint8_t gate) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_gate_open[gate] = true;
  }
  g_cv.notify_all();
}

// Looks for the nth event, counted from 0, matching source and function; when ended is asked and
// that event has not ended, it keeps waiting.
static bool wait_event(uint8_t source, uint16_t func_id, HandlerEvent *event, int nth, bool ended) {
  auto found = [&] {
    int seen = 0;
    for (const HandlerEvent &ev : g_events) {
      if (ev.source != source || ev.func_id != func_id) continue;
      if (seen++ != nth) continue;
      if (ended && !ev.ended) return false;
      if (event != nullptr) *event = ev;
      return true;
    }
    return false;
  };
  return wait_for(found, kBoundMs);
}

bool WaitStarted(uint8_t source, uint16_t func_id, HandlerEvent *event, int nth) {
  return wait_event(source, func_id, event, nth, false);
}

bool WaitEnded(uint8_t source, uint16_t func_id, HandlerEvent *event, int nth) {
  return wait_event(source, func_id, event, nth, true);
}

std::vector<HandlerEvent> Events() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_events;
}

void ClearEvents() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_events.clear();
}

bool WaitInquiry(uint8_t source, uint16_t func_id) {
  return wait_for(
      [&] {
        for (const auto &q : g_inquiries) {
          if (q.first == source && q.second == func_id) return true;
        }
        return false;
      },
      kBoundMs);
}

int HandlerIndex(const char *name) {
  for (int i = 0; i < kHandlerListSize; ++i) {
    if (strcmp(kHandlerList[i].name, name) == 0) return i;
  }
  return -1;
}

// ---- State -------------------------------------------------------------------------------------

void SetSys(size_t offset, uint8_t value) {
  SysInfoSet(offset, value);
}
uint8_t GetSys(size_t offset) {
  return SysInfoGet(offset);
}

// Read under the send mutex, the same lock that guards the lock-state table.
uint8_t LockCounter(uint16_t func_id) {
  OSMutexLock(&function_table_send_mutex);
  uint8_t v = FunctionTableLocakState[func_id];
  OSMutexUnlock(&function_table_send_mutex);
  return v;
}

bool WaitSlotByte(const CmdSlot *slot, size_t offset, uint8_t value, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  while (SlotGet(slot, offset) != value) {
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(kPollMs);
  }
  return true;
}

// ---- Fixture -----------------------------------------------------------------------------------

void DispatchTest::SetUp() {
  start_dispatcher_once();
  ASSERT_FALSE(HasFatalFailure());
  // Every test runs against the mirror table.
  Dispatch_SetActiveTable(&g_mirror);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_events.clear();
    g_inquiries.clear();
    for (bool &open : g_gate_open) open = false;
  }
  SetRecallInterrupt(0);
  SystemInfoRecord *sys = SysInfo();
  // The record is reset one byte at a time, and then power and system_ready are set to 1, so each
  // test starts from a powered, ready system.
  for (size_t i = 0; i < sizeof *sys; ++i) SysInfoSet(i, 0);
  SysInfoSet(SYSINFO_OFF(power), 1);
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
}

void DispatchTest::TearDown() {
  // Opening every gate lets blocked handlers return, so their sockets can become free.
  for (int g = 0; g < 256; ++g) OpenGate(static_cast<uint8_t>(g));
  // Set again in case a test cleared it.
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  ASSERT_TRUE(all_slots_free(kBoundMs)) << "a socket stayed busy";
  // Flags left on free sockets by a cancel or clear-all (their tasks clear them within 10 s).
  for (int k = 0; k < SOCKET_COUNT; ++k) {
    SlotSet(pSocketArray[k], SLOT_CANCEL, 0);
    SlotSet(pSocketArray[k], SLOT_CLEAR, 0);
  }
  // A counter above zero means a function lock was not released when its command ended.
  for (int id = 0; id < FUNC_ID_COUNT; ++id) {
    ASSERT_EQ(LockCounter(static_cast<uint16_t>(id)), 0) << "lock left on " << id;
  }
  // State flags and both queues are emptied so nothing left over reaches the next test.
  OSFlagClear(&function_table_state_hdl, 0xFFFFFFFFu);
  OrvaneMsgClear(MSGKEY_CONTROL);
  OrvaneMsgClear(MSGKEY_CM_REPORT);
}

}  // namespace disp
