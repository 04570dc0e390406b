// ptz_motiond with the tmc5041 model behind it and this program playing camctl, in private IPC
// and mount namespaces (root). Measured, each with p50 and p99 as a ratio to a bare UDP echo
// round trip on loopback measured in the same run:
//   drive: pan/tilt command 120 on the queue until the model holds a new VMAX;
//   stop: command 126 until the model's VMAX is 0;
//   inquiry: position inquiry 64 and its answer.
// The model is observed through devsim's control socket; its round trip is part of the figures.
// Idle: ptz_motiond's CPU time while it only monitors, against the CPU time this program spends
// on as many bare bus transfers through devsim.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/gpio.h"
#include "board/spi.h"
#include "devsim_client.h"
#include "private_dirs.h"
#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"

extern char **environ;

namespace {

// This path lies in the private /tmp that Isolate mounts, so it exists only in this mount
// namespace and the children's.
constexpr char kSock[] = "/tmp/devsim.sock";
constexpr int kFloorRounds = 2000;
constexpr int kMoveRounds = 100;
constexpr int kInquiryRounds = 1000;
constexpr uint32_t kIdleMs = 5000;
constexpr uint32_t kBoundMs = 45000;

double NowUs() {
  return static_cast<double>(OS_GetTimeusc());
}

// Takes the vector by value, so sorting leaves the caller's samples alone. Nearest rank with
// rounding: with 100 samples, p 0.99 gives 0.99*99+0.5 = 98.51, index 98; p 0.5 gives index 50. An
// empty vector gives 0.
double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Must run before any child is spawned, since children inherit these namespaces. The new IPC
// namespace keeps the queues and shared memory apart from the host's. The root is made private
// recursively first, so the tmpfs mounts below do not propagate out. The gpio tree is built from
// BoardGpioList, and a line without a level reads "0".
bool Isolate() {
  if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0) {
    return false;
  }
  char err[256];
  if (CamTest_MountPrivateTmpfs("/tmp", "mode=1777,size=16m", err, sizeof err) != 0 ||
      CamTest_MountPrivateTmpfs("/sys/class", "mode=0755,size=1m", err, sizeof err) != 0) {
    fprintf(stderr, "%s\n", err);
    return false;
  }
  mkdir("/sys/class/gpio", 0755);
  for (const BoardGpio &g : BoardGpioList) {
    std::string d = "/sys/class/gpio/gpio" + std::to_string(g.line);
    mkdir(d.c_str(), 0755);
    std::ofstream(d + "/direction") << (g.direction == 1 ? "out\n" : "in\n");
    std::ofstream(d + "/value") << (g.level != nullptr ? g.level : "0");
  }
  mkdir("/tmp/flash", 0755);
  return true;
}

// The child's stdout is opened on log in append mode and stderr is duplicated onto it, so both
// streams land in one file. posix_spawn does no PATH search, so args[0] must be a path. Returns -1
// on failure.
pid_t Spawn(const std::vector<std::string> &args, const char *log) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string Model(const std::string &cmd) {
  std::string a;
  if (Devsim_Control(kSock, "spi 2 " + cmd, &a) != 0) return "err";
  return a;
}

// Fields that the answer does not match stay 0. An "err" answer from Model therefore yields VMAX 0
// and not moving.
unsigned PanVmax(bool *moving = nullptr) {
  std::string a = Model("axis pan");
  int pos = 0, phys = 0, xt = 0, mv = 0, flag = 0;
  unsigned vmax = 0;
  sscanf(a.c_str(), "ok pos=%d phys=%d xtarget=%d vmax=%u moving=%d flag=%d", &pos, &phys, &xt,
         &vmax, &mv, &flag);
  if (moving != nullptr) *moving = mv != 0;
  return vmax;
}

// The message is zeroed first, so the unused fields and parameters are 0. It goes on the PT queue
// as a command from the VISCA-over-IP source.
void Send(uint16_t code, uint8_t kind, uint8_t p0, uint8_t p1) {
  FuncCmdMsg m;
  memset(&m, 0, sizeof m);
  m.source = SRC_VISCA_IP;
  m.kind = kind;
  m.func_id = code;
  m.param[0] = p0;
  m.param[1] = p1;
  OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_CMD, &m, MSGSIZE_PT_CMD);
}

// Busy-spins without sleeping. ms*1000ull keeps the product in 64 bits. Only a lambda without
// captures converts to this function pointer, which is why gSi is a namespace global.
bool WaitFor(bool (*done)(), uint32_t ms) {
  uint64_t start = OS_GetTimeusc();
  while (!done()) {
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
  }
  return true;
}

