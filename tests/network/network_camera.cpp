/*
 * Implements the LAN-side helpers: readers that run a command inside the camera and trim or parse
 * its text, readers of the last-memory shared record, and two UDP clients. Controller numbers each
 * VISCA-over-IP datagram from its own counter and matches replies by that sequence number, so late
 * answers to earlier messages are skipped. SetupTool sends discovery broadcasts through one host
 * interface and collects the answers. Open must succeed before the other methods of either class
 * are used.
 */
#include "network_camera.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>

#include "rmip_proto.h"

namespace net_test {

using netd_test::Bytes;

// Only trailing newlines and spaces are removed. The run status is ignored, so a failing command
// still returns whatever it printed.
std::string Inside(const camsim::Sandbox &sb, const std::vector<std::string> &argv) {
  camsim::RunResult r = sb.Run(argv);
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) {
    r.output.pop_back();
  }
  return r.output;
}

std::string Eth0Cidr(const camsim::Sandbox &sb) {
  const std::string out = Inside(sb, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
  const size_t at = out.find("inet ");
  if (at == std::string::npos) return "";
  return out.substr(at + 5, out.find(' ', at + 5) - at - 5);
}

std::string DefaultRoute(const camsim::Sandbox &sb) {
  const std::string routes = Inside(sb, {"ip", "route"});
  std::istringstream lines(routes);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 is a prefix test, and the first line starting with "default" wins.
    if (line.rfind("default", 0) == 0) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
  }
  return "";
}

// Unlike the other readers, this output keeps its trailing newline.
std::string Resolv(const camsim::Sandbox &sb) {
  return sb.Run({"cat", "/etc/resolv.conf"}).output;
}

int DhcpClients(const camsim::Sandbox &sb) {
  // pidof prints space-separated pids, so the word count is the number of dhcpcd processes, and
  // empty output gives 0.
  const std::string out = Inside(sb, {"pidof", "dhcpcd"});
  int n = 0;
  std::istringstream words(out);
  for (std::string w; words >> w;) ++n;
  return n;
}

std::string Eth0Mac(const camsim::Sandbox &sb) {
  std::string mac = Inside(sb, {"cat", "/sys/class/net/eth0/address"});
  for (char &c : mac) c = c == ':' ? '-' : c;
  return mac;
}

std::string RecordAddr(const camsim::Sandbox &sb, size_t offset) {
  std::vector<uint8_t> b;
  // A failed or short read gives "?", so it never looks like an address.
  if (!sb.ShmRead(kLastMemKey, offset, 4, &b) || b.size() != 4) return "?";
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

uint8_t RecordByte(const camsim::Sandbox &sb, size_t offset) {
  std::vector<uint8_t> b;
  // 0xEE marks a failed read and cannot be told apart from a stored 0xEE.
  if (!sb.ShmRead(kLastMemKey, offset, 1, &b) || b.size() != 1) return 0xEE;
  return b[0];
}

std::string Host(const std::string &addr, int n) {
  // With no dot, npos + 1 wraps to 0 and the result is just n.
  return addr.substr(0, addr.rfind('.') + 1) + std::to_string(n);
}

std::string Nibbles(const std::string &dotted) {
  unsigned o[4] = {};
  // Octets that fail to parse stay 0. Each octet becomes high then low nibble: 192 (0xC0) gives
  // "0C 00", and 168 gives "0A 08".
  sscanf(dotted.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
  std::string s;
  for (unsigned v : o) {
    char t[16];
    snprintf(t, sizeof t, "%s%02X %02X", s.empty() ? "" : " ", (v >> 4) & 15, v & 15);
    s += t;
  }
  return s;
}

bool Controller::Open(const std::string &host_addr, const std::string &camera_addr) {
  server_ = netd_test::Addr(camera_addr.c_str(), cam_test::kViscaPort);
  return client_.Bind(host_addr.c_str(), 0) == 0;
}

namespace {

// The sequence number of a VISCA-over-IP datagram (bytes 4..7, big-endian).
uint32_t SeqOf(const Bytes &b) {
  // Shorter datagrams give 0. RecvFor also needs at least 9 bytes: the 8-byte header plus one
  // payload byte.
  return b.size() < 8
             ? 0
             : (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
}

// The next reply to the message with this sequence number within ms; replies to earlier
// messages that arrive late (an inquiry answered after its wait ran out) are skipped.
bool RecvFor(netd_test::UdpClient *client, uint32_t seq, int ms, Bytes *b) {
  // The deadline is fixed and the time left is recomputed on each pass, so skipped stale replies
  // never extend the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !client->Recv(b, static_cast<int>(left))) return false;
    if (b->size() >= 9 && SeqOf(*b) == seq) return true;
  }
}

}  // namespace

std::string Controller::Command(const std::string &payload, int completion_ms) {
  const uint32_t seq = seq_++;
  client_.SendTo(server_, netd_test::Datagram(0x0100, seq, netd_test::HexBytes(payload.c_str())));
  std::string replies;
  Bytes b;
  // The acknowledgement (or refusal) first, then the completion.
  for (int n = 0; n < 2; ++n) {
    // The acknowledgement gets kWaitMs, and the completion gets completion_ms.
    if (!RecvFor(&client_, seq, n == 0 ? netd_test::kWaitMs : completion_ms, &b)) break;
    // Bytes 0..7 are the header, so only the payload is reported.
    const std::string hex = netd_test::HexString(Bytes(b.begin() + 8, b.end()));
    replies += (replies.empty() ? "" : "|") + hex;
    if (hex.rfind("90 4", 0) != 0) break;  // not an acknowledgement: nothing follows
  }
  return replies.empty() ? "no reply" : replies;
}

std::string Controller::Inquiry(const std::string &payload) {
  const uint32_t seq = seq_++;
  client_.SendTo(server_, netd_test::Datagram(0x0110, seq, netd_test::HexBytes(payload.c_str())));
  Bytes b;
  if (!RecvFor(&client_, seq, netd_test::kWaitMs, &b)) return "no reply";
  return netd_test::HexString(Bytes(b.begin() + 8, b.end()));
}

bool SetupTool::Open(const std::string &host_if) {
  if (tool_.Bind("0.0.0.0", 0) != 0) return false;
  const int on = 1;
  // SO_BINDTODEVICE limits broadcasts to host_if, and SO_BROADCAST is needed to send to
  // 255.255.255.255. Both calls must succeed.
  return setsockopt(tool_.fd, SOL_SOCKET, SO_BINDTODEVICE, host_if.c_str(),
                    static_cast<socklen_t>(host_if.size())) == 0 &&
         setsockopt(tool_.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

void SetupTool::Broadcast(const std::string &readable) {
  tool_.SendTo(netd_test::Addr("255.255.255.255", RMIP_PORT), Wire(readable));
}

std::vector<std::string> SetupTool::Answers(int ms, size_t at_most) {
  std::vector<std::string> out;
  Bytes b;
  while (out.size() < at_most && tool_.Recv(&b, ms)) out.push_back(Readable(b));
  return out;
}

}  // namespace net_test
