// Bounding the requests visca_netd has outstanding towards camctl. Requests and camctl's answers
// share the control queue; a flood of requests that filled it would block the answers as well,
// and then both processes. So each client (address and port) and all clients together may have
// only so many requests waiting for their first answer; the excess is answered at once with
// "command buffer full". An entry ends with the first answer that names its client and sequence
// number, or after NETD_FLOW_ENTRY_MS without one (camctl does not answer every request).
//
// Pure logic over a caller-owned table; the caller passes the time and holds any lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int NETD_FLOW_CAPACITY = 64;
constexpr int NETD_FLOW_PER_CLIENT = 8;
constexpr uint32_t NETD_FLOW_ENTRY_MS = 1000;
// The share of the control queue's bytes that requests may take: half, leaving the rest to
// the answers and the queue's other senders.
constexpr uint32_t NETD_FLOW_QUEUE_SHARE_DIVISOR = 2;

struct NetdFlowEntry {
  uint8_t addr_port[6];  // the client's IPv4 port and address, as in its socket address
  uint8_t seq[4];        // the request's sequence number, as the datagram carried it
  uint64_t since_ms;
  bool used;
};

struct NetdFlowTable {
  NetdFlowEntry entries[NETD_FLOW_CAPACITY];
  int total_limit;  // at most NETD_FLOW_CAPACITY
};

// The total limit for a control queue of queue_bytes bytes and requests of record_size bytes
// (at least 1, at most NETD_FLOW_CAPACITY).
int NetdFlow_TotalLimit(uint32_t queue_bytes, uint32_t record_size);
void NetdFlow_Init(NetdFlowTable *t, int total_limit);
// Takes a place for the request of client (its 16-byte socket address) and seq; false when the
// client or the table is at its limit. Entries older than NETD_FLOW_ENTRY_MS are freed first.
bool NetdFlow_Admit(NetdFlowTable *t, const uint8_t *client, const uint8_t *seq, uint64_t now_ms);
// Frees the entry of this client and sequence number, if any (the request's first answer, or a
// request that could not be queued after all). True when one was freed.
bool NetdFlow_Release(NetdFlowTable *t, const uint8_t *client, const uint8_t *seq);
int NetdFlow_Outstanding(const NetdFlowTable *t);
