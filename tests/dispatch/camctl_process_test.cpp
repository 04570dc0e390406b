// The real camctl binary without any peer: it starts, logs the whole start-up sequence,
// becomes ready, answers commands on the control queue and leaves cleanly on SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "private_dirs.h"
#include "runtime/cmd_record.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "runtime/system_info.h"

extern char **environ;

namespace {

constexpr uint32_t kReadyBoundMs = 30000;  // start-up without peers takes well under a second
constexpr uint32_t kExitBoundMs = 10000;
constexpr uint32_t kReplyBoundMs = 10000;

// The camera's writable places that exist on a PC (/var/www, /tmp with the error-code log) on
// private tmpfs mounts, so that nothing camctl writes reaches the host. The test's mount
// namespace is already private; the flash volumes do not exist here, so camctl runs on defaults.
void private_camera_dirs() {
  char err[256];
  ASSERT_EQ(CamTest_MountPrivateTmpfs("/var", "mode=0755,size=4m", err, sizeof err), 0) << err;
  ASSERT_EQ(mkdir("/var/www", 0755), 0);
  ASSERT_EQ(CamTest_MountPrivateTmpfs("/tmp", "mode=1777,size=16m", err, sizeof err), 0) << err;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_until(const std::function<bool()> &done, uint32_t ms) {
  const uint64_t start = OS_GetTimeusc();
  while (!done()) {
    if (OS_GetTimeusc() - start > ms * 1000ull) return false;
    OS_msleep(5);
  }
  return true;
}

class CamctlProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    private_camera_dirs();
    ASSERT_FALSE(HasFatalFailure());
    char dir[] = "/tmp/camctl_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/camctl.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char *argv[] = {const_cast<char *>(CAMCTL_BINARY), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, CAMCTL_BINARY, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Whoever comes first creates the system segment; camctl clears it at start-up.
    ASSERT_EQ(SysInfo_Attach(), 1);
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }

  bool ready() {
    return wait_until(
        [] {
          // The test stands in for the pan/tilt process: it reports ready (camctl clears the
          // record while it starts, so the bit is set again on every poll).
          __atomic_fetch_or(&SysInfo()->pt_bits, SYSINFO_PT_READY, __ATOMIC_ACQ_REL);
          return __atomic_load_n(&SysInfo()->system_ready, __ATOMIC_ACQUIRE) == 1 &&
                 __atomic_load_n(&SysInfo()->power, __ATOMIC_ACQUIRE) == 1;
        },
        kReadyBoundMs);
  }

  // SIGINT, then the exit status within the bound (-1 when it did not end).
  int interrupt() {
    kill(pid_, SIGINT);
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kExitBoundMs);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string log_;
};

TEST_F(CamctlProcess, StartsServesAndLeaves) {
  ASSERT_TRUE(ready()) << read_file(log_);
  SystemInfoRecord *sys = SysInfo();
  EXPECT_EQ(sys->operating, 1);
  EXPECT_EQ(std::string(sys->product_code), "ZRQ552");
  EXPECT_EQ(std::string(sys->cm_version, 3), "KTB");
  EXPECT_EQ(std::string(sys->ir_version, 3), "KTW");
  struct stat st;
  EXPECT_EQ(stat("/var/www/powerModeInq", &st), 0);

  // A command the camera always refuses answers not executable; a cancel of an
  // empty socket finds no command.
  FuncCmdMsg rec;
  memset(&rec, 0, sizeof rec);
  rec.source = SRC_VISCA_IP;
  rec.kind = KIND_COMMAND;
  rec.func_id = 147;  // CAM_Image_Load: always refused
  rec.seq = 5;
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &rec, MSGSIZE_FUNC_CMD), 1);
  FuncAckMsg ack;
  ASSERT_EQ(OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, &ack, MSGSIZE_FUNC_ACK,
                               kReplyBoundMs),
            1);
  EXPECT_EQ(ack.reply, REPLY_NOT_EXECUTABLE);
  EXPECT_EQ(ack.seq, 5u);
  rec.func_id = FUNC_CANCEL;
  rec.param[0] = 1;
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &rec, MSGSIZE_FUNC_CMD), 1);
  ASSERT_EQ(OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, &ack, MSGSIZE_FUNC_ACK,
                               kReplyBoundMs),
            1);
  EXPECT_EQ(ack.reply, REPLY_NO_SOCKET);

  // Something left on the control queue is drained at shutdown.
  uint8_t junk[MSGSIZE_FUNC_ACK] = {};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 200, junk, sizeof junk), 1);
  EXPECT_EQ(interrupt(), 0) << read_file(log_);
  msqid_ds info;
  ASSERT_EQ(msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_STAT, &info), 0);
  EXPECT_EQ(info.msg_qnum, 0u);

  const std::string log = read_file(log_);
  EXPECT_NE(log.find("Get a signal=2"), std::string::npos);
  EXPECT_NE(log.find("\033[1;33mFunction_table system 1\n"), std::string::npos);
  // The 26 steps, in order.
  size_t at = 0;
  for (int step = 1; step <= 26; ++step) {
    const std::string line = "start-up step " + std::to_string(step) + ": ";
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "step " << step << " missing or out of order\n" << log;
    at = found;
  }
}

}  // namespace
