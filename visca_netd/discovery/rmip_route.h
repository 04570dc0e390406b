// The kernel's IPv4 routing table as /proc/net/route shows it, read without a child process:
// the default gateway an enquiry answer reports, and whether the limited broadcast has the
// route of its own that answers need when there is no default route. Pure parsing of one line;
// addresses in the file are hexadecimal in the host's byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmip_proto.h"

constexpr char RMIP_ROUTE_FILE[] = "/proc/net/route";

// A data line whose destination and mask are 0 and whose gateway flag is set: its gateway as
// dotted text into out. False for the header, other routes and malformed lines.
bool RmipRouteDefaultGateway(const char *line, char out[RMIP_ADDR_TEXT_LEN + 1]);
// A data line for 255.255.255.255/32 on ifname.
bool RmipRouteIsLimitedBroadcast(const char *line, const char *ifname);

// Answers per enquiring address: at most RMIP_ANSWERS_PER_SOURCE in each RMIP_ANSWER_WINDOW_MS.
// Beyond that an enquiry is not answered (each answer is a broadcast to the whole LAN and may
// cost an inquiry to camctl). Addresses not seen for a window make room for new ones.
constexpr uint32_t RMIP_ANSWERS_PER_SOURCE = 5;
constexpr uint32_t RMIP_ANSWER_WINDOW_MS = 1000;
constexpr int RMIP_ANSWER_SOURCES = 16;

struct RmipAnswerLimit {
  struct Source {
    uint32_t addr;
    uint64_t window_start_ms;
    uint32_t count;
    bool used;
  } sources[RMIP_ANSWER_SOURCES];
};
// True when an enquiry from addr (network byte order) at now_ms may be answered.
bool RmipAnswerAllowed(RmipAnswerLimit *l, uint32_t addr, uint64_t now_ms);
