// The polling task: post-reboot completion, reset button, monitors of the other areas.
#include "system/polling.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "board/gpio.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"
#include "system/reboot.h"

// Starts at 0. Polling_Cycle delivers the reboot completion only after some other code has stored
// a nonzero value here.
std::atomic<uint8_t> gu8BootStatus{0};

namespace {

constexpr uint8_t FACTORY_RESET_BUTTON = 1;  // parameter of the factory reset from the button

int read_push_rst() {
  // The line number is looked up once, on the first read, and reused on every later cycle.
  static const int line = gpio_line_of("push_rst");
  return gpio_get_value(line);
}

void deliver_reboot_completion() {
  RebootCompletion_Deliver();
}

std::mutex g_hooks_mutex;
PollingHooks g_hooks = Polling_DefaultHooks();

// The hooks are copied under the mutex, so each cycle works on one consistent set even if
// Polling_SetHooks replaces them from another thread.
PollingHooks current_hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  return g_hooks;
}

void run_factory_reset(const PollingHooks &hooks) {
  // The message is printed even when no factory_reset hook is registered.
  printf("Button FactoryReset\n");
  fflush(stdout);
  if (hooks.factory_reset == nullptr) return;
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.ack_state = 1;
  slot.cmd.param[0] = FACTORY_RESET_BUTTON;
  hooks.factory_reset(&slot);
}

}  // namespace

PollingHooks Polling_DefaultHooks() {
  PollingHooks h{};
  h.read_reset_button = read_push_rst;
  h.reboot_completion = deliver_reboot_completion;
  h.save_monitor = vLastMem_Monitor;
  return h;
}

void Polling_SetHooks(const PollingHooks *hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_hooks = hooks != nullptr ? *hooks : Polling_DefaultHooks();
}

void Polling_Cycle(PollingState *state, uint8_t system_ready, uint8_t outside_ready) {
  if (system_ready != 1) return;
  const PollingHooks hooks = current_hooks();

  // Once after start-up, when the outside readiness flag is up.
  if (gu8BootStatus.load() != 0 && outside_ready != 0) {
    gu8BootStatus.store(0);
    if (hooks.reboot_completion != nullptr) hooks.reboot_completion();
  }

  // The count starts at 0 and advances only on ready cycles. The button is therefore read on ready
  // cycles 0, 5, 10 and so on, which is every 500 ms.
  if (state->cycle % RESET_BUTTON_EVERY_CYCLES == 0 && hooks.read_reset_button != nullptr) {
    if (ResetButton_Sample(&state->button, hooks.read_reset_button())) run_factory_reset(hooks);
  }
  ++state->cycle;

  if (hooks.ptz_assist_monitor != nullptr) hooks.ptz_assist_monitor();
  if (hooks.save_monitor != nullptr) hooks.save_monitor();
  if (hooks.privacy_monitor != nullptr) hooks.privacy_monitor();
}

void *Polling_Task(void *) {
  OS_BlockSigint();
  PollingState state;
  for (;;) {
    OS_msleep(POLLING_PERIOD_MS);
    // Both readiness bytes are read fresh from the shared record on every cycle.
    Polling_Cycle(&state, SysInfoGet(SYSINFO_OFF(system_ready)),
                  SysInfoGet(SYSINFO_OFF(outside_ready)));
  }
  return nullptr;
}
