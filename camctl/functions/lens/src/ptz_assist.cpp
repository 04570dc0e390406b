// The PTZ-assist monitor: when a zoom or pan/tilt move ends in manual focus with PTZ assist on,
// one one-push focus runs, on a thread of its own (the module wait must not hold up the polling
// task), one at a time.
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "lens/lens.h"
#include "lens_internal.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "sysinfo_access.h"

namespace {}  // namespace

// A zoom or pan/tilt move was seen at the last check.
bool g_lens_was_moving = false;

namespace {
std::atomic<bool> g_one_push_running{false};

void *OnePushThread(void *) {
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.param[0] = 4;
  slot.cmd.ack_state = ACK_STATE_UNSET;
  CAM_Focus_OnePushInf(&slot);
  g_one_push_running.store(false);
  return nullptr;
}

void StartOnePush() {
  bool expected = false;
  if (!g_one_push_running.compare_exchange_strong(expected, true)) {
    CAM_LOG("PTZ assist: one-push focus still running, trigger dropped");
    return;
  }
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, OnePushThread, nullptr) != 0) {
    CAM_ERROR("PTZ assist: one-push thread could not start");
    g_one_push_running.store(false);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

void Monitor_PTZ_Assist() {
  if (SysInfoGet(SYSINFO_OFF(system_ready)) == 0 || SysInfoGet(SYSINFO_OFF(outside_ready)) == 0 ||
      SysInfoGet(SYSINFO_OFF(preset_recall)) != 0 || SysInfoGet(SYSINFO_OFF(factory_reset)) != 0 ||
      SysInfoGet(SYSINFO_OFF(module_busy)) != 0 || LensLmGet(LM_FIELD(focus_mode)) != 3 ||
      LensLmGet(LM_FIELD(ptz_assist)) != 2) {
    g_lens_was_moving = false;
    return;
  }
  const bool moving = (SysInfoGet(SYSINFO_OFF(cm_status)) & CM_STATUS_ZOOM_MOVING) != 0 ||
                      (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_MOVING) != 0;
  if (!moving && g_lens_was_moving) StartOnePush();
  g_lens_was_moving = moving;
}

bool Lens_WaitPtzAssistIdle(uint32_t ms) {
  const uint64_t end = OS_GetTimeusc() + uint64_t{ms} * 1000;
  while (g_one_push_running.load()) {
    if (OS_GetTimeusc() >= end) return false;
    OS_msleep(1);
  }
  return true;
}
