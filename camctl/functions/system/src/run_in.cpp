// The run-in task and the run-in command.
#include "system/run_in.h"

#include <stddef.h>
#include <string.h>

#include <mutex>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "run_in_steps.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"

namespace {

// FuncIds of the handlers the steps call (given in the internal record).
constexpr uint16_t FUNC_ZOOM_SPEED_DIRECT = 62;
// The FuncIds go into the internal slots. The handlers themselves are the ones registered in
// g_handlers.
constexpr uint16_t FUNC_ABSOLUTE_POSITION = 163;
constexpr uint16_t FUNC_POWER_ON_OFF = 1;
constexpr uint16_t FUNC_PT_SPDTAB_SIZE = 352;
// Pan/tilt speed table sizes as the two nibbles of the size command.
constexpr uint8_t kSpeedTable24[2] = {1, 8};
constexpr uint8_t kSpeedTable100[2] = {6, 4};

// One lock covers the step, the countdown, the generation and the handler table. The shared
// record's mode and count are accessed atomically instead.
std::mutex g_mutex;  // the step, the countdown, the generation and the handler table
RunInHandlers g_handlers{};
uint8_t g_step = 0;
uint32_t g_countdown = 0;
// A tick remembers the generation before running its step and drops its result if the number has
// changed by the time the step returns.
uint32_t g_generation = 0;  // changed by every run-in command: a step in flight is then stale

// The segment starts on a page; the count must sit on a word boundary of it, since ARM's atomic
// word access faults at any other address.
static_assert(offsetof(SystemInfoRecord, run_in_cycles) % alignof(uint32_t) == 0);
// The count and mode live in the shared record, so they are read and written with atomic builtins
// at their field offsets.
uint32_t *cycles_word(SystemInfoRecord *sys) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(sys) +
                                      offsetof(SystemInfoRecord, run_in_cycles));
}
uint8_t *mode_byte(SystemInfoRecord *sys) {
  return reinterpret_cast<uint8_t *>(sys) + offsetof(SystemInfoRecord, run_in_mode);
}
uint32_t load_cycles(SystemInfoRecord *sys) {
  return __atomic_load_n(cycles_word(sys), __ATOMIC_ACQUIRE);
}
void store_cycles(SystemInfoRecord *sys, uint32_t v) {
  __atomic_store_n(cycles_word(sys), v, __ATOMIC_RELEASE);
}
uint8_t load_mode(SystemInfoRecord *sys) {
  return __atomic_load_n(mode_byte(sys), __ATOMIC_ACQUIRE);
}
void store_mode(SystemInfoRecord *sys, uint8_t v) {
  __atomic_store_n(mode_byte(sys), v, __ATOMIC_RELEASE);
}

RunInHandlers handlers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_handlers;
}

// Every step uses socket 0 and is marked as not coming from the dispatcher. The slot is zeroed
// first, so unset parameters are 0.
CmdSlot internal_slot(uint16_t func_id) {
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.socket = 0;
  slot.from_dispatcher = 0;
  slot.cmd.source = SRC_SERIAL_VISCA;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.ack_state = ACK_STATE_ACCEPT;
  slot.cmd.func_id = func_id;
  return slot;
}

void call(void (*handler)(CmdSlot *), CmdSlot *slot) {
  if (handler != nullptr) handler(slot);
}

// The value is cut to 16 bits, most significant nibble first. 1234 gives 0,4,D,2, and -50 becomes
// 0xFFCE, giving F,F,C,E.
void put_nibbles(uint8_t *out, int32_t value) {
  const auto v = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>((v >> 12) & 0x0F);
  out[1] = static_cast<uint8_t>((v >> 8) & 0x0F);
  out[2] = static_cast<uint8_t>((v >> 4) & 0x0F);
  out[3] = static_cast<uint8_t>(v & 0x0F);
}

