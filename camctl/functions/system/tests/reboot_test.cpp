// The reboot command and its completion after the restart, with the marker directory under a
// test root, the platform actions replaced, and the real control queue (own IPC namespace).
#include "system/reboot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch.h"
#include "handler_contract.h"
#include "runtime/msgq.h"

namespace {

std::string g_marker_dir;        // <root>/customer/orvane/usr/
std::vector<std::string> g_log;  // platform actions in order
// What the flash held at the moment "reboot" ran: file name -> bytes.
std::vector<std::pair<std::string, std::string>> g_flash_at_reboot;

std::string ReadAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void fake_sync() {
  g_log.push_back("sync");
}
void fake_sleep(uint32_t ms) {
  g_log.push_back("sleep " + std::to_string(ms));
}
int fake_reboot() {
  g_log.push_back("reboot");
  g_flash_at_reboot.clear();
  for (const char *name : {REBOOT_MSG_FILE, REBOOT_ETH_FILE}) {
    if (Exists(g_marker_dir + name))
      g_flash_at_reboot.push_back({name, ReadAll(g_marker_dir + name)});
  }
  return 0;
}
// The restart ends the process here; the test takes the flash as it was and "boots again".
void fake_wait(uint32_t budget_ms) {
  g_log.push_back("wait " + std::to_string(budget_ms));
}

class RebootTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/reboot_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    g_marker_dir = root_ + "/customer/orvane/usr/";
    ASSERT_EQ(system(("mkdir -p " + g_marker_dir).c_str()), 0);
    Reboot_SetRootForTest(root_.c_str());
    RebootActions a{fake_sync, fake_sleep, fake_reboot, fake_wait};
    Reboot_SetActions(&a);
    g_log.clear();
    g_flash_at_reboot.clear();
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
  }
  void TearDown() override {
    Reboot_SetActions(nullptr);
    Reboot_SetRootForTest(nullptr);
    ASSERT_EQ(system(("rm -rf " + root_).c_str()), 0);
  }

  static CmdSlot RebootSlot(uint8_t source, uint8_t socket) {
    CmdSlot s;
    memset(&s, 0, sizeof s);
    s.busy = 1;
    s.running = 1;
    s.socket = socket;
    s.from_dispatcher = 1;
    s.mode = 1;
    s.cmd.source = source;
    s.cmd.kind = KIND_COMMAND;
    s.cmd.ack_state = 1;
    s.cmd.func_id = 333;
    if (source == SRC_VISCA_IP) {
      s.cmd.seq = 0x0A0B0C0D;
      for (int i = 0; i < 16; ++i) s.cmd.client[i] = static_cast<uint8_t>(0xC0 + i);
    }
    return s;
  }

  // Runs the handler as its socket task would, then puts the flash back as it was when
  // "reboot" ran (the handler's own clean-up after its wait belongs to a failed restart).
  void RebootAndRestart(CmdSlot slot) {
    FUNCT_Sys_Reboot(&slot);
    for (const auto &[name, bytes] : g_flash_at_reboot) WriteAll(g_marker_dir + name, bytes);
  }

  bool NextReply(long type, FuncAckMsg *ack) {
    return OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, type, ack, sizeof *ack) == 1;
  }
  bool QueueEmpty() {
    uint8_t buf[64];
    return OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, 0, buf, 48) != 1;
  }
  bool MarkersGone() {
    return !Exists(g_marker_dir + REBOOT_MSG_FILE) && !Exists(g_marker_dir + REBOOT_ETH_FILE);
  }

  std::string root_;
};

