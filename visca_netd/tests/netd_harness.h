// Running visca_netd as a real child process for tests and benchmarks: network namespaces on
// loopback (and a veth pair to a second namespace), a UDP client, and a scripted stand-in for
// camctl on the control queue. Callers must already be in their own IPC namespace.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "runtime/cmd_record.h"

namespace netd_test {

using Bytes = std::vector<uint8_t>;

// Longest wait for anything the server or a helper program should do promptly.
constexpr int kWaitMs = 5000;
// Longest wait for the server to come up (bind and answer a control reset).
constexpr int kStartMs = 10000;

// Moves the calling thread (and the processes it starts later) into a new network namespace
// whose loopback is up. 0 on success.
int EnterNewNetNs();

// Runs a program with fixed arguments (no shell) and waits for it, at most kWaitMs.
// Returns its exit status, or -1.
int RunProgram(const std::vector<std::string> &argv);

// A second network namespace joined to the current one by a veth pair:
// here 198.18.<subnet>.1/24 on "vnetd0", there 198.18.<subnet>.2/24 on "vnetd1".
// Sockets made with MakeSocketThere() live in the second namespace.
struct PeerNamespace {
  int here_fd = -1;
  int there_fd = -1;
  int Create(int subnet);
  int MakeUdpSocketThere();
  ~PeerNamespace();
};

std::string Ipv4(const char *dotted, uint16_t port);  // "a.b.c.d:port" for messages
sockaddr_in Addr(const char *dotted, uint16_t port);

// A UDP client socket.
struct UdpClient {
  int fd = -1;
  // Binds to ip:port (port 0 = any); 0 on success.
  int Bind(const char *ip, uint16_t port);
  int Adopt(int socket_fd, const char *ip, uint16_t port);  // binds a socket made elsewhere
  int SendTo(const sockaddr_in &to, const Bytes &datagram) const;
  // Waits up to ms for a datagram; false on timeout.
  bool Recv(Bytes *out, int ms, sockaddr_in *from = nullptr) const;
  sockaddr_in Local() const;
  ~UdpClient();
};

// The server as a child process, its standard output and error kept in a log file.
struct NetdProcess {
  pid_t pid = -1;
  std::string log_path;
  // Starts the binary and waits until it answers a control reset on 127.0.0.1. 0 on success.
  int Start(const char *binary);
  // Starts it without waiting; `wrapper` (a program and its arguments, e.g. prlimit) runs it.
  int Spawn(const char *binary, const std::vector<std::string> &wrapper = {});
  int WaitUp(int ms = kStartMs);
  // Waits up to ms until the log holds the text at least `count` times.
  bool WaitLog(const char *needle, int count, int ms = kWaitMs) const;
  // SIGINT, then SIGKILL after kWaitMs; returns the wait status or -1.
  int Stop();
  std::string Log() const;
  int CountLogLines(const char *needle) const;
  ~NetdProcess();
};

// camctl's side of the control queue, and the shared records it owns.
struct CamctlStandIn {
  uint8_t *last_mem = nullptr;
  // Creates the control queue and both segments, marks the system ready. 0 on success.
  int Setup();
  void SetReady(bool ready);
  void SetUpgrade(uint8_t state, uint8_t progress);
  void SetLastMemByte(uint32_t offset, uint8_t value);
  // Waits up to ms for the next command or inquiry record.
  bool NextCmd(FuncCmdMsg *cmd, int ms = kWaitMs);
  // True when no record is waiting.
  bool NoCmdWaiting();
  // A status answer (kind 1) for a command record.
  int Status(const FuncCmdMsg &cmd, uint8_t socket, uint8_t code);
  // An inquiry answer (kind 9).
  int Answer(const FuncCmdMsg &cmd, const Bytes &answer, uint8_t length);
};

// The 8-byte header followed by the payload: type, payload length, sequence number.
Bytes Datagram(uint16_t type, uint32_t seq, const Bytes &payload);
Bytes HexBytes(const char *text);
std::string HexString(const Bytes &b);

}  // namespace netd_test