// Binding to port 0 lets the kernel pick a port, which getsockname reads back. The echo thread
// answers exactly kFloorRounds datagrams and then ends, so the join follows the client's last
// round.
std::vector<double> UdpFloor() {
  int srv = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(srv, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(srv, reinterpret_cast<sockaddr *>(&a), &len);
  std::thread echo([srv] {
    char buf[64];
    for (int i = 0; i < kFloorRounds; ++i) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0)
        sendto(srv, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
    }
  });
  int cli = socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<double> s;
  char buf[64] = "0123456789abcdef";
  for (int i = 0; i < kFloorRounds; ++i) {
    double t0 = NowUs();
    sendto(cli, buf, 16, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    recv(cli, buf, sizeof buf, 0);
    s.push_back(NowUs() - t0);
  }
  echo.join();
  close(cli);
  close(srv);
  return s;
}

// The process name in stat is in parentheses and may hold spaces, so parsing starts after the last
// ')', at field 3. Fields 14 (utime) and 15 (stime) are in clock ticks: 250 ticks at 100 ticks per
// second give 2500 ms.
double CpuMsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  size_t rp = all.rfind(')');
  std::istringstream rest(all.substr(rp + 2));
  std::string field;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) ut = std::stoull(field);
    if (i == 15) st = std::stoull(field);
  }
  return 1000.0 * static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system time of this whole process. The echo thread of UdpFloor has been joined by the
// time this is called.
double SelfCpuMs() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3 + r.ru_stime.tv_sec * 1e3 +
         r.ru_stime.tv_usec / 1e3;
}

// The starting line is far beyond the log's length; only the total= count is read from the answer,
// and any failure gives 0.
size_t DevsimTransfers() {
  std::string a;
  if (Devsim_Control(kSock, "log 1000000000", &a) != 0) return 0;
  size_t t = a.find("total=");
  return t == std::string::npos ? 0 : std::stoul(a.substr(t + 6));
}

void Report(const char *name, const std::vector<double> &s, double floor50, double floor99) {
  printf("%-8s p50 %8.1f us  ratio %6.1f   p99 %8.1f us  ratio %6.1f   (n=%zu)\n", name,
         Pct(s, 0.5), Pct(s, 0.5) / floor50, Pct(s, 0.99), Pct(s, 0.99) / floor99, s.size());
}

// A global, so that the capture-less readiness lambda in main can read it.
SystemInfoRecord *gSi = nullptr;

}  // namespace