TEST_F(RebootTest, ViscaOverIpRebootIsCompletedAfterTheRestart) {
  const CmdSlot request = RebootSlot(SRC_VISCA_IP, 1);  // the client's socket 2
  RebootAndRestart(request);

  // The markers as the restart found them: the marker byte and the whole slot.
  ASSERT_EQ(g_flash_at_reboot.size(), 2u);
  EXPECT_EQ(g_flash_at_reboot[0].second, std::string(1, '\x31'));
  ASSERT_EQ(g_flash_at_reboot[1].second.size(), sizeof(CmdSlot));
  EXPECT_EQ(memcmp(g_flash_at_reboot[1].second.data(), &request, sizeof request), 0);
  const std::vector<std::string> order = {"sync", "sleep 1000", "reboot", "wait 60000"};
  EXPECT_EQ(g_log, order);
  EXPECT_TRUE(QueueEmpty()) << "no completion before the restart";

  EXPECT_EQ(RebootCompletion_Deliver(), RebootCompletionResult::kSent);
  FuncAckMsg ack;
  ASSERT_TRUE(NextReply(MSGTYPE_CTRL_ACK_VISCA_IP, &ack));
  EXPECT_EQ(ack.source, SRC_VISCA_IP);
  EXPECT_EQ(ack.kind, 1);
  EXPECT_EQ(ack.socket, 1);
  EXPECT_EQ(ack.reply, REPLY_COMPLETION);
  EXPECT_EQ(ack.seq, 0x0A0B0C0Du);
  EXPECT_EQ(memcmp(ack.client, request.cmd.client, 16), 0);
  EXPECT_TRUE(QueueEmpty()) << "exactly one completion";
  EXPECT_TRUE(MarkersGone());

  EXPECT_EQ(RebootCompletion_Deliver(), RebootCompletionResult::kNone);
  EXPECT_TRUE(QueueEmpty());
}

TEST_F(RebootTest, SerialRebootIsCompletedWithItsSocket) {
  RebootAndRestart(RebootSlot(SRC_SERIAL_VISCA, 0));
  ASSERT_EQ(g_flash_at_reboot.size(), 1u) << "only VISCA over IP saves its slot";
  EXPECT_EQ(g_flash_at_reboot[0].second, std::string(1, '\x20'));
  EXPECT_EQ(g_log.front(), "sleep 1000");

  EXPECT_EQ(RebootCompletion_Deliver(), RebootCompletionResult::kSent);
  FuncAckMsg ack;
  ASSERT_TRUE(NextReply(MSGTYPE_CTRL_ACK_SERIAL, &ack));
  EXPECT_EQ(ack.source, SRC_SERIAL_VISCA);
  EXPECT_EQ(ack.socket, 0);
  EXPECT_EQ(ack.reply, REPLY_COMPLETION);
  EXPECT_TRUE(MarkersGone());
}

TEST_F(RebootTest, UnansweredSourcesGetNoCompletion) {
  for (uint8_t source : {SRC_NETWORK, SRC_IR, SRC_UVC, SRC_SYSTEM, SRC_INTERNAL}) {
    SCOPED_TRACE(static_cast<int>(source));
    RebootAndRestart(RebootSlot(source, 1));
    ASSERT_EQ(g_flash_at_reboot.size(), 1u);
    EXPECT_NE(RebootCompletion_Deliver(), RebootCompletionResult::kSent);
    EXPECT_TRUE(QueueEmpty());
    EXPECT_TRUE(MarkersGone());
  }
}

