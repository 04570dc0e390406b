// The DHCP monitor: a cycle of test-mode client runs (offer → the resident client takes the
// lease; four failures → the default address set), then a link watch of 20 ticks of 3 s. The
// pieces it acts through are an operations table, so that tests drive it with a scripted
// client and an injected clock.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "runtime/os.h"

constexpr int DHCP_FALLBACK_AFTER = 3;  // failures counted before the fourth ends in fallback
constexpr uint32_t DHCP_RETRY_MS = 1000;
constexpr int DHCP_WATCH_TICKS = 20;
constexpr uint32_t DHCP_WATCH_TICK_MS = 3000;

struct DhcpMonitorOps {
  void *ctx;
  uint8_t (*dhcp_mode)(void *ctx);
  // One test-mode client run after the status log was deleted: RUN_NOT_STARTED when the
  // client could not be started, else its result.
  int (*run_client)(void *ctx);
  // The status log's text (1), or 0 when there is no log.
  int (*read_log)(void *ctx, char *text, size_t cap);
  int (*eth0_addr)(void *ctx, in_addr_t *addr);  // 0 when read
  void (*fallback)(void *ctx);                   // default set applied and recorded
  void (*lease_apply)(void *ctx);                // resident client, restart, read-back, NTP
  void (*sleep_ms)(void *ctx, uint32_t ms);
  int (*link_status)(void *ctx);
  int (*dhcp_status)(void *ctx);
  void (*refresh)(void *ctx);  // update_etherent_last_memory
  void (*lock)(void *ctx);
  void (*unlock)(void *ctx);
};

struct DhcpMonitorState {
  int cycle_state = -1;  // -1 never ran, 0 no lease this cycle, 1 lease taken
  int failures = 0;      // carried across cycles, reset by a fallback
  in_addr_t last_offer = 0;
};

// One DHCP cycle (nothing when DHCP is off).
void DhcpMonitor_Cycle(DhcpMonitorState *state, const DhcpMonitorOps &ops);
// The link watch: returns after 20 ticks with the link up, one tick after a lost link returns.
void DhcpMonitor_LinkWatch(const DhcpMonitorOps &ops);

// The camera's operations (camctl, eth0, the platform's client).
const DhcpMonitorOps &DhcpMonitor_CameraOps();
// Thread body "DHCP_Monitor": cycles and watches for ever.
void *DHCP_MonitorThread(void *);
// Serialises the client runs against the DHCP on/off command (statically initialised, so the
// command can take it before the monitor runs).
extern OSMutex gLDHCP_mutex_lock;
