/*
 * Reads and writes the network fields of the shared record at pOrvane_LastMemroy, each under
 * Last_mem_mutex. With no record, every access does nothing or reads as 0.
 * setting_etherent_static_IP_from_user pushes the record's static values onto eth0,
 * update_etherent_last_memory pulls eth0's live values back into the record, and
 * setting_etherent_static_IP_from_default writes default values into the record only.
 * orvs_getdhcpstatus turns the stored mode and the interface state into a numeric status.
 */
#include "net/net_record.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "camctl_locks.h"
#include "net/json_utils.h"
#include "net/net_config.h"
#include "net/net_text.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/run.h"
#include "settings/last_mem_store.h"

namespace {

constexpr uint32_t kIfconfigTimeoutMs = 5000;

// Octets are taken in the given order, first octet first in memory, which is network byte order.
in_addr_t addr_of(const uint8_t octets[4]) {
  in_addr_t a;
  memcpy(&a, octets, 4);
  return a;
}

// offset is a byte offset such as offsetof(LastMemRecord, gateway). Callers read or write four
// bytes there.
uint8_t *field(uint32_t offset) {
  return pOrvane_LastMemroy != nullptr ? reinterpret_cast<uint8_t *>(pOrvane_LastMemroy) + offset
                                       : nullptr;
}

}  // namespace

void Net_RequestStreamRestart() {
  gu8Rst_streaming.store(1);
}

uint8_t NetRecord_DhcpMode() {
  // With no record, the mode reads as 0.
  if (pOrvane_LastMemroy == nullptr) return 0;
  OSMutexLock(&Last_mem_mutex);
  const uint8_t m = pOrvane_LastMemroy->dhcp_mode;
  OSMutexUnlock(&Last_mem_mutex);
  return m;
}

void NetRecord_SetDhcpMode(uint8_t mode) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  pOrvane_LastMemroy->dhcp_mode = mode;
  OSMutexUnlock(&Last_mem_mutex);
}

in_addr_t NetRecord_GetAddr(uint32_t offset) {
  uint8_t *p = field(offset);
  // With no record, the result is 0, the same value as 0.0.0.0.
  if (p == nullptr) return 0;
  OSMutexLock(&Last_mem_mutex);
  in_addr_t a;
  memcpy(&a, p, 4);
  OSMutexUnlock(&Last_mem_mutex);
  return a;
}

void NetRecord_SetAddr(uint32_t offset, in_addr_t value) {
  uint8_t *p = field(offset);
  if (p == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  memcpy(p, &value, 4);
  OSMutexUnlock(&Last_mem_mutex);
}

void NetRecord_SetMac(const uint8_t mac[6]) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  memcpy(pOrvane_LastMemroy->mac_addr, mac, 6);
  // The record and its comparison copy get the same MAC under one lock.
  memcpy(gOrvane_LastMemroy_cmp.mac_addr, mac, 6);
  OSMutexUnlock(&Last_mem_mutex);
}

// Touches only the record, not the interface. The secondary DNS is set here as well, but only the
// primary is ever applied by setting_etherent_static_IP_from_user.
void setting_etherent_static_IP_from_default() {
  NetRecord_SetAddr(offsetof(LastMemRecord, ip_addr), addr_of(NET_DEFAULT_ADDR));
  NetRecord_SetAddr(offsetof(LastMemRecord, netmask), addr_of(NET_DEFAULT_MASK));
  NetRecord_SetAddr(offsetof(LastMemRecord, gateway), addr_of(NET_DEFAULT_GATEWAY));
  NetRecord_SetAddr(offsetof(LastMemRecord, dns_primary), addr_of(NET_DEFAULT_DNS1));
  NetRecord_SetAddr(offsetof(LastMemRecord, dns_secondary), addr_of(NET_DEFAULT_DNS2));
}

