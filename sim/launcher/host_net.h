// The camera's virtual LAN on the host: one /24 of 198.18.0.0/15 per sandbox, a network namespace
// held by a small holder process, and a veth pair whose camera end is "eth0" in that namespace.
#pragma once

#include <sys/types.h>

#include <string>

namespace camsim {

struct LanInfo {
  int lan = -1;           // 0..511: the /24 within 198.18.0.0/15
  int lock_fd = -1;       // abstract socket that reserves the /24 while this launcher lives
  pid_t holder = -1;      // process that keeps the network namespace
  int netns_fd = -1;      // the namespace, for setns in each boot
  std::string host_if;    // host end of the veth pair
  std::string host_addr;  // 198.18.x.1
  std::string cam_addr;   // 198.18.x.(10 + index)
  int prefix = 24;
};

// Reserves a free /24, creates the namespace and the veth pair, addresses the host end.
bool LanCreate(int index, LanInfo *lan, std::string *err);
// Removes the host end of the veth pair and ends the holder (the namespace goes with it).
void LanDestroy(LanInfo *lan);

}  // namespace camsim
