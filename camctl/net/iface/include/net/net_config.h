// The interface layer of eth0: socket ioctls for address, netmask and the default route,
// /proc/net/route, /etc/resolv.conf and the link's carrier file. Results are 0 on success and
// -1 on failure unless said otherwise. IPv4 values are in_addr_t: the four octets first octet
// first in memory (network order), as stored in the last-memory record.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

constexpr const char *NET_IFNAME = "eth0";

int net_get_ifaddr(const char *ifname, in_addr_t *out);  // out may be null
int net_set_ifaddr(const char *ifname, in_addr_t addr);
int net_get_netmask(const char *ifname, in_addr_t *out);
int net_set_netmask(const char *ifname, in_addr_t mask);
int net_add_gateway(in_addr_t gw);
int net_del_gateway(in_addr_t gw);
// One line of /proc/net/route: 0 and the gateway when the route is up and has a gateway.
int net_search_gateway(const char *line, in_addr_t *out);
// Replaces every default route by one through gw.
int net_set_gateway(in_addr_t gw);
// The gateway of the first gateway route; 0 when there is none.
in_addr_t net_get_gateway();
int net_set_dns(const char *addr_text);
int net_set_dns_secondary(const char *addr_text);
in_addr_t net_get_dns();  // first nameserver, 0 when none
// 1 link up, 0 down, -1 carrier unreadable.
int Check_Link_status(const char *ifname);
// The default address set on eth0 (address, netmask, gateway, primary DNS).
int setDefaultIP();
// Starts (or renews) the resident DHCP client, which configures eth0 itself; returns once the
// lease is applied or the client's bound has passed.
int SetDhcpEnable(int on);
// Ends the resident DHCP client (SIGTERM, then SIGKILL after 1 s). 0 when none is left.
int Net_StopDhcpClient();
// Dotted address of ifname into text (at least 16 bytes).
int orvs_getipaddr(const char *ifname, char *text);

// Adds the limited-broadcast route to eth0 (255.255.255.255/32).
void Net_AddBroadcastRoute();

// Files the layer reads and writes; tests point them elsewhere.
struct NetPaths {
  const char *resolv_conf;  // "/etc/resolv.conf"
  const char *proc_route;   // "/proc/net/route"
  const char *sys_net;      // "/sys/class/net"
};
const NetPaths &Net_Paths();
void Net_SetPathsForTest(const NetPaths *paths);  // nullptr restores the camera's paths
