/*
 * Text helpers without I/O: composing and parsing resolver file text, reading the offered address
 * from DHCP log text, checking host names, converting nibbles, formatting addresses, and parsing
 * routing-table lines. Addresses are in_addr_t values in network byte order, with the first octet
 * first in memory. Lines are walked by length up to each newline, so no input is modified.
 */
#include "net/net_text.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char kNameserver[] = "nameserver";
constexpr const char kOfferMarker[] = "DHCP_NEW_IP =";

// The line of text that starts at p, without its newline.
size_t line_length(const char *p) {
  const char *nl = strchr(p, '\n');
  return nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
}

bool is_nameserver_line(const char *p, size_t len) {
  const size_t key = sizeof(kNameserver) - 1;
  // Requires a space or tab right after the keyword. The check len > key keeps that test inside
  // the line, so "nameservers" and a bare "nameserver" are both rejected.
  return len > key && strncmp(p, kNameserver, key) == 0 && (p[key] == ' ' || p[key] == '\t');
}

// One decimal field 0..255 of at most three digits; advances *p.
bool parse_octet(const char **p, uint8_t *out) {
  const char *s = *p;
  int value = 0;
  int digits = 0;
  // Up to four digits are taken, so a four-digit field such as "1234" is rejected rather than
  // split. Leading zeros are allowed: "007" gives 7.
  while (isdigit(static_cast<unsigned char>(*s)) && digits < 4) {
    value = value * 10 + (*s - '0');
    ++s;
    ++digits;
  }
  if (digits == 0 || digits > 3 || value > 255) return false;
  *out = static_cast<uint8_t>(value);
  *p = s;
  return true;
}

}  // namespace

int Net_SecondaryDnsText(const char *old_text, const char *addr, char *out, size_t cap) {
  const char *first = nullptr;
  size_t first_len = 0;
  for (const char *p = old_text != nullptr ? old_text : ""; *p != '\0';) {
    const size_t len = line_length(p);
    if (is_nameserver_line(p, len)) {
      first = p;
      first_len = len;
      break;
    }
    p += len;
    if (*p == '\n') ++p;
  }
  const int n = first != nullptr ? snprintf(out, cap, "%.*s\nnameserver %s\n",
                                            static_cast<int>(first_len), first, addr)
                                 : snprintf(out, cap, "nameserver %s\n", addr);
  return n < 0 || static_cast<size_t>(n) >= cap ? -1 : n;
}

in_addr_t Net_FirstNameserver(const char *text) {
  for (const char *p = text; *p != '\0';) {
    const size_t len = line_length(p);
    if (is_nameserver_line(p, len)) {
      char word[80];
      // Only the first nameserver line counts. If its address does not parse, the result is 0 and
      // later lines are not tried.
      if (sscanf(p, "nameserver %79s", word) == 1) {
        in_addr a{};
        return inet_pton(AF_INET, word, &a) == 1 ? a.s_addr : 0;
      }
    }
    p += len;
    if (*p == '\n') ++p;
  }
  return 0;
}

int Net_ParseOffer(const char *log_text, in_addr_t *addr) {
  const char *at = strstr(log_text, kOfferMarker);
  if (at == nullptr) return 0;
  const char *p = at + sizeof(kOfferMarker) - 1;
  while (*p == ' ') ++p;
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return 0;
    if (!parse_octet(&p, &octets[i])) return 0;
  }
  if (*p != '\0' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
  memcpy(addr, octets, 4);
  return 1;
}

void Net_HostName(const uint8_t model[12], char out[13]) {
  size_t len = 0;
  while (len < 12 && model[len] != 0) ++len;
  // The name ends at the first NUL or after 12 bytes. It must start with a letter or digit and
  // continue with letters, digits or '-', otherwise the default model name is used.
  bool ok = len > 0 && isalnum(model[0]);
  for (size_t i = 0; ok && i < len; ++i) ok = isalnum(model[i]) || model[i] == '-';
  if (ok) {
    memcpy(out, model, len);
    out[len] = '\0';
  } else {
    snprintf(out, 13, "%s", NET_DEFAULT_MODEL_NAME);
  }
}

in_addr_t Net_AddrFromNibbles(const uint8_t nibbles[8]) {
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) {
    // For example, 0xC,0x0,0xA,0x8,0x0,0x1,0x0,0x1 gives 192.168.1.1.
    octets[i] = static_cast<uint8_t>(((nibbles[2 * i] & 0x0F) << 4) | (nibbles[2 * i + 1] & 0x0F));
  }
  in_addr_t a;
  memcpy(&a, octets, 4);
  return a;
}

void Net_FormatMac(const uint8_t mac[6], char out[18]) {
  snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
}

void Net_FormatAddr(in_addr_t addr, char out[16]) {
  uint8_t o[4];
  memcpy(o, &addr, 4);
  snprintf(out, 16, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
}

int Net_ParseRouteLine(const char *line, char ifname[16], uint32_t *dest, uint32_t *gateway,
                       uint32_t *flags) {
  unsigned long d = 0;
  unsigned long g = 0;
  unsigned int f = 0;
  // The interface name is cut to 15 characters. The result is 1 only when all four fields parse.
  if (sscanf(line, "%15s\t%08lX\t%08lX\t%8X\t", ifname, &d, &g, &f) != 4) return 0;
  *dest = static_cast<uint32_t>(d);
  *gateway = static_cast<uint32_t>(g);
  *flags = f;
  return 1;
}
