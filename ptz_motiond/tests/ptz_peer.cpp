/*
 * Runs ptz_motiond as a child process against the devsim tmc5041 model, with the test sending the
 * commands. SetUp mounts private /tmp and /sys/class, builds a GPIO tree from BoardGpioList,
 * starts devsim and waits for its ping, then attaches the shared system-info and last-memory
 * records and creates the pan/tilt queue. A test calls StartPtz, WaitReady and Serve before
 * sending commands. Acknowledgements and inquiry answers come back on that queue by message type,
 * and axis state is read from the model over the control socket.
 */
#include "ptz_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "board/errcode.h"
#include "board/gpio.h"
#include "devsim_client.h"
#include "private_dirs.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/pt_link.h"
#include "runtime/shm.h"

extern char **environ;

namespace ptz_test {
namespace {

constexpr char kSock[] = "/tmp/devsim.sock";
constexpr uint32_t kDevsimBoundMs = 5000;

// Polls every 5 ms and returns true as soon as done holds. The bound is widened to 64 bits before
// multiplying, so large bounds do not overflow.
bool WaitUntil(const std::function<bool()> &done, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  while (!done()) {
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(5);
  }
  return true;
}

// The temporary stream is written and closed at the end of the statement.
void WriteFile(const std::string &path, const char *text) {
  std::ofstream(path) << text;
}

// Standard output is appended to log and standard error is duplicated onto it. argv points into
// the strings of args, which outlive the call. Returns -1 when spawning fails.
pid_t Spawn(const std::vector<std::string> &args, const std::string &log) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Setting the pid to -1 after reaping makes a second call do nothing.
void KillWait(pid_t *pid) {
  if (*pid > 0) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
  }
}

}  // namespace

// -5 gives 15, 15, 15, 11.
std::vector<uint8_t> Nib16(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  return {static_cast<uint8_t>(u >> 12), static_cast<uint8_t>((u >> 8) & 15),
          static_cast<uint8_t>((u >> 4) & 15), static_cast<uint8_t>(u & 15)};
}

void PtzPeer::SetUp() {
  char err[256];
  ASSERT_EQ(CamTest_MountPrivateTmpfs("/tmp", "mode=1777,size=16m", err, sizeof err), 0) << err;
  ASSERT_EQ(CamTest_MountPrivateTmpfs("/sys/class", "mode=0755,size=1m", err, sizeof err), 0)
      << err;
  mkdir("/sys/class/gpio", 0755);
  for (const BoardGpio &g : BoardGpioList) {
    std::string d = "/sys/class/gpio/gpio" + std::to_string(g.line);
    mkdir(d.c_str(), 0755);
    WriteFile(d + "/direction", g.direction == 1 ? "out\n" : "in\n");
    WriteFile(d + "/value", g.level != nullptr ? g.level : "0");
  }
  mkdir("/tmp/flash", 0755);
  log_ = "/tmp/ptz.log";
  devsim_ = Spawn({DEVSIM_BIN, "--socket", kSock, "--flash", "/tmp/flash", "--gpio",
                   "/sys/class/gpio", "--spi", "2=tmc5041"},
                  "/tmp/devsim.log");
  ASSERT_GT(devsim_, 0);
  std::string answer;
  // devsim must answer its ping before any model command is sent.
  ASSERT_TRUE(
      WaitUntil([&] { return Devsim_Control(kSock, "ping", &answer) == 0; }, kDevsimBoundMs));
  ASSERT_EQ(Model("speedup " + std::to_string(static_cast<int>(kSpeedup))), "ok");
  ASSERT_EQ(SysInfo_Attach(), 1);
  si_ = SysInfo();
  void *lm = nullptr;
  // The segment is created before it is mapped. The fields below give 24 speed steps, preset index
  // 7, every flip at 2 and standby mode 3.
  ASSERT_EQ(IPC_Share_Memory_Create(SHMKEY_LAST_MEMORY, sizeof(LastMemRecord)), 1);
  ASSERT_EQ(IPC_Share_Memory_Addr_Get(SHMKEY_LAST_MEMORY, &lm), 1);
  lm_ = static_cast<LastMemRecord *>(lm);
  lm_->pt_speed_steps = 24;
  lm_->pt_preset_speed = 7;
  lm_->pict_mirror = lm_->pict_flip = lm_->pan_flip = lm_->tilt_flip = 2;  // no flip
  lm_->pt_standby_mode = 3;
  ASSERT_EQ(OrvaneMsgCreate(MSGKEY_PT), 1);
  ErrCodeFile_init();
}

