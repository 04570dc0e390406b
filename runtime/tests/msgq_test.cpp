// System V queue operations over the fixed keys (each test process has its own IPC namespace).
#include "runtime/msgq.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/os.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class MsgQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
  }
  void TearDown() override {
    CaptureStdout();
    OrvaneMsgClear(MSGKEY_CONTROL);
    GetCapturedStdout();
  }
  // Puts a message straight on the queue, bypassing the size check of OrvaneMsgSnd.
  static void raw_send(long type, size_t size, uint8_t fill) {
    std::vector<uint8_t> buf(sizeof(long) + size, fill);
    memcpy(buf.data(), &type, sizeof type);
    ASSERT_EQ(msgsnd(OrvaneMsgId(MSGKEY_CONTROL), buf.data(), size, 0), 0);
  }
  static uint64_t queued() {
    msqid_ds info;
    msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_STAT, &info);
    return info.msg_qnum;
  }
};

TEST(MsgTableTest, TenKeysInTableOrder) {
  const uint32_t keys[] = {0x14785236, 0x12345678, 0x45678921, 0x56789012, 0x20200312,
                           0x20221110, 0x20221114, 0x20230103, 0x20231130, 0x20240710};
  ASSERT_EQ(Msg_table_size, 10);
  for (int i = 0; i < Msg_table_size; ++i) EXPECT_EQ(MsgTable[i].key, keys[i]) << i;
}

TEST(MsgTableTest, UnknownOrUnopenedKeysFailEveryOperation) {
  uint8_t buf[4] = {};
  CaptureStdout();
  EXPECT_EQ(OrvaneMsgCreate(0x11111111), 0);
  EXPECT_EQ(GetCapturedStdout(), "Orvane Msg creae fail:11111111\n");
  EXPECT_EQ(OrvaneMsgEnable(MSGKEY_AI), 0);  // does not exist yet
  EXPECT_EQ(OrvaneMsgId(MSGKEY_AI), -1);
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_AI, 1, buf, 4), 0);
  EXPECT_EQ(OrvaneMsgGet_NonBlocking(MSGKEY_AI, 1, buf, 4), 0);
  EXPECT_EQ(OrvaneMsgSnd(0x11111111, 1, buf, 4), 0);
  ASSERT_EQ(OrvaneMsgCreate(MSGKEY_AI), 1);
  EXPECT_EQ(OrvaneMsgEnable(MSGKEY_AI), 1);
  EXPECT_GE(OrvaneMsgId(MSGKEY_AI), 0);
}

TEST(MsgTrafficTest, EveryConversationUsesATableKeyAndFitsTheLimit) {
  std::set<uint32_t> keys;
  for (int i = 0; i < Msg_table_size; ++i) keys.insert(MsgTable[i].key);
  std::set<std::pair<uint32_t, long>> seen;
  for (const MsgTraffic &t : MSG_TRAFFIC) {
    SCOPED_TRACE(t.type);
    EXPECT_TRUE(keys.count(t.key)) << std::hex << t.key;
    EXPECT_GT(t.size, 0u);
    EXPECT_LE(t.size, ORVANE_MSG_MAX_SIZE);
    EXPECT_TRUE(seen.insert({t.key, t.type}).second) << "duplicate type on " << std::hex << t.key;
  }
  EXPECT_FALSE(keys.count(0) || seen.count({MSGKEY_UNUSED, 1}));
}

TEST_F(MsgQueueTest, TypeIsANativeLongAndThePayloadFollowsIt) {
  const uint8_t payload[MSGSIZE_FUNC_CMD] = {0xA5, 1, 2, 3};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, payload, sizeof payload), 1);
  uint8_t raw[sizeof(long) + MSGSIZE_FUNC_CMD];
  ASSERT_EQ(msgrcv(OrvaneMsgId(MSGKEY_CONTROL), raw, MSGSIZE_FUNC_CMD, 0, IPC_NOWAIT),
            static_cast<ssize_t>(MSGSIZE_FUNC_CMD));
  long type;
  memcpy(&type, raw, sizeof type);
  EXPECT_EQ(type, MSGTYPE_CTRL_CMD);
  EXPECT_EQ(memcmp(raw + sizeof(long), payload, sizeof payload), 0);
}

TEST_F(MsgQueueTest, SendRefusesBadTypesAndOversizePayloads) {
  static uint8_t big[ORVANE_MSG_MAX_SIZE + 1];
  CaptureStdout();
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 1, big, ORVANE_MSG_MAX_SIZE + 1), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "Error:Msg Debug input Msssage size if grater than define(4173>4172)\n");
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 0, big, 4), 0);
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, -3, big, 4), 0);
  EXPECT_EQ(queued(), 0u);

  big[ORVANE_MSG_MAX_SIZE - 1] = 0x5A;
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 1, big, ORVANE_MSG_MAX_SIZE), 1);
  static uint8_t got[ORVANE_MSG_MAX_SIZE];
  ASSERT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, 1, got, ORVANE_MSG_MAX_SIZE), 1);
  EXPECT_EQ(got[ORVANE_MSG_MAX_SIZE - 1], 0x5A);
}

