/*
 * Runs the DHCP monitor's cycle and link watch through an operations table, and provides the table
 * that binds them to the camera. A cycle holds the ops lock and repeats attempts. Each attempt
 * parses an offer from the status log, counts a failure and retries after DHCP_RETRY_MS, or falls
 * back to the default set. An offer that differs from eth0's address is handed to the resident
 * client. DhcpMonitorState carries cycle_state, failures and the last offer between cycles, and
 * DHCP mode is rechecked between steps so that switching DHCP off ends a cycle.
 */
#include "net/dhcp_monitor.h"

#include <string.h>
#include <unistd.h>

#include "net/dhcp_client.h"
#include "net/net_config.h"
#include "net/net_record.h"
#include "net/net_text.h"
#include "net/web_service.h"
#include "runtime/log.h"
#include "runtime/run.h"

OSMutex gLDHCP_mutex_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

in_addr_t default_addr() {
  in_addr_t a;
  memcpy(&a, NET_DEFAULT_ADDR, 4);
  return a;
}

bool dhcp_off(const DhcpMonitorOps &ops) {
  return ops.dhcp_mode(ops.ctx) == NET_DHCP_OFF;
}

// kOffer means there is an address to take, kEnd stops the cycle without a lease, and kRetry runs
// another attempt in the same cycle.
enum class Attempt { kOffer, kEnd, kRetry };

// One attempt: returns what the cycle does next, with *offer set for kOffer.
Attempt attempt(DhcpMonitorState *s, const DhcpMonitorOps &ops, in_addr_t *offer) {
  // A client that cannot start is retried every DHCP_RETRY_MS, and this never counts as a failure.
  // Only turning DHCP off leaves this loop.
  while (ops.run_client(ops.ctx) == RUN_NOT_STARTED) {
    CAM_ERROR("DHCP client could not be started: retried in %u ms", DHCP_RETRY_MS);
    ops.sleep_ms(ops.ctx, DHCP_RETRY_MS);
    if (dhcp_off(ops)) return Attempt::kEnd;
  }
  char log[DHCP_LOG_SCAN_MAX];
  const bool have_log = ops.read_log(ops.ctx, log, sizeof log) == 1;
  if (have_log && Net_ParseOffer(log, offer) == 1) return Attempt::kOffer;
  // If there is no log after the last cycle took a lease, the previous offer is reused. The cycle
  // then keeps that lease and applies it again only if eth0 lost the address.
  if (!have_log && s->cycle_state == 1) {
    *offer = s->last_offer;
    return Attempt::kOffer;
  }
  // If there is no log while no attempt has set cycle_state yet, the cycle ends without counting a
  // failure.
  if (!have_log && s->cycle_state == -1) return Attempt::kEnd;
  in_addr_t now = 0;
  if (ops.eth0_addr(ops.ctx, &now) != 0) now = 0;
  // If eth0 already has the default address, the cycle ends without counting a failure. An
  // unreadable address is 0 and never matches.
  if (now == default_addr()) {
    s->cycle_state = 0;
    return Attempt::kEnd;
  }
  // Trace: failures 0, 1 and 2 each sleep and retry, which brings the count to 3. The fourth
  // failed attempt sees 3, logs "4 attempts" and falls back. A count left by an earlier cycle
  // brings the fallback sooner.
  if (s->failures >= DHCP_FALLBACK_AFTER) {
    if (dhcp_off(ops)) return Attempt::kEnd;
    CAM_LOG("no DHCP server after %d attempts: default address", s->failures + 1);
    ops.fallback(ops.ctx);
    s->failures = 0;
    s->cycle_state = 0;
    return Attempt::kEnd;
  }
  ops.sleep_ms(ops.ctx, DHCP_RETRY_MS);
  ++s->failures;
  s->cycle_state = 0;
  return Attempt::kRetry;
}

}  // namespace