// Each failure is logged and the next step still runs. The address is set before the netmask, and
// the resolver file is rewritten with the primary DNS only.
void setting_etherent_static_IP_from_user() {
  const in_addr_t addr = NetRecord_GetAddr(offsetof(LastMemRecord, ip_addr));
  const in_addr_t mask = NetRecord_GetAddr(offsetof(LastMemRecord, netmask));
  const in_addr_t gw = NetRecord_GetAddr(offsetof(LastMemRecord, gateway));
  const in_addr_t dns = NetRecord_GetAddr(offsetof(LastMemRecord, dns_primary));
  if (net_set_ifaddr(NET_IFNAME, addr) != 0) CAM_ERROR("static address not applied");
  if (net_set_netmask(NET_IFNAME, mask) != 0) CAM_ERROR("static netmask not applied");
  // A gateway outside the interface's subnet cannot be reached: the kernel refuses the route.
  if ((gw & mask) != (addr & mask)) {
    char text[16];
    Net_FormatAddr(gw, text);
    CAM_LOG("gateway %s is outside the subnet: not applied", text);
  } else if (net_set_gateway(gw) != 0) {
    CAM_ERROR("static gateway not applied");
  }
  char text[16];
  Net_FormatAddr(dns, text);
  if (net_set_dns(text) != 0) CAM_ERROR("primary DNS not applied");
}

// Reads everything before writing. The address and netmask are stored only when their reads
// succeed, but the gateway and DNS are stored even as 0 when none is found.
void update_etherent_last_memory() {
  in_addr_t addr = 0;
  in_addr_t mask = 0;
  const bool have_addr = net_get_ifaddr(NET_IFNAME, &addr) == 0;
  if (!have_addr) fprintf(stderr, "[Function_table:%d][ERR]IP read Failed !!\r\n", __LINE__);
  const bool have_mask = net_get_netmask(NET_IFNAME, &mask) == 0;
  if (!have_mask) fprintf(stderr, "[Function_table:%d][ERR]Netmask read Failed !!\r\n", __LINE__);
  const in_addr_t gw = net_get_gateway();
  const in_addr_t dns = net_get_dns();
  if (have_addr) NetRecord_SetAddr(offsetof(LastMemRecord, ip_addr), addr);
  if (have_mask) NetRecord_SetAddr(offsetof(LastMemRecord, netmask), mask);
  NetRecord_SetAddr(offsetof(LastMemRecord, gateway), gw);
  NetRecord_SetAddr(offsetof(LastMemRecord, dns_primary), dns);
}

// Returns 255 when the record cannot be read, after printing an NG body, and 240 when DHCP is not
// on. Otherwise it returns 1 when there is no eth0 entry or no address, 2 when the address equals
// the default, 3 when ifconfig fails or shows no "inet addr" line, and 0 in every other case.
int orvs_getdhcpstatus() {
  uint8_t record[LAST_MEM_SIZE];
  if (orvs_getlastmm(record) != 0) {
    printf(
        "Status: 200\nHTTP/1.1 200 OK\r\nContent-Type: text/html; "
        "charset=utf-8\n\n{\"STATUS\":\"NG\"}");
    fflush(stdout);
    return 255;
  }
  // The raw record bytes are indexed with the field's offset.
  if (record[offsetof(LastMemRecord, dhcp_mode)] != NET_DHCP_ON) return 240;
  char path[128];
  snprintf(path, sizeof path, "%s/eth0/address", Net_Paths().sys_net);
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  in_addr_t addr = 0;
  if (net_get_ifaddr(NET_IFNAME, &addr) != 0) return 1;
  if (addr == addr_of(NET_DEFAULT_ADDR)) return 2;
  // The interface's own report must show an IPv4 address line.
  static const char *const argv[] = {"ifconfig", "eth0", nullptr};
  char out[2048];
  if (RunArgv(argv, kIfconfigTimeoutMs, out, sizeof out) != 0 ||
      strstr(out, "inet addr") == nullptr)
    return 3;
  return 0;
}
