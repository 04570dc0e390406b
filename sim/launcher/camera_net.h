// The camera's own network start, as the board's boot loader leaves it and the LAN offers it:
// eth0 down and unaddressed with the MAC of the boot-loader variable "ethaddr" (or a unique
// locally administered MAC, which a fresh EEPROM also gets as its MAC item), and a DHCP server
// (busybox udhcpd) on the LAN's bridge with a fixed lease per camera number.
#pragma once

#include <string>

#include "host_net.h"
#include "launch_config.h"

namespace camsim {

constexpr int kStaticLeaseCameras = 16;  // camera numbers 1..16 get .(10 + n) from the server

// The camera's generated MAC: locally administered, from the LAN and the camera number.
std::string GeneratedMac(int lan, int index);
// The MAC the boot loader gives eth0: "ethaddr" of <run>/flash/eeprom/fw_env, else --mac, else
// the generated one.
std::string BootMac(const LaunchConfig &cfg, const LanInfo &lan);
// A fresh EEPROM (no <run>/flash/eeprom/eeprom.bin yet) starts erased with the MAC item filled.
bool PrepareEepromMac(const LaunchConfig &cfg, const LanInfo &lan, std::string *err);

// The LAN's DHCP server: br0 gets .2, the server's files live in <run>/dhcp.
bool StartDhcpServer(const LaunchConfig &cfg, const LanInfo &lan, std::string *err);
void StopDhcpServer(const LaunchConfig &cfg);

}  // namespace camsim
