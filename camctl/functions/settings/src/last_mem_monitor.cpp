// The periodic save monitor of the polling task: once per 150 ticks of 100 ms (or at the tick
// after a command asked for it) the last memory and the image-quality record reach flash when
// they differ from what was last written.
#include <string.h>

#include "camctl_locks.h"
#include "runtime/log.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"
#include "settings_internal.h"

std::atomic<uint8_t> LAST_MEM_Count{0};

std::atomic<uint8_t> g_settings_pause{0};

// The camera-module byte of the SystemInfoRecord also says "module unavailable" when the module
// did not answer at start-up. The monitor first runs after start-up, so a byte already set at
// its first tick means exactly that; it pauses on the byte only once it has seen it clear, i.e.
// when a download, an upgrade or a profile import set it later.
bool g_settings_module_seen = false;
bool g_settings_module_down_since_start = false;

namespace {

LastMemPeerHooks g_hooks{};

bool module_activity() {
  uint8_t busy = Settings_SysInfoByte(offsetof(SystemInfoRecord, module_busy));
  if (!g_settings_module_seen) {
    g_settings_module_seen = true;
    g_settings_module_down_since_start = busy == 1;
  }
  if (busy != 1) {
    g_settings_module_down_since_start = false;
    return false;
  }
  return !g_settings_module_down_since_start;
}

bool paused() {
  bool module = module_activity();
  if (Settings_SysInfoByte(offsetof(SystemInfoRecord, preset_recall)) == 1) return true;
  if (Settings_SysInfoByte(offsetof(SystemInfoRecord, upgrade_state)) == 1) return true;
  if (g_settings_pause.load() != 0) return true;
  return module;
}

// Positions in motion keep their last saved value, so a move does not cause a write per cycle.
void freeze_moving(LastMemRecord *snap, const LastMemRecord &base) {
  uint8_t cm = Settings_SysInfoByte(offsetof(SystemInfoRecord, cm_status));
  uint8_t pt = Settings_SysInfoByte(offsetof(SystemInfoRecord, pt_bits));
  if (snap->focus_mode == 2 || (cm & 0x04)) {
    uint16_t f = base.focus_pos;
    if (f >= 1 && f <= 65534) snap->focus_pos = f;
  }
  if (cm & 0x02) snap->zoom_pos = base.zoom_pos;
  if (pt & SYSINFO_PT_MOVING) {
    snap->pan_pos = base.pan_pos;
    snap->tilt_pos = base.tilt_pos;
  }
}

}  // namespace

const LastMemPeerHooks &LastMem_Hooks() {
  return g_hooks;
}

void LastMem_SetPeerHooks(const LastMemPeerHooks *hooks) {
  g_hooks = hooks ? *hooks : LastMemPeerHooks{};
}

void vLastMem_SetPause(LastMemPause reason, bool on) {
  if (on)
    g_settings_pause.fetch_or(reason);
  else
    g_settings_pause.fetch_and(static_cast<uint8_t>(~reason));
}

void vLastMem_Monitor() {
  if (!pOrvane_LastMemroy || !pOrvane_IQ_LastMemory) return;
  if (paused()) return;
  uint8_t count = static_cast<uint8_t>(LAST_MEM_Count.fetch_add(1) + 1);
  if (count < LAST_MEM_SAVE_TICKS) return;
  LAST_MEM_Count.store(0);

  LastMemRecord snap;
  OSMutexLock(&Last_mem_mutex);
  snap = *pOrvane_LastMemroy;
  OSMutexUnlock(&Last_mem_mutex);
  freeze_moving(&snap, gOrvane_LastMemroy_cmp);
  if (memcmp(&snap, &gOrvane_LastMemroy_cmp, sizeof snap) != 0) {
    LastMemRecord out = snap;
    // The baseline moves only when the record is on flash, so a failed save is retried at the
    // next cycle.
    if (u8SaveLastMem(&out))
      gOrvane_LastMemroy_cmp = snap;
    else
      CAM_ERROR("last memory not saved; retried next cycle");
  }

  IqLastMemRecord iq;
  OSMutexLock(&Last_mem_mutex);
  iq = *pOrvane_IQ_LastMemory;
  OSMutexUnlock(&Last_mem_mutex);
  if (memcmp(&iq, &gOrvane_IQ_LastMemory_cmp, sizeof iq) != 0) {
    IqLastMemRecord out = iq;
    if (u8SaveIQLastMem(&out))
      gOrvane_IQ_LastMemory_cmp = iq;
    else
      CAM_ERROR("IQ last memory not saved; retried next cycle");
  }

  if (g_hooks.ai_monitor_save) g_hooks.ai_monitor_save();
  if (g_hooks.errlog_save) g_hooks.errlog_save();
}
