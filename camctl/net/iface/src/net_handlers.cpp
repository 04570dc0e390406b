/*
 * VISCA command handlers for the network settings of eth0. Each handler sets slot->cmd.ack_state,
 * then calls HandlerAcceptOnly; when that returns true the handler stops, and otherwise it carries
 * the command out. Addresses arrive as eight parameter nibbles and are stored in the shared
 * LastMemRecord by byte offset through the NetRecord functions. Static address settings are
 * refused unless DHCP is off. The record lock Last_mem_mutex guards the static apply step, and
 * gLDHCP_mutex_lock guards the whole DHCP switch.
 */
#include "net/net_handlers.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "net/dhcp_client.h"
#include "net/dhcp_monitor.h"
#include "net/net_config.h"
#include "net/net_record.h"
#include "net/net_text.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/run.h"
#include "settings/last_mem_store.h"

namespace {

// EEPROM item numbers; item 25 is also the one MAC_Address_Choose reads at start-up.
constexpr int kMacItem = 25;
constexpr int kCameraIdItem = 27;
constexpr uint32_t kProgramTimeoutMs = 5000;

// Byte offsets into LastMemRecord, passed to NetRecord_GetAddr and NetRecord_SetAddr.
constexpr uint32_t kOffAddr = offsetof(LastMemRecord, ip_addr);
constexpr uint32_t kOffMask = offsetof(LastMemRecord, netmask);
constexpr uint32_t kOffGateway = offsetof(LastMemRecord, gateway);
constexpr uint32_t kOffDns1 = offsetof(LastMemRecord, dns_primary);
constexpr uint32_t kOffDns2 = offsetof(LastMemRecord, dns_secondary);
constexpr uint32_t kOffMcastIp = offsetof(LastMemRecord, multicast_ip);
constexpr uint32_t kOffMcastMask = offsetof(LastMemRecord, multicast_mask);

// Pairs the nibbles into four octets. For example, 0xC,0x0,0xA,0x8,0x0,0x1,0x0,0x5 gives
// 192.168.1.5.
in_addr_t param_addr(const CmdSlot *slot) {
  return Net_AddrFromNibbles(slot->cmd.param);
}

bool dhcp_is_off() {
  return NetRecord_DhcpMode() == NET_DHCP_OFF;
}

bool same_subnet(in_addr_t a, in_addr_t b, in_addr_t mask) {
  return (a & mask) == (b & mask);
}

// The default route through the stored gateway, when the interface's subnet holds it.
void reapply_gateway() {
  in_addr_t addr = 0, mask = 0;
  const in_addr_t gw = NetRecord_GetAddr(kOffGateway);
  // Returns silently when the interface's address or netmask cannot be read.
  if (net_get_ifaddr(NET_IFNAME, &addr) != 0 || net_get_netmask(NET_IFNAME, &mask) != 0) return;
  if (!same_subnet(addr, gw, mask)) {
    char text[16];
    Net_FormatAddr(gw, text);
    CAM_LOG("stored gateway %s is outside the new subnet: not applied", text);
    return;
  }
  if (net_set_gateway(gw) != 0) CAM_ERROR("default route not restored");
}

// The common form of 281, 282, 283 and 337: only with DHCP off; the apply decides the
// acknowledgement in both phases; the execution phase stores the value.
template <typename Apply>
void static_setting(CmdSlot *slot, uint32_t offset, Apply apply, void (*after)() = nullptr) {
  // ack_state is set anew on every call. The apply step runs under Last_mem_mutex and touches the
  // interface in each phase. after runs only once the lock is released; reapply_gateway, the only
  // after used, takes the record lock itself through NetRecord_GetAddr.
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  const in_addr_t value = param_addr(slot);
  if (!dhcp_is_off()) {
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  } else {
    OSMutexLock(&Last_mem_mutex);
    const bool ok = apply(value) == 0;
    OSMutexUnlock(&Last_mem_mutex);
    if (!ok) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  }
  if (HandlerAcceptOnly(slot)) return;
  NetRecord_SetAddr(offset, value);
  if (after != nullptr) after();
}

int set_dns_text(in_addr_t a, int (*fn)(const char *)) {
  char text[16];
  Net_FormatAddr(a, text);
  return fn(text);
}

void log_nibbles(const char *name, const CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  fprintf(stderr, "%s[0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x]\r\n", name, p[0], p[1], p[2],
          p[3], p[4], p[5], p[6], p[7]);
}

}  // namespace

