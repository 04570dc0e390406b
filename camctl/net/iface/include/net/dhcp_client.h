// The platform's DHCP client (/usr/bin/dhcpcd), run by argument vector with a bound.
#pragma once

#include <stddef.h>

constexpr const char *DHCP_CLIENT_PATH = "/usr/bin/dhcpcd";
constexpr const char *DHCP_STATUS_LOG = "/tmp/dhcp_status.log";
constexpr const char *DHCP_CLIENT_PIDFILE = "/var/run/dhcpcd-eth0.pid";
constexpr unsigned DHCP_CLIENT_TIMEOUT_MS = 15000;  // one client run, both modes
constexpr size_t DHCP_LOG_SCAN_MAX = 4096;          // bytes of the status log looked at

// The client's host name: set once at start-up from the model name.
void Net_SetClientHostName(const char *name);
const char *Net_ClientHostName();

// One test-mode run ("-t 5 -h NAME -T -R"): its output is appended to the status log, which
// camctl opens itself. Returns the runner's result (RUN_NOT_STARTED when it could not start).
int Net_RunTestClient();
// Reads the status log (at most DHCP_LOG_SCAN_MAX - 1 bytes). 1 when it exists, else 0.
int Net_ReadStatusLog(char *text, size_t cap);