// Saved requests that must not be answered: the client would get a completion for a request
// it never made (or at an address read from garbage).
TEST_F(RebootTest, DamagedMarkersAreNotAnswered) {
  const CmdSlot good = RebootSlot(SRC_VISCA_IP, 0);
  std::string slot_bytes(reinterpret_cast<const char *>(&good), sizeof good);
  std::string wrong_source = slot_bytes;
  wrong_source[12] = static_cast<char>(SRC_NETWORK);
  std::string wrong_socket = slot_bytes;
  wrong_socket[4] = 1;
  struct Case {
    const char *name;
    std::string marker;
    bool with_slot;
    std::string slot;
  } cases[] = {
      {"short slot", "\x30", true, slot_bytes.substr(0, 63)},
      {"long slot", "\x30", true, slot_bytes + "x"},
      {"empty slot", "\x30", true, ""},
      {"slot from another source", "\x30", true, wrong_source},
      {"slot of another socket", "\x30", true, wrong_socket},
      {"no slot", "\x30", false, ""},
      {"socket index 2", "\x32", true, slot_bytes},
      {"socket index 15, serial", "\x2F", false, ""},
      {"empty marker", "", true, slot_bytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(g_marker_dir + REBOOT_MSG_FILE, c.marker);
    if (c.with_slot) WriteAll(g_marker_dir + REBOOT_ETH_FILE, c.slot);
    EXPECT_EQ(RebootCompletion_Deliver(), RebootCompletionResult::kRejected);
    EXPECT_TRUE(QueueEmpty());
    EXPECT_TRUE(MarkersGone());
  }
}

TEST_F(RebootTest, MarkerLinksAreNeitherFollowedNorWrittenThrough) {
  const std::string victim = root_ + "/victim";
  WriteAll(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), (g_marker_dir + REBOOT_MSG_FILE).c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (g_marker_dir + REBOOT_ETH_FILE).c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (g_marker_dir + REBOOT_ETH_FILE + ".tmp").c_str()), 0);

  RebootAndRestart(RebootSlot(SRC_VISCA_IP, 1));
  EXPECT_EQ(ReadAll(victim), "keep");
  struct stat st;
  ASSERT_EQ(lstat((g_marker_dir + REBOOT_ETH_FILE).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";

  // A link left in place of the marker after the restart is removed, not read through.
  unlink((g_marker_dir + REBOOT_MSG_FILE).c_str());
  ASSERT_EQ(symlink(victim.c_str(), (g_marker_dir + REBOOT_MSG_FILE).c_str()), 0);
  EXPECT_EQ(RebootCompletion_Deliver(), RebootCompletionResult::kRejected);
  EXPECT_TRUE(QueueEmpty());
  EXPECT_TRUE(MarkersGone());
  EXPECT_EQ(ReadAll(victim), "keep");
}

int failing_reboot() {
  fake_reboot();
  return 1;
}

// The handler runs in a real command socket, so the completion code it leaves is the one its
// socket task would send.
TEST_F(RebootTest, RebootThatNeverHappensIsNotExecutableAndLeavesNoMarkers) {
  struct Case {
    const char *name;
    int (*reboot)();
    std::vector<std::string> order;
  } cases[] = {
      {"no restart within the budget", fake_reboot, {"sync", "sleep 1000", "reboot", "wait 60000"}},
      {"reboot program fails: no wait", failing_reboot, {"sync", "sleep 1000", "reboot"}},
  };
  Dispatch_InitSockets();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    RebootActions a{fake_sync, fake_sleep, c.reboot, fake_wait};
    Reboot_SetActions(&a);
    CmdSlot *slot = &TableIPMSg[0];
    *slot = RebootSlot(SRC_VISCA_IP, 0);
    HandlerResetCompletion(slot);
    FUNCT_Sys_Reboot(slot);
    EXPECT_EQ(g_log, c.order);
    EXPECT_EQ(g_flash_at_reboot.size(), 2u);
    EXPECT_TRUE(MarkersGone()) << "no stale completion after some later restart";
    EXPECT_EQ(HandlerCompletion(slot), REPLY_NOT_EXECUTABLE);
  }
}

TEST_F(RebootTest, MissingMarkerDirectoryIsReported) {
  ASSERT_EQ(system(("rm -rf " + g_marker_dir).c_str()), 0);
  testing::internal::CaptureStdout();
  CmdSlot slot = RebootSlot(SRC_VISCA_IP, 0);
  FUNCT_Sys_Reboot(&slot);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to write the reboot temp data to nand flash"), std::string::npos);
  EXPECT_NE(out.find("Error creating reboot.msg"), std::string::npos);
  EXPECT_EQ(g_log[2], "reboot") << "the reboot still happens";
}

TEST_F(RebootTest, AcceptsEveryRequest) {
  CmdSlot slot = RebootSlot(SRC_NETWORK, 0);
  slot.cmd.ack_state = 255;
  slot.cmd.param[0] = 0xFF;
  // Not attached to a ready system: the handler acts at once, so look only at the state.
  FUNCT_Sys_Reboot(&slot);
  EXPECT_EQ(slot.cmd.ack_state, 1);
}

}  // namespace
