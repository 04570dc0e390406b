// Test and benchmark support for running visca_netd as a child process.
#include "netd_harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"

// Passed to every spawn so the children inherit this process's environment.
extern char **environ;

namespace netd_test {

namespace {

// Size of the last-memory segment that Setup creates and clears; offsets given to SetLastMemByte
// must stay below it.
constexpr uint32_t kLastMemSize = 768;
// Name of the file under /run/netns that `ip -n` uses to find the peer namespace.
constexpr const char *kPeerNsName = "vnetd_peer";

// Uses the monotonic clock so wall-clock changes cannot move the deadlines built on it.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Waits for a child, at most ms; returns its status or -1 (still running).
int WaitChild(pid_t pid, int ms) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so the loop keeps polling; a returned status
    // also means the child has been reaped.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // EINTR is retried; any other waitpid error also yields -1.
    if (done < 0 && errno != EINTR) return -1;
    if (NowMs() >= end) return -1;
    // Polls every 2 ms. With ms = 0, end equals the first NowMs(), so exactly one waitpid check is
    // made before returning.
    usleep(2000);
  }
}

// A new network namespace starts with lo down. This reads the flags, adds IFF_UP and writes them
// back, so the other flags are kept. The socket only serves as a handle for the ioctls. Returns 0
// or -1 from the last ioctl.
int LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
  int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
  return rc;
}

}  // namespace

int EnterNewNetNs() {
  // unshare moves only the calling thread; processes it spawns afterwards start in the new
  // namespace.
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "unshare(NET): %s\n", strerror(errno));
    return -1;
  }
  return LoopbackUp();
}

