// The IP-setup discovery task "IP_QPAD77_SCAN" (task 35) of visca_netd: UDP port 52380.
#pragma once

#include <stdint.h>

#include "rmip_proto.h"

// The interface whose settings are reported and changed.
constexpr char RMIP_IFNAME[] = "eth0";
// Longest wait for "ip route" and "route add": both are quick local programs.
constexpr uint32_t RMIP_PROGRAM_WAIT_MS = 3000;

// Task entry of the task table; runs RMIPScanFunc.
void *RMIP_Scan_Task(void *arg);

// The task body: binds port 52380 and serves it. Returns only when the set-up fails.
void RMIPScanFunc();

// The hardware address of an interface; 0, or -1 when it cannot be read.
int get_hwaddr(const char *ifname, uint8_t mac[6]);

// The default gateway as dotted text ("" when none can be found); asks camctl for the stored
// gateway when the routing table has no default route.
void GetLocalGateWay(char out[RMIP_ADDR_TEXT_LEN + 1]);