void Net_StopAllStreams() {
  Stream_StopAll();
}

void VISCA_MAC_Write_EEPROM(CmdSlot *slot) {
  uint8_t mac[6];
  // Parameter nibbles 0..11 pair into six bytes; for example, 0,0,1,A,... gives a first two bytes
  // of 00:1A.
  for (int i = 0; i < 6; ++i) {
    mac[i] = static_cast<uint8_t>(((slot->cmd.param[2 * i] & 0x0F) << 4) |
                                  (slot->cmd.param[2 * i + 1] & 0x0F));
  }
  static constexpr uint8_t kZero[6] = {};
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // A group address or all zeros can never be an interface's address.
  if ((mac[0] & 0x01) != 0 || memcmp(mac, kZero, 6) == 0)
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  char text[18];
  Net_FormatMac(mac, text);
  const char *const argv[] = {"/etc/fw_setenv", "ethaddr", text, nullptr};
  // Both stores are attempted even if the first fails. The MAC file and the live interface are
  // left as they are, so at the next start MAC_Address_Choose finds the file differing from the
  // EEPROM, removes it and applies the EEPROM value.
  const bool env_ok = RunArgv(argv, kProgramTimeoutMs) == 0;
  const bool eeprom_ok = Orvane_EEPROM_ID_Write(kMacItem, 0, 6, mac) == 1;
  if (!env_ok || !eeprom_ok) {
    CAM_ERROR("MAC %s: boot-loader variable %s, EEPROM %s", text, env_ok ? "written" : "failed",
              eeprom_ok ? "written" : "failed");
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}

void FUNCT_VISCA_UVC_IP_mode(CmdSlot *slot) {
  // Every call is refused.
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void VISCA_Camera_ID_Write(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  uint8_t name[12];
  // The 12 parameter bytes are stored unchecked.
  memcpy(name, slot->cmd.param, sizeof name);
  if (Orvane_EEPROM_ID_Write(kCameraIdItem, 0, sizeof name, name) != 1) {
    printf("[%s] Write Fail!!\n", __func__);
    fflush(stdout);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  uint8_t stored[12];
  // Reloads the item and reads it back, so the record gets what the EEPROM actually holds rather
  // than the parameters.
  if (Orvane_ID_Read_EEPROM_to_SR(kCameraIdItem) != 1 ||
      Orvane_EEPROM_ID_Read_SR(kCameraIdItem, 0, sizeof stored, stored) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  if (pOrvane_LastMemroy != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    memcpy(pOrvane_LastMemroy->camera_id, stored, sizeof stored);
    OSMutexUnlock(&Last_mem_mutex);
  }
  // Set only after a successful write and read-back.
  LAST_MEM_Count.store(LAST_MEM_SAVE_NOW);
}

void FUNCT_VISCA_IP_DHCP_OnOff(CmdSlot *slot) {
  const uint8_t want = slot->cmd.param[0];
  const uint8_t stored = NetRecord_DhcpMode();
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // Refused when the mode would not change, or when the requested value is neither on nor off.
  if (want == stored || (want != NET_DHCP_ON && want != NET_DHCP_OFF))
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  OSMutexLock(&gLDHCP_mutex_lock);
  if (want == NET_DHCP_OFF) {
    // The resident client would put its lease back at the next renewal: it ends, and the
    // values last read back from the interface become the static ones.
    NetRecord_SetDhcpMode(NET_DHCP_OFF);
    // Order matters: the mode is set to off, the current lease values are read from the interface
    // into the record, the client is stopped, and then those values are applied as static.
    update_etherent_last_memory();
    if (Net_StopDhcpClient() != 0) CAM_ERROR("DHCP client did not end");
    setting_etherent_static_IP_from_user();
  } else {
    // Streams are stopped before DHCP starts, and a restart is requested afterwards, only when the
    // stored mode was off.
    if (stored == NET_DHCP_OFF) Net_StopAllStreams();
    // Without a lease now the monitor keeps trying (and falls back): DHCP is on either way.
    if (SetDhcpEnable(1) != 0) CAM_LOG("DHCP on: no lease yet, the monitor keeps trying");
    NetRecord_SetDhcpMode(NET_DHCP_ON);
    update_etherent_last_memory();
    if (stored == NET_DHCP_OFF) Net_RequestStreamRestart();
  }
  OSMutexUnlock(&gLDHCP_mutex_lock);
}

void FUNCT_VISCA_IP_Address_IPv4(CmdSlot *slot) {
  const in_addr_t addr = param_addr(slot);
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // The address is already set in the acceptance phase as the test of whether it can be applied,
  // and set again in the execution phase.
  if (!dhcp_is_off() || net_set_ifaddr(NET_IFNAME, addr) != 0)
    slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  // Setting the address resets the netmask and drops the default route: both come back from
  // the record.
  net_set_ifaddr(NET_IFNAME, addr);
  const in_addr_t mask = NetRecord_GetAddr(kOffMask);
  // A netmask of 0 in the record is not restored.
  if (mask != 0 && net_set_netmask(NET_IFNAME, mask) != 0) CAM_ERROR("netmask not restored");
  reapply_gateway();
  // Compared before storing, so a restart is requested only when the address really changes.
  const bool changed = NetRecord_GetAddr(kOffAddr) != addr;
  NetRecord_SetAddr(kOffAddr, addr);
  Net_AddBroadcastRoute();
  if (changed) Net_RequestStreamRestart();
}

void FUNCT_VISCA_IP_Netmask(CmdSlot *slot) {
  static_setting(
      slot, kOffMask, [](in_addr_t v) { return net_set_netmask(NET_IFNAME, v); }, reapply_gateway);
}

void FUNCT_VISCA_IP_Getway(CmdSlot *slot) {
  static_setting(slot, kOffGateway, [](in_addr_t v) { return net_set_gateway(v); });
}

void FUNCT_VISCA_IP_Dns(CmdSlot *slot) {
  static_setting(slot, kOffDns1, [](in_addr_t v) { return set_dns_text(v, net_set_dns); });
}

void FUNCT_VISCA_IP_Dns_Secondary(CmdSlot *slot) {
  static_setting(slot, kOffDns2,
                 [](in_addr_t v) { return set_dns_text(v, net_set_dns_secondary); });
}

void FUNCT_VISCA_IP_DNSAuto_OnOff(CmdSlot *slot) {
  // Stored at once in the acceptance phase; the execution phase has nothing left to do.
  if (!Orvane_OnMainThread()) return;
  const uint8_t want = slot->cmd.param[0];
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  // Accepted only for the values 2 or 3, and only when different from the stored one. Repeating
  // the current value is refused.
  if (pOrvane_LastMemroy != nullptr && (want == 2 || want == 3)) {
    OSMutexLock(&Last_mem_mutex);
    if (pOrvane_LastMemroy->dns_auto != want) {
      pOrvane_LastMemroy->dns_auto = want;
      slot->cmd.ack_state = ACK_STATE_ACCEPT;
    }
    OSMutexUnlock(&Last_mem_mutex);
  }
  HandlerAcceptOnly(slot);
}

void FUNCT_VISCA_Ethernet_mode(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  // Only validated: nothing is stored or applied.
  slot->cmd.ack_state = (p0 == 1 || p0 == 2) ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void FUNCT_VISCA_1000BaseT_test_mode(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  // Only validated: nothing is stored or applied.
  slot->cmd.ack_state = (p0 == 0 || p0 == 3) ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void FUNCT_VISCA_SET_MULTICAST_IP(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // No DHCP check. The value is only stored in the record, not applied to the interface.
  if (HandlerAcceptOnly(slot)) return;
  log_nibbles("FUNCT_VISCA_SET_MULTICAST_IP", slot);
  NetRecord_SetAddr(kOffMcastIp, param_addr(slot));
}

void FUNCT_VISCA_SET_MULTICAST_MASK(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  log_nibbles("FUNCT_VISCA_SET_MULTICAST_MASK", slot);
  NetRecord_SetAddr(kOffMcastMask, param_addr(slot));
}