TEST_F(MsgQueueTest, ReceiveTakesTheOldestOfTheRequestedType) {
  uint32_t v;
  for (uint32_t i = 0; i < 3; ++i) {
    v = 100 + i;
    ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 2 + (i % 2), &v, 4), 1);  // types 2, 3, 2
  }
  ASSERT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, 2, &v, 4), 1);
  EXPECT_EQ(v, 100u);
  ASSERT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, 2, &v, 4), 1);
  EXPECT_EQ(v, 102u);
  ASSERT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, 0, &v, 4), 1);  // any type
  EXPECT_EQ(v, 101u);
  EXPECT_EQ(OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, 0, &v, 4), 0);
}

TEST_F(MsgQueueTest, MisSizedReceives) {
  uint8_t buf[MSGSIZE_FUNC_CMD] = {};
  // Longer than asked for: stays queued, the call fails.
  raw_send(MSGTYPE_CTRL_ACK_VISCA_IP, MSGSIZE_FUNC_CMD, 1);
  EXPECT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, buf, MSGSIZE_FUNC_ACK), 0);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, buf, MSGSIZE_FUNC_CMD), 1);
  EXPECT_EQ(buf[51], 1);
  // Shorter than asked for: consumed, the call fails.
  raw_send(MSGTYPE_CTRL_ACK_VISCA_IP, MSGSIZE_FUNC_ACK, 2);
  EXPECT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, buf, MSGSIZE_FUNC_CMD), 0);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(MsgQueueTest, ServingReceiveDropsMisSizedMessagesAndGoesOn) {
  raw_send(MSGTYPE_CTRL_CMD, 5000, 7);              // longer than any payload
  raw_send(MSGTYPE_CTRL_CMD, MSGSIZE_FUNC_ACK, 8);  // shorter
  raw_send(MSGTYPE_CTRL_CMD, MSGSIZE_FUNC_CMD, 9);  // right
  uint8_t buf[MSGSIZE_FUNC_CMD] = {};
  CaptureStdout();
  EXPECT_EQ(OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, buf, MSGSIZE_FUNC_CMD), 0);
  EXPECT_EQ(OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, buf, MSGSIZE_FUNC_CMD), 0);
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("5000 bytes, expected 52"), std::string::npos) << log;
  EXPECT_NE(log.find("48 bytes, expected 52"), std::string::npos) << log;
  EXPECT_EQ(OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, buf, MSGSIZE_FUNC_CMD), 1);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(MsgQueueTest, TimedReceiveWaitsForTheAnswerOrGivesUpAfterTheBound) {
  uint32_t v = 0;
  uint64_t start = OS_GetTimeusc();
  EXPECT_EQ(OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &v, 4, 150), 0);
  uint64_t waited_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(waited_ms, 150u);
  EXPECT_LT(waited_ms, 5000u);

  std::thread answerer([] {
    uint32_t answer = 0xBEEF;
    OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &answer, 4);
  });
  EXPECT_EQ(OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &v, 4, 30000), 1);
  EXPECT_EQ(v, 0xBEEFu);
  answerer.join();

  // Same size contract as the blocking receive: a longer message stays queued.
  raw_send(MSGTYPE_CTRL_ISP_REPLY, 8, 1);
  EXPECT_EQ(OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &v, 4, 50), 0);
  EXPECT_EQ(queued(), 1u);
  // The timer's signal does not linger: a later blocking receive still waits for its message.
  uint64_t got = 0;
  EXPECT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, &got, 8), 1);
}

TEST_F(MsgQueueTest, SendOnAFullQueueGivesUpAfterItsBound) {
  msqid_ds info;
  ASSERT_EQ(msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_STAT, &info), 0);
  const msglen_t normal_room = info.msg_qbytes;
  info.msg_qbytes = MSGSIZE_FUNC_CMD;  // room for one command record
  ASSERT_EQ(msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_SET, &info), 0);
  uint8_t rec[MSGSIZE_FUNC_CMD] = {1};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 1, rec, sizeof rec), 1);
  uint64_t start = OS_GetTimeusc();
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 1, rec, sizeof rec), 0);
  uint64_t waited_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(waited_ms, ORVANE_MSG_SEND_WAIT_MS);
  EXPECT_LT(waited_ms, ORVANE_MSG_SEND_WAIT_MS + 5000u);
  EXPECT_EQ(queued(), 1u);

  // A reader that frees the room lets a waiting sender through.
  std::thread reader([] {
    uint8_t buf[MSGSIZE_FUNC_CMD];
    OrvaneMsgGet(MSGKEY_CONTROL, 1, buf, sizeof buf);
  });
  EXPECT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 1, rec, sizeof rec), 1);
  reader.join();
  EXPECT_EQ(queued(), 1u);
  info.msg_qbytes = normal_room;
  ASSERT_EQ(msgctl(OrvaneMsgId(MSGKEY_CONTROL), IPC_SET, &info), 0);
}

