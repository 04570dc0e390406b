// /proc/net/route lines and the per-source answer limit.
#include "rmip_route.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr unsigned kRouteFlagGateway = 0x0002;

struct RouteLine {
  char iface[32];
  unsigned destination, gateway, flags, mask;
};

// Needs eight conversions, so the header line fails early. Refcnt, use and metric are read only to
// reach the mask.
bool parse(const char *line, RouteLine *r) {
  unsigned refcnt, use, metric;
  return sscanf(line, "%31s %x %x %x %u %u %u %x", r->iface, &r->destination, &r->gateway,
                &r->flags, &refcnt, &use, &metric, &r->mask) == 8;
}

}  // namespace

bool RmipRouteDefaultGateway(const char *line, char out[RMIP_ADDR_TEXT_LEN + 1]) {
  RouteLine r;
  if (!parse(line, &r) || r.destination != 0 || r.mask != 0 || (r.flags & kRouteFlagGateway) == 0) {
    return false;
  }
  uint8_t octets[4];
  // The file prints the stored word as a host integer, so copying its bytes in memory order gives
  // the octets in address order; on a little-endian host, 0101A8C0 gives 192.168.1.1.
  memcpy(octets, &r.gateway, sizeof octets);  // the file shows the address as stored
  RmipFormatIpv4(octets, out);
  return true;
}

bool RmipRouteIsLimitedBroadcast(const char *line, const char *ifname) {
  RouteLine r;
  return parse(line, &r) && strcmp(r.iface, ifname) == 0 && r.destination == 0xFFFFFFFFu &&
         r.mask == 0xFFFFFFFFu;
}

bool RmipAnswerAllowed(RmipAnswerLimit *l, uint32_t addr, uint64_t now_ms) {
  RmipAnswerLimit::Source *slot = nullptr;
  RmipAnswerLimit::Source *oldest = &l->sources[0];
  for (RmipAnswerLimit::Source &s : l->sources) {
    if (s.used && s.addr == addr) {
      slot = &s;
      break;
    }
    // An unused slot is preferred over any used one; among used slots, the one with the earliest
    // window start is chosen.
    if (!s.used || (oldest->used && s.window_start_ms < oldest->window_start_ms)) oldest = &s;
  }
  if (slot == nullptr) {
    slot = oldest;  // a free place, or the address heard from longest ago
    *slot = {addr, now_ms, 0, true};
  }
  // After five answers the sixth is refused until 1000 ms from the window start have passed; then
  // the count starts again at 0.
  if (now_ms - slot->window_start_ms >= RMIP_ANSWER_WINDOW_MS) {
    slot->window_start_ms = now_ms;
    slot->count = 0;
  }
  if (slot->count >= RMIP_ANSWERS_PER_SOURCE) return false;
  ++slot->count;
  return true;
}
