// A camera in a sandbox seen from its LAN: VISCA commands with their replies, the set-up tool
// of the IP-setup discovery, and readings of eth0, the routes and the resolver file inside.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_sandbox.h"
#include "rmip_text.h"

namespace net_test {

constexpr int kCompletionMs = 20000;  // a DHCP client run inside a handler is bounded at 15 s
constexpr uint32_t kLastMemKey = 0x00123456;

using netd_test::Readable;
using netd_test::Wire;

// Output of a command inside the camera, trailing blanks and newlines removed.
std::string Inside(const camsim::Sandbox &sb, const std::vector<std::string> &argv);
// "198.18.5.11/24", or "" without an address.
std::string Eth0Cidr(const camsim::Sandbox &sb);
std::string DefaultRoute(const camsim::Sandbox &sb);  // "default via ... dev eth0" line or ""
std::string Resolv(const camsim::Sandbox &sb);
int DhcpClients(const camsim::Sandbox &sb);      // processes named dhcpcd
std::string Eth0Mac(const camsim::Sandbox &sb);  // "02-ca-..." as the discovery writes it
// Four bytes of the last-memory record, dotted.
std::string RecordAddr(const camsim::Sandbox &sb, size_t offset);
uint8_t RecordByte(const camsim::Sandbox &sb, size_t offset);
// The last address octet replaced: Host("198.18.5.11", 60) == "198.18.5.60".
std::string Host(const std::string &addr, int n);
// VISCA nibbles of a dotted address: "0C 00 0A 08 ...".
std::string Nibbles(const std::string &dotted);

// A VISCA-over-IP controller: each command's replies ("90 41 FF|90 51 FF", "90 61 41 FF").
class Controller {
 public:
  bool Open(const std::string &host_addr, const std::string &camera_addr);
  std::string Command(const std::string &payload, int completion_ms = kCompletionMs);
  std::string Inquiry(const std::string &payload);

 private:
  netd_test::UdpClient client_;
  sockaddr_in server_{};
  uint32_t seq_ = 1;
};

// The PC set-up tool: broadcasts on the LAN's host end only.
class SetupTool {
 public:
  bool Open(const std::string &host_if);
  void Broadcast(const std::string &readable);
  // Every answer that arrives within ms (readable form).
  std::vector<std::string> Answers(int ms, size_t at_most = 8);

 private:
  netd_test::UdpClient tool_;
};

}  // namespace net_test
