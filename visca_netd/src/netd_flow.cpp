// Bounding the requests outstanding towards camctl.
#include "netd_flow.h"

#include <string.h>

namespace {

// Port (bytes 2-3) and IPv4 address (bytes 4-7) of a socket address.
constexpr size_t kAddrPortOffset = 2;

// Compares the six bytes from offset 2 of the socket address, port and IPv4 address together, so
// two clients on one host with different ports are counted apart.
bool same_client(const NetdFlowEntry &e, const uint8_t *client) {
  return memcmp(e.addr_port, client + kAddrPortOffset, sizeof e.addr_port) == 0;
}

}  // namespace

// For example 16384 queue bytes halved to 8192, over 100-byte records, gives 81, which is capped
// to 64. A zero record size returns 1 instead of dividing by zero.
int NetdFlow_TotalLimit(uint32_t queue_bytes, uint32_t record_size) {
  if (record_size == 0) return 1;
  const uint32_t n = queue_bytes / NETD_FLOW_QUEUE_SHARE_DIVISOR / record_size;
  // A queue too small for even one record's share still admits one request.
  if (n < 1) return 1;
  return n > static_cast<uint32_t>(NETD_FLOW_CAPACITY) ? NETD_FLOW_CAPACITY : static_cast<int>(n);
}

void NetdFlow_Init(NetdFlowTable *t, int total_limit) {
  memset(t->entries, 0, sizeof t->entries);
  // Keeps the limit within 1 to NETD_FLOW_CAPACITY, whatever the caller passes.
  if (total_limit < 1) total_limit = 1;
  t->total_limit = total_limit > NETD_FLOW_CAPACITY ? NETD_FLOW_CAPACITY : total_limit;
}

bool NetdFlow_Admit(NetdFlowTable *t, const uint8_t *client, const uint8_t *seq, uint64_t now_ms) {
  int total = 0, mine = 0, free_at = -1;
  for (int i = 0; i < NETD_FLOW_CAPACITY; ++i) {
    NetdFlowEntry &e = t->entries[i];
    // Entries expire here, during the admission scan, so the count below covers only live entries.
    if (e.used && now_ms - e.since_ms >= NETD_FLOW_ENTRY_MS) e.used = false;
    if (!e.used) {
      // The lowest free index is reused.
      if (free_at < 0) free_at = i;
      continue;
    }
    ++total;
    if (same_client(e, client)) ++mine;
  }
  // Any one bound refuses. A client with 8 live entries is turned away even when the table has
  // room.
  if (free_at < 0 || total >= t->total_limit || mine >= NETD_FLOW_PER_CLIENT) return false;
  NetdFlowEntry &e = t->entries[free_at];
  memcpy(e.addr_port, client + kAddrPortOffset, sizeof e.addr_port);
  memcpy(e.seq, seq, sizeof e.seq);
  e.since_ms = now_ms;
  e.used = true;
  return true;
}

bool NetdFlow_Release(NetdFlowTable *t, const uint8_t *client, const uint8_t *seq) {
  // The oldest entry of the pair: a client that reuses a sequence number is answered in order.
  int oldest = -1;
  for (int i = 0; i < NETD_FLOW_CAPACITY; ++i) {
    const NetdFlowEntry &e = t->entries[i];
    if (!e.used || !same_client(e, client) || memcmp(e.seq, seq, sizeof e.seq) != 0) continue;
    // The strict less-than keeps the lower index on equal times. Only this one entry is freed,
    // even if duplicates remain.
    if (oldest < 0 || e.since_ms < t->entries[oldest].since_ms) oldest = i;
  }
  if (oldest < 0) return false;
  t->entries[oldest].used = false;
  return true;
}

// Entries past NETD_FLOW_ENTRY_MS are still counted until the next admission frees them.
int NetdFlow_Outstanding(const NetdFlowTable *t) {
  int n = 0;
  for (const NetdFlowEntry &e : t->entries) n += e.used ? 1 : 0;
  return n;
}
