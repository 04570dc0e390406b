// IP-setup discovery on UDP port 52380: the text protocol of the PC set-up tool. A datagram
// carries STX, items that each end with 0xFF, then ETX. The tool broadcasts an enquiry that every
// camera answers, and a write request that only the camera with the given MAC applies.
//
// This file is the pure part: text extraction, request parsing and checks, answer building and
// the command records for camctl. No sockets, no queues.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint16_t RMIP_PORT = 52380;
constexpr size_t RMIP_RX_BUFFER = 256;  // a datagram is read into this many bytes
constexpr size_t RMIP_TEXT_MAX = 255;   // text bytes after STX, ETX excluded

constexpr uint8_t RMIP_STX = 0x02;
constexpr uint8_t RMIP_ETX = 0x03;
constexpr uint8_t RMIP_ITEM_END = 0xFF;

// Capacities of the working fields (characters, a NUL follows).
constexpr size_t RMIP_MAC_TEXT_LEN = 17;  // "aa-bb-cc-dd-ee-ff"
constexpr size_t RMIP_ADDR_TEXT_LEN = 15;
constexpr size_t RMIP_NAME_TEXT_LEN = 15;
constexpr size_t RMIP_CAM_NAME_MAX = 8;  // names sent to camctl and shown in the answer

// Room for the enquiry answer: every item at its longest.
constexpr size_t RMIP_ANSWER_MAX = 256;

// Function-table rows and the inquiry the discovery task uses.
constexpr uint16_t RMIP_FUNC_CAMERA_ID_WRITE = 253;
constexpr uint16_t RMIP_FUNC_DHCP_ONOFF = 279;
constexpr uint16_t RMIP_FUNC_IP_ADDRESS = 280;
constexpr uint16_t RMIP_FUNC_NETMASK = 281;
constexpr uint16_t RMIP_FUNC_GATEWAY = 282;
constexpr uint16_t RMIP_INQ_GATEWAY = 202;
constexpr uint8_t RMIP_DHCP_ON = 2;
constexpr uint8_t RMIP_DHCP_OFF = 3;

// The text of a datagram: the bytes after a leading STX up to ETX (or the end of the datagram,
// at most 255 bytes). The text is a C string: it also ends at a NUL byte. A datagram without a
// leading STX has an empty text. Returns the text length.
size_t RmipExtractText(const uint8_t *datagram, int length, char text[RMIP_TEXT_MAX + 1]);

enum RmipKind {
  RMIP_KIND_ENQUIRY,  // "ENQ:network"
  RMIP_KIND_IGNORED,  // "ENQ:camtable"
  RMIP_KIND_WRITE,    // anything else
};
RmipKind RmipClassify(const char *text);

// The five values of a write request; each runs from just after its key to the next 0xFF or the
// end of the text, cut to its field's capacity. A key that is absent leaves its field empty and
// its flag false.
struct RmipWriteRequest {
  char mac[RMIP_MAC_TEXT_LEN + 1];
  char address[RMIP_ADDR_TEXT_LEN + 1];
  char mask[RMIP_ADDR_TEXT_LEN + 1];
  char gateway[RMIP_ADDR_TEXT_LEN + 1];
  char name[RMIP_NAME_TEXT_LEN + 1];
  bool has_name;
};
void RmipParseWrite(const char *text, RmipWriteRequest *out);

// Strict dotted IPv4: four decimal octets 0..255, one to three digits each, nothing else.
bool RmipParseIpv4(const char *text, uint8_t out[4]);

// 1 when, in each octet, (address XOR gateway) AND mask is 0; 0 otherwise, and 0 when any of the
// three texts is not a dotted IPv4 address.
int Chk_subnet_mask(const char *address, const char *gateway, const char *mask);

void RmipFormatMac(const uint8_t mac[6], char out[RMIP_MAC_TEXT_LEN + 1]);
void RmipFormatIpv4(const uint8_t octets[4], char out[RMIP_ADDR_TEXT_LEN + 1]);

// What decides whether a write request is applied.
enum RmipWriteDecision {
  RMIP_WRITE_APPLY,
  RMIP_WRITE_NO_NAME,        // no "NAME:" item
  RMIP_WRITE_OTHER_MAC,      // the MAC text differs from this camera's (all 17 characters)
  RMIP_WRITE_NO_OWN_MAC,     // this camera's MAC could not be read
  RMIP_WRITE_OUT_OF_SUBNET,  // the gateway is not in the address's subnet
  RMIP_WRITE_BAD_ADDRESS,    // address, mask or gateway unusable (see RmipPlanWrite)
};

struct RmipWritePlan {
  RmipWriteDecision decision;
  uint8_t address[4];
  uint8_t mask[4];
  uint8_t gateway[4];
  bool send_name;  // the name goes to camctl
  char name[RMIP_CAM_NAME_MAX + 1];
  size_t name_length;
};

// Decides on a write request. own_mac is this camera's MAC text, or nullptr when it could not be
// read. Applied only when a name item is present, the MAC matches, the three addresses are dotted
// IPv4, the address is a unicast host address (not 0.x.x.x, 127.x.x.x or 224.0.0.0 and above),
// the mask is a non-empty run of leading one bits, and the gateway lies in the address's subnet.
// The name is sent when it has 1 to 8 printable ASCII characters.
void RmipPlanWrite(const RmipWriteRequest &request, const char *own_mac, RmipWritePlan *plan);

// This camera's side of an enquiry answer.
struct RmipIdentity {
  char mac[RMIP_MAC_TEXT_LEN + 1];
  char address[RMIP_ADDR_TEXT_LEN + 1];
  char mask[RMIP_ADDR_TEXT_LEN + 1];
  char gateway[RMIP_ADDR_TEXT_LEN + 1];
  char name[RMIP_CAM_NAME_MAX + 1];
};

// The camera name: the first 8 bytes of camera_id as a string (up to the first NUL).
void RmipCameraName(const uint8_t *camera_id, char out[RMIP_CAM_NAME_MAX + 1]);

// Builds the enquiry answer; returns its length (the length of the text, which holds no NUL).
size_t RmipBuildEnquiryAnswer(const RmipIdentity &id, uint8_t out[RMIP_ANSWER_MAX]);

// STX "ACK:" mac 0xFF ETX; returns its length.
size_t RmipBuildWriteAck(const char *mac_text, uint8_t out[RMIP_ANSWER_MAX]);

// Command and inquiry records for camctl: source 4 (network services), all other bytes zero.
void RmipBuildCmd(uint16_t func_id, const uint8_t *params, size_t count, FuncCmdMsg *cmd);
// An address as eight nibbles, most significant nibble of the first octet first.
void RmipBuildAddressCmd(uint16_t func_id, const uint8_t octets[4], FuncCmdMsg *cmd);
void RmipBuildInquiry(uint16_t inquiry, FuncCmdMsg *cmd);

// The gateway of one line of "ip route": when the first word begins with "default", the third
// word, cut to 15 characters. Returns true when the line is such a line.
bool RmipDefaultRouteGateway(const char *line, char out[RMIP_ADDR_TEXT_LEN + 1]);