int RunProgram(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  const int status = WaitChild(pid, kWaitMs);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PeerNamespace::Create(int subnet) {
  // The current namespace is saved first so the thread can return to it with setns;
  // /proc/thread-self is used because unshare acts per thread.
  here_fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (here_fd < 0 || unshare(CLONE_NEWNET) != 0) return -1;
  // This descriptor refers to the new namespace and keeps it alive after the thread leaves it.
  there_fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  // The loopback result is checked only after setns, so the thread first tries to get back to its
  // own namespace whatever happened.
  const int lo = LoopbackUp();
  if (setns(here_fd, CLONE_NEWNET) != 0 || there_fd < 0 || lo != 0) return -1;
  // Name the namespace for ip(8): a bind mount under a private /run/netns. The test's mount
  // namespace is its own, so nothing is left behind on the host.
  mkdir("/run/netns", 0755);
  if (mount("tmpfs", "/run/netns", "tmpfs", 0, "mode=0755,size=1m") != 0) return -1;
  const std::string path = std::string("/run/netns/") + kPeerNsName;
  // A bind mount needs an existing file as its target.
  const int f = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (f < 0) return -1;
  close(f);
  const std::string src = "/proc/self/fd/" + std::to_string(there_fd);
  // Bind-mounting the namespace descriptor under /run/netns gives it a name that `ip -n
  // vnetd_peer` can use.
  if (mount(src.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return -1;
  const std::string here = "198.18." + std::to_string(subnet) + ".1/24";
  const std::string there = "198.18." + std::to_string(subnet) + ".2/24";
  // Order matters: the veth pair is created with vnetd1 moved straight into the peer namespace.
  // Each side then gets its address and is brought up, and `-n` runs those steps inside the peer.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", "vnetd0", "type", "veth", "peer", "name", "vnetd1", "netns",
       kPeerNsName},
      {"ip", "addr", "add", here, "dev", "vnetd0"},
      {"ip", "link", "set", "vnetd0", "up"},
      {"ip", "-n", kPeerNsName, "addr", "add", there, "dev", "vnetd1"},
      {"ip", "-n", kPeerNsName, "link", "set", "vnetd1", "up"},
  };
  // Stops at the first step that fails; the steps before it are not undone.
  for (const auto &step : steps) {
    if (RunProgram(step) != 0) {
      fprintf(stderr, "failed: %s ...\n", step[1].c_str());
      return -1;
    }
  }
  return 0;
}

int PeerNamespace::MakeUdpSocketThere() {
  // A socket stays in the namespace it was created in, so the thread switches there, creates the
  // socket and switches back.
  if (setns(there_fd, CLONE_NEWNET) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // If the thread cannot return, the new socket is closed and -1 is returned.
  if (setns(here_fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

PeerNamespace::~PeerNamespace() {
  if (here_fd >= 0) close(here_fd);
  if (there_fd >= 0) close(there_fd);
}

sockaddr_in Addr(const char *dotted, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

std::string Ipv4(const char *dotted, uint16_t port) {
  return std::string(dotted) + ":" + std::to_string(port);
}

int UdpClient::Bind(const char *ip, uint16_t port) {
  return Adopt(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), ip, port);
}

// The descriptor is stored even when bind fails, so the destructor still closes it. A negative
// descriptor, for example from MakeUdpSocketThere, gives -1.
int UdpClient::Adopt(int socket_fd, const char *ip, uint16_t port) {
  fd = socket_fd;
  if (fd < 0) return -1;
  const int on = 1;
  // Set before bind so that it applies to the bind; its result is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const sockaddr_in a = Addr(ip, port);
  return bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
}

// Returns the byte count sendto reports, or -1.
int UdpClient::SendTo(const sockaddr_in &to, const Bytes &datagram) const {
  return static_cast<int>(sendto(fd, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
}

bool UdpClient::Recv(Bytes *out, int ms, sockaddr_in *from) const {
  pollfd p{fd, POLLIN, 0};
  // A timeout (0) or a poll error both give false; ms = 0 only checks whether a datagram is
  // waiting.
  if (poll(&p, 1, ms) != 1) return false;
  // A datagram longer than 2048 bytes is truncated to this buffer.
  uint8_t buf[2048];
  sockaddr_in src{};
  socklen_t len = sizeof(src);
  const ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&src), &len);
  if (n < 0) return false;
  out->assign(buf, buf + n);
  if (from != nullptr) *from = src;
  return true;
}

// Gives the ephemeral port picked by Bind(ip, 0), for example to compare against the client
// address carried in a command record.
sockaddr_in UdpClient::Local() const {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return a;
}

UdpClient::~UdpClient() {
  if (fd >= 0) close(fd);
}

int NetdProcess::Start(const char *binary) {
  if (Spawn(binary) != 0) return -1;
  return WaitUp();
}

int NetdProcess::Spawn(const char *binary, const std::vector<std::string> &wrapper) {
  // mkstemp rewrites the XXXXXX in place, so log_path receives the actual file name.
  char path[] = "/tmp/visca_netd_log_XXXXXX";
  const int log_fd = mkstemp(path);
  if (log_fd < 0) return -1;
  log_path = path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These dup2 actions run in the child, so its stdout and stderr both go to the log file.
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  std::vector<char *> argv;
  // The wrapper's arguments come first and the binary last. posix_spawn does not search PATH, so
  // argv[0] must be a usable path, such as /usr/bin/prlimit.
  for (const std::string &arg : wrapper) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(const_cast<char *>(binary));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child keeps its own copies; the parent's descriptor is no longer needed.
  close(log_fd);
  if (rc != 0) {
    pid = -1;
    return -1;
  }
  return 0;
}

int NetdProcess::WaitUp(int ms) {
  // Up when it answers a control reset.
  UdpClient probe;
  if (pid <= 0 || probe.Bind("127.0.0.1", 0) != 0) return -1;
  // A control reset: type 0x0200, payload length 1, sequence 0, payload 01.
  const Bytes reset = HexBytes("02 00 00 01 00 00 00 00 01");
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  // Each round sends one reset and waits 50 ms, and any reply counts as up. With the default 10000
  // ms that allows roughly 200 tries.
  while (NowMs() < end) {
    probe.SendTo(Addr("127.0.0.1", 52381), reset);
    Bytes reply;
    if (probe.Recv(&reply, 50)) return 0;
    // A single non-blocking check: if the server has already exited, the wait ends at once and pid
    // is cleared so Stop does not signal a reaped process.
    if (WaitChild(pid, 0) != -1) {
      pid = -1;
      return -1;
    }
  }
  return -1;
}

int NetdProcess::Stop() {
  if (pid <= 0) return -1;
  // SIGINT lets the server shut down and exit with its own status, which the startup tests check.
  kill(pid, SIGINT);
  int status = WaitChild(pid, kWaitMs);
  if (status == -1) {
    kill(pid, SIGKILL);
    // After SIGKILL the wait blocks until the child is reaped, and -1 is reported in place of its
    // status.
    waitpid(pid, &status, 0);
    status = -1;
  }
  // Clearing pid makes a second Stop, such as the one in the destructor, return -1 without sending
  // a signal.
  pid = -1;
  return status;
}

// Rereads the whole file on each call and returns an empty string when it cannot be opened.
std::string NetdProcess::Log() const {
  std::string s;
  FILE *f = fopen(log_path.c_str(), "r");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Checks every 5 ms, each time reading the full log again.
bool NetdProcess::WaitLog(const char *needle, int count, int ms) const {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  for (;;) {
    if (CountLogLines(needle) >= count) return true;
    if (NowMs() >= end) return false;
    usleep(5000);
  }
}

int NetdProcess::CountLogLines(const char *needle) const {
  const std::string log = Log();
  int count = 0;
  size_t pos = 0;
  // Counts occurrences, not lines. pos moves past each match, so matches do not overlap, and "Cmd
  // Length (" matches both "(8)" and "(14)" lines.
  while ((pos = log.find(needle, pos)) != std::string::npos) {
    ++count;
    pos += strlen(needle);
  }
  return count;
}

// Stop does nothing if the server is not running; the log file is removed afterwards.
NetdProcess::~NetdProcess() {
  Stop();
  if (!log_path.empty()) unlink(log_path.c_str());
}

// Creates the control queue, attaches the system record, then creates the last-memory segment,
// returning -1 at the first call that does not return 1. Both shared records are zeroed before
// ready is set.
int CamctlStandIn::Setup() {
  if (OrvaneMsgCreate(MSGKEY_CONTROL) != 1) return -1;
  if (SysInfo_Attach() != 1) return -1;
  void *addr = nullptr;
  if (IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, kLastMemSize) != 1 ||
      IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &addr) != 1) {
    return -1;
  }
  last_mem = static_cast<uint8_t *>(addr);
  memset(SysInfo(), 0, sizeof(SystemInfoRecord));
  memset(last_mem, 0, kLastMemSize);
  SetReady(true);
  return 0;
}

void CamctlStandIn::SetReady(bool ready) {
  // Atomic stores, because the server process reads these fields concurrently through shared
  // memory.
  __atomic_store_n(&SysInfo()->system_ready, ready ? 1 : 0, __ATOMIC_SEQ_CST);
}

void CamctlStandIn::SetUpgrade(uint8_t state, uint8_t progress) {
  __atomic_store_n(&SysInfo()->upgrade_state, state, __ATOMIC_SEQ_CST);
  __atomic_store_n(&SysInfo()->upgrade_progress, progress, __ATOMIC_SEQ_CST);
}

void CamctlStandIn::SetLastMemByte(uint32_t offset, uint8_t value) {
  __atomic_store_n(&last_mem[offset], value, __ATOMIC_SEQ_CST);
}

bool CamctlStandIn::NextCmd(FuncCmdMsg *cmd, int ms) {
  // True only when a MSGTYPE_CTRL_CMD record arrives within ms.
  return OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, cmd, MSGSIZE_FUNC_CMD,
                            static_cast<uint32_t>(ms)) == 1;
}

bool CamctlStandIn::NoCmdWaiting() {
  FuncCmdMsg cmd;
  return OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &cmd, MSGSIZE_FUNC_CMD) != 1;
}

// Source, kind, sequence number and client are copied from the command so the server can route the
// status to the right client and sequence. The test chooses socket and code.
int CamctlStandIn::Status(const FuncCmdMsg &cmd, uint8_t socket, uint8_t code) {
  FuncAckMsg ack{};
  ack.source = cmd.source;
  ack.kind = cmd.kind;
  ack.socket = socket;
  ack.reply = code;
  ack.seq = cmd.seq;
  memcpy(ack.client, cmd.client, sizeof(ack.client));
  return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, &ack, MSGSIZE_FUNC_ACK) == 1 ? 0
                                                                                              : -1;
}

// The answer starts as a copy of the command's parameters, and at most 16 given bytes are laid
// over it. An empty answer leaves the parameter copy, and length is passed unchanged.
int CamctlStandIn::Answer(const FuncCmdMsg &cmd, const Bytes &answer, uint8_t length) {
  FuncAckMsg ack{};
  ack.source = cmd.source;
  ack.kind = KIND_INQUIRY;
  ack.inq_id = cmd.func_id;
  memcpy(ack.answer, cmd.param, sizeof(ack.answer));
  if (!answer.empty()) memcpy(ack.answer, answer.data(), answer.size() < 16 ? answer.size() : 16);
  ack.reply_len = length;
  ack.seq = cmd.seq;
  memcpy(ack.client, cmd.client, sizeof(ack.client));
  return OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, &ack, MSGSIZE_FUNC_ACK) == 1 ? 0
                                                                                              : -1;
}