TEST_F(MsgQueueTest, ClearDropsEveryMessageWithOneLineEach) {
  uint8_t small[3] = {};
  raw_send(1, 52, 0);
  raw_send(7, 6000, 0);  // longer than the receive buffer: truncated and dropped
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, 16, small, 3), 1);
  CaptureStdout();
  EXPECT_EQ(OrvaneMsgClear(MSGKEY_CONTROL), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "msg key:0x12345678, drop:1\n"
            "msg key:0x12345678, drop:2\n"
            "msg key:0x12345678, drop:3\n");
  EXPECT_EQ(queued(), 0u);
}

TEST_F(MsgQueueTest, RoundTripBetweenTwoProcesses) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens the queue the parent created, answers one request and exits.
    uint8_t req[MSGSIZE_FUNC_CMD];
    if (OrvaneMsgEnable(MSGKEY_CONTROL) != 1) _exit(1);
    if (OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, req, sizeof req) != 1) _exit(2);
    uint8_t ack[MSGSIZE_FUNC_ACK] = {};
    ack[7] = static_cast<uint8_t>(req[0] + 1);
    _exit(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, ack, sizeof ack) == 1 ? 0 : 3);
  }
  uint8_t req[MSGSIZE_FUNC_CMD] = {41};
  ASSERT_EQ(OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, req, sizeof req), 1);
  uint8_t ack[MSGSIZE_FUNC_ACK] = {};
  ASSERT_EQ(OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_ACK_VISCA_IP, ack, sizeof ack), 1);
  EXPECT_EQ(ack[7], 42);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every record the camera processes exchange goes from one process to another with its type
// first and every payload byte in place, whatever the width of the native long that leads it.
TEST_F(MsgQueueTest, EveryRecordOfTheTrafficCrossesBetweenTwoProcesses) {
  for (const MsgTraffic &t : MSG_TRAFFIC) ASSERT_EQ(OrvaneMsgCreate(t.key), 1) << std::hex << t.key;
  // A type of 0 ("any") is sent as a type of its own that no other row of the queue uses.
  auto type_of = [](int row) {
    return MSG_TRAFFIC[row].type != 0 ? MSG_TRAFFIC[row].type : 0x10000L + row;
  };
  auto fill = [](int row, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(row * 37 + i * 11 + 1);
    return bytes;
  };
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int row = 0; row < MSG_TRAFFIC_SIZE; ++row) {
      const MsgTraffic &t = MSG_TRAFFIC[row];
      const std::vector<uint8_t> bytes = fill(row, t.size);
      if (OrvaneMsgSnd(t.key, type_of(row), bytes.data(), t.size) != 1) _exit(10 + row);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  for (int row = 0; row < MSG_TRAFFIC_SIZE; ++row) {
    const MsgTraffic &t = MSG_TRAFFIC[row];
    SCOPED_TRACE(testing::Message() << "key " << std::hex << t.key << " type " << t.type);
    std::vector<uint8_t> got(t.size, 0);
    ASSERT_EQ(OrvaneMsgGet_Timed(t.key, type_of(row), got.data(), t.size, 10000), 1);
    EXPECT_EQ(got, fill(row, t.size));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The main thread blocks in a receive; a task keeps signalling the process (it has SIGINT
// blocked, so only the main thread can take it) until the receive returns.
std::atomic<bool> g_receive_returned{false};

void *signal_until_returned(void *) {
  for (int i = 0; i < 1000 && !g_receive_returned; ++i) {
    kill(getpid(), SIGINT);
    OS_msleep(10);
  }
  return nullptr;
}

TEST_F(MsgQueueTest, SigintInterruptsTheMainThreadsBlockingReceive) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(STDOUT_FILENO);  // the handler's lines are not wanted here
    InitEnv();
    if (OrvaneTaskCreate(TASK_POLLING, signal_until_returned) != 0) _exit(1);
    uint8_t buf[MSGSIZE_FUNC_CMD];
    int got = OrvaneMsgGet(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, buf, sizeof buf);
    g_receive_returned = true;
    OrvaneTaskJoin(TASK_POLLING);
    _exit(got == 0 && GetExitProecssFlg() == 1 ? 0 : 2);
  }
  // Bounded wait: a child stuck in its receive is ended and the test fails.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) OS_msleep(10);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the blocking receive was not interrupted";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