void PtzPeer::TearDown() {
  KillWait(&ptz_);
  KillWait(&devsim_);
}

std::string PtzPeer::Model(const std::string &command) {
  std::string answer;
  if (Devsim_Control(kSock, "spi 2 " + command, &answer) != 0) return "err socket";
  return answer;
}

// Fields the reply does not match stay zero from s{}. moving and flag are read through ints
// because sscanf cannot write a bool.
AxisState PtzPeer::Axis(const char *name) {
  AxisState s{};
  std::string a = Model(std::string("axis ") + name);
  int moving = 0;
  int flag = 0;
  sscanf(a.c_str(), "ok pos=%d phys=%d xtarget=%d vmax=%u moving=%d flag=%d", &s.pos, &s.phys,
         &s.xtarget, &s.vmax, &moving, &flag);
  s.moving = moving != 0;
  s.flag = flag != 0;
  return s;
}

void PtzPeer::StartPtz() {
  si_->board_io_ready = 1;
  ptz_ = Spawn({PTZ_BIN}, log_);
  ASSERT_GT(ptz_, 0);
}

// Returns -1 when the process does not end within kExitBoundMs, leaving ptz_ set so TearDown still
// kills it. A death by signal reports 128 plus the signal number.
int PtzPeer::StopPtz() {
  kill(ptz_, SIGINT);
  int status = 0;
  bool ended = WaitUntil([&] { return waitpid(ptz_, &status, WNOHANG) == ptz_; }, kExitBoundMs);
  if (!ended) return -1;
  ptz_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtzPeer::WaitReady() {
  return WaitUntil(
      [&] { return (__atomic_load_n(&si_->pt_bits, __ATOMIC_ACQUIRE) & SYSINFO_PT_READY) != 0; },
      kReadyBoundMs);
}

// system_ready is stored last with release order, so a reader that loads it with acquire also sees
// the other two fields.
void PtzPeer::Serve() {
  si_->outside_ready = 1;
  si_->power = 1;
  __atomic_store_n(&si_->system_ready, 1, __ATOMIC_RELEASE);
}

// The tag travels in unused10. Parameters beyond the size of rec.param are dropped.
void PtzPeer::Send(uint16_t code, const std::vector<uint8_t> &params, uint16_t tag, uint8_t source,
                   uint8_t kind) {
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = source;
  rec.kind = kind;
  rec.func_id = code;
  rec.unused10 = tag;
  for (size_t i = 0; i < params.size() && i < sizeof rec.param; ++i) rec.param[i] = params[i];
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_CMD, &rec, MSGSIZE_PT_CMD), 1);
}

// Takes one acknowledgement off the queue. A message with another tag or reply is still consumed
// and copied to out, and the call returns false.
bool PtzPeer::WaitAck(uint16_t tag, uint32_t ms, FuncAckMsg *out) {
  FuncAckMsg ack;
  if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK, ms) != 1) return false;
  if (out != nullptr) *out = ack;
  return PtTagOf(ack) == tag && ack.reply == REPLY_COMPLETION && ack.inq_id == PT_ACK_ID;
}

bool PtzPeer::AnyAck(uint32_t ms) {
  FuncAckMsg ack;
  return OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_ACK, &ack, MSGSIZE_PT_ACK, ms) == 1;
}

// Inquiries use tag 0x55, and their answer arrives on MSGTYPE_PT_INQ. At most 16 bytes are
// rendered.
std::string PtzPeer::Inquiry(uint16_t inq, const std::vector<uint8_t> &params) {
  Send(inq, params, 0x55, SRC_VISCA_IP, KIND_INQUIRY);
  FuncAckMsg a;
  if (OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_INQ, &a, MSGSIZE_PT_ACK, kMoveBoundMs) != 1) {
    return "no answer";
  }
  static const char k[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < a.reply_len && i < 16; ++i) {
    if (i) s += ' ';
    s += k[a.answer[i] >> 4];
    s += k[a.answer[i] & 15];
  }
  return s;
}

// Both model axes must be stopped and the moving bit in pt_bits clear in the same poll.
bool PtzPeer::WaitRest(uint32_t ms) {
  return WaitUntil(
      [&] {
        return !Axis("pan").moving && !Axis("tilt").moving &&
               (__atomic_load_n(&si_->pt_bits, __ATOMIC_ACQUIRE) & SYSINFO_PT_MOVING) == 0;
      },
      ms);
}

uint8_t PtzPeer::ErrorCount(int code) {
  uint8_t counts[ERRCODE_COUNT] = {};
  ErrCode_Read_File(1, counts);
  return counts[code];
}

std::string PtzPeer::Log() {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ptz_test