Bytes Datagram(uint16_t type, uint32_t seq, const Bytes &payload) {
  // All fields are big-endian, and the payload length keeps only 16 bits. For example type 0x0100,
  // seq 5 and payload 81 09 04 00 FF give 01 00 00 05 00 00 00 05 followed by the payload.
  Bytes d(8 + payload.size());
  d[0] = static_cast<uint8_t>(type >> 8);
  d[1] = static_cast<uint8_t>(type);
  d[2] = static_cast<uint8_t>(payload.size() >> 8);
  d[3] = static_cast<uint8_t>(payload.size());
  d[4] = static_cast<uint8_t>(seq >> 24);
  d[5] = static_cast<uint8_t>(seq >> 16);
  d[6] = static_cast<uint8_t>(seq >> 8);
  d[7] = static_cast<uint8_t>(seq);
  for (size_t i = 0; i < payload.size(); ++i) d[8 + i] = payload[i];
  return d;
}

// Reads two hex digits per byte and skips spaces, so "02 01" becomes {0x02, 0x01}.
Bytes HexBytes(const char *text) {
  Bytes out;
  for (const char *s = text; *s != '\0';) {
    if (*s == ' ') {
      ++s;
      continue;
    }
    const char digits[3] = {s[0], s[1], '\0'};
    out.push_back(static_cast<uint8_t>(strtoul(digits, nullptr, 16)));
    s += 2;
  }
  return out;
}

// Uppercase, space-separated output, the same form the tests' expected strings use. buf fits " XX"
// plus its terminator.
std::string HexString(const Bytes &b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

}  // namespace netd_test