void position_nibbles(uint8_t *out, RunInPos source, const uint8_t fixed[4], int32_t pan,
                      int32_t tilt) {
  switch (source) {
    case RunInPos::kFixed:
      memcpy(out, fixed, 4);
      break;
    case RunInPos::kPanDiv10:
      put_nibbles(out, pan / 10);
      break;
    case RunInPos::kTiltDiv5:
      put_nibbles(out, tilt / 5);
      break;
  }
}

void set_speed_table(const RunInHandlers &h, const uint8_t size[2]) {
  CmdSlot slot = internal_slot(FUNC_PT_SPDTAB_SIZE);
  slot.cmd.param[0] = size[0];
  slot.cmd.param[1] = size[1];
  call(h.pt_speed_table_size, &slot);
}

void perform(const RunInHandlers &h, const RunInStepDef &def, const LastMemRecord *last_mem) {
  switch (def.action) {
    case RunInAction::kZoomSpeedDirect: {
      CmdSlot slot = internal_slot(FUNC_ZOOM_SPEED_DIRECT);
      memcpy(slot.cmd.param, def.params, sizeof def.params);
      call(h.zoom_speed_direct, &slot);
      break;
    }
    case RunInAction::kAbsolutePosition: {
      int32_t pan = 0, tilt = 0;
      if (last_mem != nullptr) {
        // Pan and tilt are read under Last_mem_mutex so they come from one consistent state. With
        // no record, both are 0.
        OSMutexLock(&Last_mem_mutex);
        pan = last_mem->pan_pos;
        tilt = last_mem->tilt_pos;
        OSMutexUnlock(&Last_mem_mutex);
      }
      CmdSlot slot = internal_slot(FUNC_ABSOLUTE_POSITION);
      slot.cmd.param[0] = RUN_IN_PT_SPEED;
      slot.cmd.param[1] = RUN_IN_PT_SPEED;
      // Pan nibbles fill parameters 2 to 5 and tilt nibbles 6 to 9. A pan of 12345 is sent as
      // 1234.
      position_nibbles(&slot.cmd.param[2], def.pan, def.pan_nibbles, pan, tilt);
      position_nibbles(&slot.cmd.param[6], def.tilt, def.tilt_nibbles, pan, tilt);
      call(h.absolute_position, &slot);
      break;
    }
    case RunInAction::kPowerOff:
    case RunInAction::kPowerOnCycleEnd: {
      CmdSlot slot = internal_slot(FUNC_POWER_ON_OFF);
      // Both power actions use the same handler: power-off sends 0 and the end of a cycle sends 1.
      slot.cmd.param[0] = def.action == RunInAction::kPowerOff ? 0 : 1;
      call(h.power_on_off, &slot);
      break;
    }
  }
}

}  // namespace

void RunIn_SetHandlers(const RunInHandlers *h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // nullptr clears every handler, so the steps still advance their timing but call nothing.
  g_handlers = h != nullptr ? *h : RunInHandlers{};
}

uint8_t RunIn_CurrentStep() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_step;
}

uint32_t RunIn_Countdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_countdown;
}

void RunIn_ResetState() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_step = 0;
  g_countdown = 0;
  // Bumping the generation makes a tick already running its step discard its result.
  ++g_generation;
}

