// The network fields of the last-memory record: the default set, applying the user's values to
// eth0, reading eth0 back into the record, and the DHCP status. Every field access takes
// Last_mem_mutex.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "runtime/shm.h"

constexpr uint8_t NET_DHCP_ON = 2;
constexpr uint8_t NET_DHCP_OFF = 3;

// The default address set.
constexpr uint8_t NET_DEFAULT_ADDR[4] = {192, 168, 100, 100};
constexpr uint8_t NET_DEFAULT_MASK[4] = {255, 255, 255, 0};
constexpr uint8_t NET_DEFAULT_GATEWAY[4] = {192, 168, 100, 254};
constexpr uint8_t NET_DEFAULT_DNS1[4] = {8, 8, 8, 8};
constexpr uint8_t NET_DEFAULT_DNS2[4] = {8, 8, 4, 4};

// The camera's address changed: the stream monitor restarts the streams (gu8Rst_streaming).
void Net_RequestStreamRestart();

// Record access under Last_mem_mutex (no-ops without the record).
uint8_t NetRecord_DhcpMode();
void NetRecord_SetDhcpMode(uint8_t mode);
in_addr_t NetRecord_GetAddr(uint32_t offset);  // offsets of LastMemRecord (271, 275, ...)
void NetRecord_SetAddr(uint32_t offset, in_addr_t value);
// Writes the record and its comparison copy (a value that does not count as a change).
void NetRecord_SetMac(const uint8_t mac[6]);

void setting_etherent_static_IP_from_default();
void setting_etherent_static_IP_from_user();
void update_etherent_last_memory();

// 0 DHCP on with a leased address, 1 no eth0 or unreadable, 2 DHCP on at the default address,
// 3 no address line, 240 DHCP off, 255 the last memory cannot be read.
int orvs_getdhcpstatus();