void DhcpMonitor_Cycle(DhcpMonitorState *s, const DhcpMonitorOps &ops) {
  // This is checked before locking, so the lock is not taken while DHCP is off.
  if (dhcp_off(ops)) return;
  ops.lock(ops.ctx);
  for (;;) {
    if (dhcp_off(ops)) break;
    in_addr_t offer = 0;
    const Attempt next = attempt(s, ops, &offer);
    if (next == Attempt::kRetry) continue;
    if (next == Attempt::kOffer) {
      s->last_offer = offer;
      in_addr_t now = 0;
      if (ops.eth0_addr(ops.ctx, &now) != 0) now = 0;
      // A matching address skips lease_apply but still marks the cycle as holding a lease.
      if (now != offer && !dhcp_off(ops)) {
        char text[16];
        Net_FormatAddr(offer, text);
        CAM_LOG("DHCP offer %s: taking the lease", text);
        ops.lease_apply(ops.ctx);
      }
      s->cycle_state = 1;
    }
    break;
  }
  ops.unlock(ops.ctx);
  // The status is read outside the lock. A 0 (DHCP on with a leased address) refreshes the record
  // under the lock.
  if (ops.dhcp_status(ops.ctx) == 0) {
    ops.lock(ops.ctx);
    ops.refresh(ops.ctx);
    ops.unlock(ops.ctx);
  }
}

void DhcpMonitor_LinkWatch(const DhcpMonitorOps &ops) {
  // Trace: while the link stays up, the watch runs 20 ticks of 3 s (60 s) and returns. A down link
  // sets countdown to 1. The first later tick that finds the link back brings it to 0 and returns.
  // -1 (carrier unreadable) counts as up.
  int countdown = DHCP_WATCH_TICKS;
  bool was_down = false;
  for (;;) {
    --countdown;
    ops.sleep_ms(ops.ctx, DHCP_WATCH_TICK_MS);
    ops.lock(ops.ctx);
    const int link = ops.link_status(ops.ctx);
    ops.unlock(ops.ctx);
    if (link == 0) {
      // was_down keeps this message to one per outage.
      if (!was_down) CAM_LOG("eth0 link down: no DHCP cycle until it returns");
      countdown = 1;
    }
    was_down = link == 0;
    if (ops.dhcp_status(ops.ctx) == 0) {
      ops.lock(ops.ctx);
      ops.refresh(ops.ctx);
      ops.unlock(ops.ctx);
    }
    if (link != 0 && countdown <= 0) return;
  }
}

// ---- The camera's operations ---------------------------------------------------------------

namespace {

uint8_t cam_mode(void *) {
  return NetRecord_DhcpMode();
}
int cam_run_client(void *) {
  // The log is deleted first because Net_RunTestClient appends, so read_log sees only this run's
  // output.
  unlink(DHCP_STATUS_LOG);
  return Net_RunTestClient();
}
int cam_read_log(void *, char *text, size_t cap) {
  return Net_ReadStatusLog(text, cap);
}
int cam_eth0_addr(void *, in_addr_t *addr) {
  return net_get_ifaddr(NET_IFNAME, addr);
}
void cam_fallback(void *) {
  // eth0 gets the default set first, and the record-side steps follow. The broadcast route is
  // added after eth0 has been read back into the record.
  setDefaultIP();
  setting_etherent_static_IP_from_default();
  setting_etherent_static_IP_from_user();
  Net_RequestStreamRestart();
  update_etherent_last_memory();
  Net_AddBroadcastRoute();
}
void cam_lease_apply(void *) {
  SetDhcpEnable(1);
  Net_RequestStreamRestart();
  update_etherent_last_memory();
  Net_AddBroadcastRoute();
  sync_ntp_func();
}
void cam_sleep(void *, uint32_t ms) {
  OS_msleep(ms);
}
int cam_link(void *) {
  return Check_Link_status(NET_IFNAME);
}
int cam_status(void *) {
  return orvs_getdhcpstatus();
}
void cam_refresh(void *) {
  update_etherent_last_memory();
}
void cam_lock(void *) {
  OSMutexLock(&gLDHCP_mutex_lock);
}
void cam_unlock(void *) {
  OSMutexUnlock(&gLDHCP_mutex_lock);
}

// This initialiser is positional, so the entries must follow DhcpMonitorOps's field order. ctx is
// null because no camera operation uses it.
constexpr DhcpMonitorOps kCameraOps = {
    nullptr,   cam_mode, cam_run_client, cam_read_log, cam_eth0_addr, cam_fallback, cam_lease_apply,
    cam_sleep, cam_link, cam_status,     cam_refresh,  cam_lock,      cam_unlock,
};

}  // namespace

const DhcpMonitorOps &DhcpMonitor_CameraOps() {
  return kCameraOps;
}

void *DHCP_MonitorThread(void *) {
  DhcpMonitorState state;
  for (;;) {
    DhcpMonitor_Cycle(&state, kCameraOps);
    DhcpMonitor_LinkWatch(kCameraOps);
  }
  return nullptr;
}
