// The camera's virtual LAN: one /24 of 198.18.0.0/15 per LAN. The LAN is a bridge inside a network
// namespace of its own (so the host's forwarding rules never see camera-to-camera traffic),
// reached from the host through a veth pair whose host end carries 198.18.x.1. Each camera has
// its own network namespace, kept by a holder process across boots, with a veth pair whose camera
// end is "eth0" and whose other end is a port of the bridge. The first launcher owns the LAN;
// further launchers join it (--join) with other camera numbers.
#pragma once

#include <sys/types.h>

#include <string>

namespace camsim {

struct LanInfo {
  int lan = -1;           // 0..511: the /24 within 198.18.0.0/15
  int lock_fd = -1;       // abstract socket that reserves the /24 while this launcher lives
  pid_t holder = -1;      // process that keeps the camera's network namespace
  int netns_fd = -1;      // the namespace, for setns in each boot
  pid_t lan_holder = -1;  // process that keeps the LAN's namespace (this launcher's or joined)
  bool owner = false;     // this launcher created the LAN
  int index_fd = -1;      // abstract socket that reserves the camera number on the LAN
  std::string host_if;    // host end of the veth pair
  std::string host_addr;  // 198.18.x.1
  std::string cam_addr;   // 198.18.x.(10 + index)
  int prefix = 24;
};

// Creates the camera's namespace and connects it to a LAN: a new one (join_run_dir empty; a free
// /24 is reserved and the host end addressed) or the LAN of the launcher running in join_run_dir.
bool LanCreate(int index, const std::string &join_run_dir, LanInfo *lan, std::string *err);
// Text of the run directory's "net" file, which joining launchers read.
std::string LanDescribe(const LanInfo &lan);
// Removes what this launcher created and ends its holders (their namespaces go with them).
void LanDestroy(LanInfo *lan);

}  // namespace camsim
