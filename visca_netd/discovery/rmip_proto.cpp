// The discovery text protocol: parsing, checks and answers.
#include "rmip_proto.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr char kKeyEnquiry[] = "ENQ:network";
constexpr char kKeyCamTable[] = "ENQ:camtable";
constexpr char kKeyMac[] = "MAC:";
constexpr char kKeyAddress[] = "IPADR:";
constexpr char kKeyMask[] = "MASK:";
constexpr char kKeyGateway[] = "GATEWAY:";
constexpr char kKeyName[] = "NAME:";

// Copies the value after key (up to 0xFF or the end of the text), cut to cap characters.
bool ExtractValue(const char *text, const char *key, char *out, size_t cap) {
  out[0] = '\0';
  // Only the first occurrence of key counts, and it may lie inside another item's value.
  const char *at = strstr(text, key);
  if (at == nullptr) return false;
  const char *value = at + strlen(key);
  size_t n = 0;
  while (value[n] != '\0' && static_cast<uint8_t>(value[n]) != RMIP_ITEM_END && n < cap) ++n;
  memcpy(out, value, n);
  out[n] = '\0';
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends a C string; the caller sized the buffer for the longest answer.
size_t Put(uint8_t *out, size_t at, const char *s) {
  const size_t n = strlen(s);
  memcpy(out + at, s, n);
  return at + n;
}

size_t PutByte(uint8_t *out, size_t at, uint8_t b) {
  out[at] = b;
  return at + 1;
}

size_t PutItem(uint8_t *out, size_t at, const char *key, const char *value) {
  at = Put(out, at, key);
  at = Put(out, at, value);
  return PutByte(out, at, RMIP_ITEM_END);
}

uint32_t Word(const uint8_t o[4]) {
  return (uint32_t{o[0]} << 24) | (uint32_t{o[1]} << 16) | (uint32_t{o[2]} << 8) | o[3];
}

bool UsableHostAddress(const uint8_t a[4]) {
  return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

bool ContiguousMask(const uint8_t m[4]) {
  const uint32_t w = Word(m);
  if (w == 0) return false;
  const uint32_t inverted = ~w;
  return (inverted & (inverted + 1)) == 0;  // the zero bits form one run at the low end
}

bool PrintableAscii(const char *s) {
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<uint8_t>(*s);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

size_t RmipExtractText(const uint8_t *datagram, int length, char text[RMIP_TEXT_MAX + 1]) {
  text[0] = '\0';
  if (datagram == nullptr || length < 1 || datagram[0] != RMIP_STX) return 0;
  // The copy stops at the first of these: the end of the datagram, 255 bytes, ETX or NUL. The text
  // therefore always gets its terminator within its 256 bytes.
  const size_t available = static_cast<size_t>(length) - 1;
  size_t n = 0;
  while (n < available && n < RMIP_TEXT_MAX && datagram[1 + n] != RMIP_ETX &&
         datagram[1 + n] != 0) {
    text[n] = static_cast<char>(datagram[1 + n]);
    ++n;
  }
  text[n] = '\0';
  return n;
}

RmipKind RmipClassify(const char *text) {
  // Order matters. A text holding both keys counts as an enquiry, and a text with neither key,
  // even an empty one, counts as a write.
  if (strstr(text, kKeyEnquiry) != nullptr) return RMIP_KIND_ENQUIRY;
  if (strstr(text, kKeyCamTable) != nullptr) return RMIP_KIND_IGNORED;
  return RMIP_KIND_WRITE;
}

void RmipParseWrite(const char *text, RmipWriteRequest *out) {
  // Zeroing first leaves every absent value empty; only the name's presence gets a flag of its
  // own.
  memset(out, 0, sizeof(*out));
  ExtractValue(text, kKeyMac, out->mac, RMIP_MAC_TEXT_LEN);
  ExtractValue(text, kKeyAddress, out->address, RMIP_ADDR_TEXT_LEN);
  ExtractValue(text, kKeyMask, out->mask, RMIP_ADDR_TEXT_LEN);
  ExtractValue(text, kKeyGateway, out->gateway, RMIP_ADDR_TEXT_LEN);
  out->has_name = ExtractValue(text, kKeyName, out->name, RMIP_NAME_TEXT_LEN);
}

bool RmipParseIpv4(const char *text, uint8_t out[4]) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    int digits = 0;
    // Allowing a fourth digit lets a group such as "1000" be read and refused instead of split. A
    // sign or a blank fails, because no digit is read.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    out[i] = static_cast<uint8_t>(value);
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  return *p == '\0';
}

int Chk_subnet_mask(const char *address, const char *gateway, const char *mask) {
  uint8_t a[4], g[4], m[4];
  if (!RmipParseIpv4(address, a) || !RmipParseIpv4(gateway, g) || !RmipParseIpv4(mask, m)) {
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (((a[i] ^ g[i]) & m[i]) != 0) return 0;
  }
  return 1;
}

void RmipFormatMac(const uint8_t mac[6], char out[RMIP_MAC_TEXT_LEN + 1]) {
  snprintf(out, RMIP_MAC_TEXT_LEN + 1, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
}

void RmipFormatIpv4(const uint8_t octets[4], char out[RMIP_ADDR_TEXT_LEN + 1]) {
  snprintf(out, RMIP_ADDR_TEXT_LEN + 1, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
}

void RmipPlanWrite(const RmipWriteRequest &request, const char *own_mac, RmipWritePlan *plan) {
  memset(plan, 0, sizeof(*plan));
  if (!request.has_name) {
    plan->decision = RMIP_WRITE_NO_NAME;
    return;
  }
  if (own_mac == nullptr) {
    plan->decision = RMIP_WRITE_NO_OWN_MAC;
    return;
  }
  // The MAC text must be exactly 17 characters and equal byte for byte, so the comparison is case
  // sensitive.
  if (strlen(request.mac) != RMIP_MAC_TEXT_LEN ||
      memcmp(request.mac, own_mac, RMIP_MAC_TEXT_LEN) != 0) {
    plan->decision = RMIP_WRITE_OTHER_MAC;
    return;
  }
  // The gateway is parsed here; its place in the subnet is left to the check below.
  if (!RmipParseIpv4(request.address, plan->address) || !RmipParseIpv4(request.mask, plan->mask) ||
      !RmipParseIpv4(request.gateway, plan->gateway) || !UsableHostAddress(plan->address) ||
      !ContiguousMask(plan->mask)) {
    plan->decision = RMIP_WRITE_BAD_ADDRESS;
    return;
  }
  if (Chk_subnet_mask(request.address, request.gateway, request.mask) != 1) {
    plan->decision = RMIP_WRITE_OUT_OF_SUBNET;
    return;
  }
  // A name that is empty, too long or not printable still lets the addresses apply; only send_name
  // stays false.
  plan->decision = RMIP_WRITE_APPLY;
  const size_t n = strlen(request.name);
  if (n >= 1 && n <= RMIP_CAM_NAME_MAX && PrintableAscii(request.name)) {
    plan->send_name = true;
    memcpy(plan->name, request.name, n);
    plan->name[n] = '\0';
    plan->name_length = n;
  }
}

void RmipCameraName(const uint8_t *camera_id, char out[RMIP_CAM_NAME_MAX + 1]) {
  size_t n = 0;
  if (camera_id != nullptr) {
    // Stops after 8 bytes or at the first zero, so camera_id needs no terminator; a null camera_id
    // gives an empty name.
    while (n < RMIP_CAM_NAME_MAX && camera_id[n] != 0) {
      out[n] = static_cast<char>(camera_id[n]);
      ++n;
    }
  }
  out[n] = '\0';
}

size_t RmipBuildEnquiryAnswer(const RmipIdentity &id, uint8_t out[RMIP_ANSWER_MAX]) {
  // Longest: 1 + 22 + 13 + 13 + 17 + 22 + 21 + 24 + 14 + 9 + 1 = 157 bytes.
  size_t at = PutByte(out, 0, RMIP_STX);
  at = PutItem(out, at, "MAC:", id.mac);
  at = PutItem(out, at, "INFO:network", "");
  at = PutItem(out, at, "MODEL:IPCARD", "");
  at = PutItem(out, at, "SOFTVERSION:2.10", "");
  at = PutItem(out, at, "IPADR:", id.address);
  at = PutItem(out, at, "MASK:", id.mask);
  at = PutItem(out, at, "GATEWAY:", id.gateway);
  at = PutItem(out, at, "NAME:", id.name);
  at = PutItem(out, at, "WRITE:on", "");
  return PutByte(out, at, RMIP_ETX);
}

size_t RmipBuildWriteAck(const char *mac_text, uint8_t out[RMIP_ANSWER_MAX]) {
  size_t at = PutByte(out, 0, RMIP_STX);
  at = PutItem(out, at, "ACK:", mac_text);
  return PutByte(out, at, RMIP_ETX);
}

void RmipBuildCmd(uint16_t func_id, const uint8_t *params, size_t count, FuncCmdMsg *cmd) {
  memset(cmd, 0, sizeof(*cmd));
  cmd->source = SRC_NETWORK;
  cmd->kind = KIND_COMMAND;
  cmd->func_id = func_id;
  // Parameters beyond the record's param field are dropped.
  if (count > sizeof(cmd->param)) count = sizeof(cmd->param);
  if (params != nullptr && count > 0) memcpy(cmd->param, params, count);
}

void RmipBuildAddressCmd(uint16_t func_id, const uint8_t octets[4], FuncCmdMsg *cmd) {
  uint8_t nibbles[8];
  for (int i = 0; i < 4; ++i) {
    nibbles[2 * i] = static_cast<uint8_t>(octets[i] >> 4);
    nibbles[2 * i + 1] = static_cast<uint8_t>(octets[i] & 0x0F);
  }
  RmipBuildCmd(func_id, nibbles, sizeof(nibbles), cmd);
}

void RmipBuildInquiry(uint16_t inquiry, FuncCmdMsg *cmd) {
  RmipBuildCmd(inquiry, nullptr, 0, cmd);
  // The kind is set after RmipBuildCmd, which always makes it a command.
  cmd->kind = KIND_INQUIRY;
}

bool RmipDefaultRouteGateway(const char *line, char out[RMIP_ADDR_TEXT_LEN + 1]) {
  out[0] = '\0';
  const char *p = line;
  while (IsBlank(*p)) ++p;
  if (strncmp(p, "default", 7) != 0) return false;
  // Third blank-separated word.
  for (int word = 0; word < 2; ++word) {
    while (*p != '\0' && !IsBlank(*p)) ++p;
    while (IsBlank(*p)) ++p;
  }
  size_t n = 0;
  while (p[n] != '\0' && !IsBlank(p[n]) && n < RMIP_ADDR_TEXT_LEN) ++n;
  memcpy(out, p, n);
  out[n] = '\0';
  return true;
}
