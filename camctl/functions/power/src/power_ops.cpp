// The camera's own entries of PowerOps.
#include <stdio.h>

#include "ai/ai_memory.h"
#include "board/gpio.h"
#include "cm_link.h"
#include "handlers.h"
#include "isp_link.h"
#include "net/net_config.h"
#include "net/stream_ctl.h"
#include "power_internal.h"
#include "preset/preset.h"
#include "ptz/pt_link.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// The menu is closed on an internal slot of its own, so that the standby command's slot and
// completion stay untouched.
void MenuOff(CmdSlot *) {
  // The given slot is ignored. A zeroed internal slot with ack_state 1 goes to vOSD_MenuOff
  // instead.
  CmdSlot slot{};
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.ack_state = 1;
  vOSD_MenuOff(&slot);
}

void Streams(uint8_t what) {
  // Any value other than STREAMS_START_ALL stops all streams.
  if (what == STREAMS_START_ALL) {
    Stream_StartAll();
  } else {
    Stream_StopAll();
  }
}

uint8_t TrackingOn() {
  // Maps a status of 1 to 2 (on) and anything else to 3, the values tracking_on() is compared
  // with.
  return s32AICfg_Get_LstTrackingStatus() == 1 ? 2 : 3;
}

int IpStreamRunning() {
  // True only with an eth0 link status of exactly 1 and bit 0 or bit 1 of stream_state set.
  return Check_Link_status("eth0") == 1 && (SysInfoGet(SYSINFO_OFF(stream_state)) & 0x03) != 0;
}

// The full table of the camera's own functions. It is used for the static initial table and as the
// per-entry fallback in Power_SetOps.
PowerOps Defaults() {
  PowerOps o{};
  o.ai_camera_state = vAICfg_SetCameraState;
  o.menu_off = MenuOff;
  o.not_record = Last_Mem_Not_Record;
  o.sleep_ms = OS_msleep;
  o.chip_reset = gpio_set_GS2972_HW_Reset_Ctrl;
  o.chip_mode = gpio_set_GS2972_Mode_Set;
  o.osd_cmd = SendOSDCmd;
  o.pt_cmd = SendPTCmd;
  o.lens_cmd = SendCMCmd;
  o.streams = Streams;
  o.isp_no_ack = SendISPCmdNoAck;
  o.isp_with_ack = SendISPCmdWithAck;
  o.load_preset0 = Preset_LoadPreset0;
  o.tracking = vAICfg_Set_TrackingOnOff;
  o.tracking_on = TrackingOn;
  o.ip_stream_running = IpStreamRunning;
  o.mode_file = POWER_MODE_FILE;
  return o;
}

// Read by every power and privacy sequence through PowerOpsInUse.
PowerOps g_ops = Defaults();

template <typename T>
void Take(T *slot, T given, T fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

// A null table restores every default. Otherwise each null entry falls back to the camera's
// function, not to an earlier override, so a second partial call drops replacements it leaves
// empty.
void Power_SetOps(const PowerOps *ops) {
  const PowerOps d = Defaults();
  if (ops == nullptr) {
    g_ops = d;
    return;
  }
  Take(&g_ops.ai_camera_state, ops->ai_camera_state, d.ai_camera_state);
  Take(&g_ops.menu_off, ops->menu_off, d.menu_off);
  Take(&g_ops.not_record, ops->not_record, d.not_record);
  Take(&g_ops.sleep_ms, ops->sleep_ms, d.sleep_ms);
  Take(&g_ops.chip_reset, ops->chip_reset, d.chip_reset);
  Take(&g_ops.chip_mode, ops->chip_mode, d.chip_mode);
  Take(&g_ops.osd_cmd, ops->osd_cmd, d.osd_cmd);
  Take(&g_ops.pt_cmd, ops->pt_cmd, d.pt_cmd);
  Take(&g_ops.lens_cmd, ops->lens_cmd, d.lens_cmd);
  Take(&g_ops.streams, ops->streams, d.streams);
  Take(&g_ops.isp_no_ack, ops->isp_no_ack, d.isp_no_ack);
  Take(&g_ops.isp_with_ack, ops->isp_with_ack, d.isp_with_ack);
  Take(&g_ops.load_preset0, ops->load_preset0, d.load_preset0);
  Take(&g_ops.tracking, ops->tracking, d.tracking);
  Take(&g_ops.tracking_on, ops->tracking_on, d.tracking_on);
  Take(&g_ops.ip_stream_running, ops->ip_stream_running, d.ip_stream_running);
  Take(&g_ops.mode_file, ops->mode_file, d.mode_file);
}

// Returns the live table, so a later Power_SetOps is seen by callers holding this reference.
const PowerOps &PowerOpsInUse() {
  return g_ops;
}
