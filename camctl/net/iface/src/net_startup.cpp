/*
 * Start-up steps of the network interface: setting the host name from the model name, setting the
 * first address according to the stored DHCP mode, and starting the DHCP monitor thread.
 */
#include "net/net_startup.h"

#include <string.h>
#include <unistd.h>

#include "net/dhcp_client.h"
#include "net/dhcp_monitor.h"
#include "net/net_record.h"
#include "net/net_text.h"
#include "runtime/log.h"
#include "runtime/os.h"
#include "runtime/run.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"

namespace {
constexpr uint32_t kIfconfigTimeoutMs = 5000;
constexpr int kMonitorPriority = 1;  // mostly asleep; below every serving task
ThreadRecord g_monitor_thread{};
}  // namespace

void vCreateHostName() {
  uint8_t model[12];
  FunTbl_ModelName_Get(model);
  char name[13];
  // Net_HostName falls back to the default model name when the EEPROM name is not a valid host
  // name; the raw model bytes still go to the system info record.
  Net_HostName(model, name);
  if (sethostname(name, strlen(name)) != 0) CAM_ERROR("host name %s not set", name);
  Net_SetClientHostName(name);
  SystemInfoRecord *sys = SysInfo();
  if (sys != nullptr) memcpy(sys->model_name, model, sizeof sys->model_name);
}

void Net_StartupAddress() {
  // Any mode other than off is normalized to on, and the record gets the default static values.
  // The interface itself is not configured here.
  if (NetRecord_DhcpMode() != NET_DHCP_OFF) {
    NetRecord_SetDhcpMode(NET_DHCP_ON);
    setting_etherent_static_IP_from_default();
    return;
  }
  static const char *const up[] = {"ifconfig", "eth0", "up", nullptr};
  // The interface must be up before the static values are applied. Reading them back afterwards
  // makes the record show what the kernel accepted.
  if (RunArgv(up, kIfconfigTimeoutMs) != 0) {
    CAM_ERROR("ifconfig eth0 up failed: static address not applied");
    return;
  }
  setting_etherent_static_IP_from_user();
  update_etherent_last_memory();
}

int Net_StartDhcpMonitor() {
  snprintf(g_monitor_thread.name, sizeof g_monitor_thread.name, "%s", "DHCP_Monitor");
  // The thread's result is mapped to 0 or -1.
  return ORVANE_thrCreate(&g_monitor_thread, DHCP_MonitorThread, kMonitorPriority, 0, nullptr) == 0
             ? 0
             : -1;
}