void RunIn_Tick(SystemInfoRecord *sys, const LastMemRecord *last_mem) {
  if (sys == nullptr) return;
  RunInStepDef def;
  RunInHandlers h;
  uint8_t mode = 0;
  uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    mode = load_mode(sys);
    // In any other mode, or while a wait is still counting down, the tick only decrements the
    // countdown. A step with wait_s 3 therefore takes this tick plus three idle ticks, four
    // seconds in all.
    if ((mode != RUN_IN_ENDURANCE && mode != RUN_IN_PRODUCTION) || g_countdown != 0) {
      if (g_countdown != 0) --g_countdown;
      return;
    }
    const RunInStepDef *table = mode == RUN_IN_ENDURANCE ? kRunInEndurance : kRunInProduction;
    const int steps = mode == RUN_IN_ENDURANCE ? kRunInEnduranceSteps : kRunInProductionSteps;
    // g_step may be past the end of this table after a switch from the other mode, so the table
    // starts over.
    if (g_step >= steps) g_step = 0;  // left over from the other mode
    def = table[g_step];
    h = g_handlers;
    generation = g_generation;
  }

  // The step runs outside the lock, so a slow handler does not block the run-in command or the
  // step queries.
  perform(h, def, last_mem);  // the sequence goes on whatever the handler did

  bool switched_off = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (generation != g_generation) return;  // a run-in command changed the run meanwhile
    g_countdown = def.wait_s;
    if (def.action != RunInAction::kPowerOnCycleEnd) {
      ++g_step;
      return;
    }
    // A cycle ended: the table restarts from step 0.
    g_step = 0;
    const uint32_t cycles = load_cycles(sys);
    // In production mode the count is checked before it is decremented. A count of 2 runs the
    // table three times: 2 becomes 1, 1 becomes 0, and at 0 the mode is switched off.
    if (mode == RUN_IN_PRODUCTION && cycles == 0) {
      store_mode(sys, RUN_IN_OFF);
      switched_off = true;
    } else {
      store_cycles(sys, cycles - 1);
    }
  }
  if (switched_off) {
    // The speed table is changed after the lock is released, since the size handler runs through
    // call outside g_mutex.
    set_speed_table(h, kSpeedTable24);
    CAM_LOG("run-in finished");
  }
}

void *Function_RunIn_Task(void *) {
  OS_BlockSigint();
  SystemInfoRecord *sys = SysInfo();
  // The count is set once at task start. Every later change comes from ticks or from the run-in
  // command.
  if (sys != nullptr) store_cycles(sys, RUN_IN_INITIAL_CYCLES);
  for (;;) {
    OS_msleep(RUN_IN_TICK_MS);
    // The record is looked up again on each tick, so a record attached later is picked up.
    RunIn_Tick(SysInfo(), pOrvane_LastMemroy);
  }
  return nullptr;
}

void vRun_In_Set(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  const uint8_t mode = slot->cmd.param[0];
  // A mode above 4 is marked not executable before HandlerAcceptOnly sees the slot.
  if (mode > RUN_IN_MODE_MAX) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;

  SystemInfoRecord *sys = SysInfo();
  if (sys == nullptr) {
    CAM_ERROR("run-in: system record not attached");
    return;
  }
  // Parameters 1 to 4 give one nibble each, most significant first: 0,1,2,3 gives 0x0123, which is
  // 291.
  const uint32_t count = static_cast<uint32_t>(
      ((slot->cmd.param[1] & 0x0F) << 12) | ((slot->cmd.param[2] & 0x0F) << 8) |
      ((slot->cmd.param[3] & 0x0F) << 4) | (slot->cmd.param[4] & 0x0F));
  // The handlers are copied before g_mutex is taken below, since handlers() locks the same
  // non-recursive mutex.
  const RunInHandlers h = handlers();
  switch (mode) {
    case RUN_IN_ENDURANCE:
    case RUN_IN_PRODUCTION: {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_generation;
      store_mode(sys, mode);
      // Endurance ignores the given count and runs without end. The step is not reset here;
      // RunIn_Tick wraps it if it does not fit the new table.
      store_cycles(sys, mode == RUN_IN_ENDURANCE ? RUN_IN_ENDLESS : count);
      break;
    }
    case RUN_IN_OFF: {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_generation;
      store_mode(sys, RUN_IN_OFF);
      // Only switching off resets the step, so the next run starts at the first step.
      g_step = 0;
      store_cycles(sys, count);
      break;
    }
    default:
      return;  // modes 3 and 4: accepted, nothing to do
  }
  // Switching off selects kSpeedTable24; starting either run selects kSpeedTable100.
  set_speed_table(h, mode == RUN_IN_OFF ? kSpeedTable24 : kSpeedTable100);
  CAM_LOG("run-in mode %u, cycles %u", static_cast<unsigned>(mode),
          static_cast<unsigned>(load_cycles(sys)));
}
