// Pure text and value helpers of the network layer (no I/O).
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

// The resolver file after setting the secondary server: the first "nameserver" line of old
// (when there is one) followed by "nameserver <addr>\n". Returns the length written to out
// (NUL-terminated), or -1 when out is too small.
int Net_SecondaryDnsText(const char *old_text, const char *addr, char *out, size_t cap);
// The first nameserver of a resolver file's text; 0 when there is none or it is not dotted.
in_addr_t Net_FirstNameserver(const char *text);
// Finds "DHCP_NEW_IP =" in the DHCP status log and parses the dotted address after it strictly
// (four decimal fields 0..255). 1 and the address, or 0.
int Net_ParseOffer(const char *log_text, in_addr_t *addr);
// The host name from the 12-byte model name: the name when it is 1..12 characters of
// [A-Za-z0-9-] beginning with a letter or a digit, else the default model name.
void Net_HostName(const uint8_t model[12], char out[13]);
// An address from eight nibbles, the most significant nibble of the first octet first.
in_addr_t Net_AddrFromNibbles(const uint8_t nibbles[8]);
// "AA:BB:CC:DD:EE:FF".
void Net_FormatMac(const uint8_t mac[6], char out[18]);
// Dotted text of an address (16 bytes).
void Net_FormatAddr(in_addr_t addr, char out[16]);
// The fields of one /proc/net/route line; 1 when they parse.
int Net_ParseRouteLine(const char *line, char ifname[16], uint32_t *dest, uint32_t *gateway,
                       uint32_t *flags);

constexpr const char *NET_DEFAULT_MODEL_NAME = "ZV-K700";