int main() {
  if (!Isolate()) {
    fprintf(stderr, "ptz_bench needs root (namespaces)\n");
    return 2;
  }
  pid_t devsim = Spawn({DEVSIM_BIN, "--socket", kSock, "--flash", "/tmp/flash", "--gpio",
                        "/sys/class/gpio", "--spi", "2=tmc5041"},
                       "/tmp/devsim.log");
  std::string a;
  // Up to 500 pings 10 ms apart, about 5 s, for devsim's control socket to answer.
  for (int i = 0; i < 500 && Devsim_Control(kSock, "ping", &a) != 0; ++i) usleep(10000);
  Model("speedup 20");  // homing at boot in well under a second
  SysInfo_Attach();
  gSi = SysInfo();
  void *lm = nullptr;
  // The last-memory record is created and filled before ptz_motiond is spawned.
  IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, sizeof(LastMemRecord));
  IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &lm);
  auto *rec = static_cast<LastMemRecord *>(lm);
  rec->pt_speed_steps = 24;
  rec->pict_mirror = rec->pict_flip = rec->pan_flip = rec->tilt_flip = 2;
  // The PT queue is created here, before the spawn, and Send and ptz_motiond both use it.
  OrvaneMsgCreate(MSGKEY_PT);
  gSi->board_io_ready = 1;
  pid_t ptz = Spawn({PTZ_BIN}, "/tmp/ptz.log");
  // Bit 0 of pt_bits, read with acquire order, is the ready signal. On a timeout both children are
  // killed.
  if (!WaitFor([] { return (__atomic_load_n(&gSi->pt_bits, __ATOMIC_ACQUIRE) & 1) != 0; },
               kBoundMs)) {
    fprintf(stderr, "ptz_motiond did not get ready\n");
    kill(ptz, SIGKILL);
    kill(devsim, SIGKILL);
    return 1;
  }
  // Real speed again before anything is measured.
  Model("speedup 1");
  gSi->outside_ready = 1;
  gSi->power = 1;
  // The release store orders outside_ready and power before system_ready.
  __atomic_store_n(&gSi->system_ready, 1, __ATOMIC_RELEASE);

  // The head leaves the home flag for the middle of its range first.
  Send(127, KIND_COMMAND, 0x18, 0x14);
  FuncAckMsg ack;
  // A missing acknowledgement is only reported; the run goes on.
  if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK, kBoundMs) != 1) {
    fprintf(stderr, "no acknowledgement of the move to the middle\n");
  }
  std::vector<double> floor = UdpFloor();
  const double f50 = Pct(floor, 0.5);
  const double f99 = Pct(floor, 0.99);

  std::vector<double> drive, stop;
  constexpr unsigned kDriveVmax = 61027;  // pan speed step 16 of the default table
  // Each round waits for pan to stop, times 120 or 121 (alternating) until VMAX equals kDriveVmax,
  // lets the head run 20 ms, then times 126 until VMAX reads 0. The two spin loops have no bound.
  for (int i = 0; i < kMoveRounds; ++i) {
    bool moving = true;
    do {
      PanVmax(&moving);
      if (moving) usleep(1000);
    } while (moving);
    double t0 = NowUs();
    Send(i % 2 == 0 ? 120 : 121, KIND_COMMAND, 0x10, 0x10);
    while (PanVmax() != kDriveVmax) {
    }
    drive.push_back(NowUs() - t0);
    usleep(20000);
    t0 = NowUs();
    Send(126, KIND_COMMAND, 0, 0);
    while (PanVmax() != 0) {
    }
    stop.push_back(NowUs() - t0);
  }
  std::vector<double> inquiry;
  for (int i = 0; i < kInquiryRounds; ++i) {
    FuncAckMsg ans;
    double t0 = NowUs();
    Send(64, KIND_INQUIRY, 0, 0);
    // An answer that misses the 1000 ms bound is dropped, not counted as a failure, so n may be
    // under kInquiryRounds.
    if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_INQ, &ans, MSGSIZE_PT_ACK, 1000) == 1) {
      inquiry.push_back(NowUs() - t0);
    }
  }

  // Idle: ptz_motiond only polls the controller.
  bool moving = true;
  // Motion must have ended, and 200 ms more must pass, so the window holds only monitoring
  // traffic.
  while (moving) {
    PanVmax(&moving);
    usleep(10000);
  }
  usleep(200000);
  size_t x0 = DevsimTransfers();
  double c0 = CpuMsOf(ptz);
  usleep(kIdleMs * 1000);
  double idle_cpu = CpuMsOf(ptz) - c0;
  // The growth of devsim's log over the same kIdleMs window is the number of transfers ptz_motiond
  // made.
  size_t transfers = DevsimTransfers() - x0;
  // The same number of bare 5-byte transfers (a read of GCONF) from here.
  SpiHandle h = {-1, 0, {nullptr, nullptr, 5, 4000000, 10, 8}};
  // This process then makes the same number of transfers itself, so bare_cpu is the cost of the
  // bus traffic alone.
  spi_register(2, &h);
  uint8_t tx[5] = {0x00, 0, 0, 0, 0};
  uint8_t rx[5];
  h.xfer.tx_buf = tx;
  h.xfer.rx_buf = rx;
  double s0 = SelfCpuMs();
  for (size_t i = 0; i < transfers; ++i) spi_transfer(&h);
  double bare_cpu = SelfCpuMs() - s0;

  printf("floor    p50 %8.1f us                 p99 %8.1f us  (bare UDP echo on loopback)\n", f50,
         f99);
  Report("drive", drive, f50, f99);
  Report("stop", stop, f50, f99);
  Report("inquiry", inquiry, f50, f99);
  printf(
      "idle     ptz_motiond %.0f ms CPU in %u ms (%zu transfers); the same transfers bare: %.0f "
      "ms CPU; ratio %.2f\n",
      idle_cpu, kIdleMs, transfers, bare_cpu, bare_cpu > 0 ? idle_cpu / bare_cpu : 0.0);
  // SIGINT first, with up to 500 checks 10 ms apart (about 5 s) for ptz_motiond to exit. The
  // SIGKILLs follow regardless, and the blocking waitpids reap both children.
  kill(ptz, SIGINT);
  int st = 0;
  for (int i = 0; i < 500 && waitpid(ptz, &st, WNOHANG) == 0; ++i) usleep(10000);
  kill(ptz, SIGKILL);
  kill(devsim, SIGKILL);
  waitpid(ptz, nullptr, 0);
  waitpid(devsim, nullptr, 0);
  return 0;
}
