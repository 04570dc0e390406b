// Force I-frame requests on the stream queues and the shared bound on their answers.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <vector>

#include "net/stream_ctl.h"

namespace {

struct Msg {
  long type;
  uint8_t body[188];
};

void Answer(int queue, uint16_t code) {
  Msg m{};
  m.type = Stream_IFrameAnswerType(code);
  ASSERT_EQ(msgsnd(g_stream_queue_ids[queue], &m, sizeof m.body, IPC_NOWAIT), 0);
}

// The request waiting on a queue: its size and the code and value words, or size -1.
struct Request {
  ssize_t size;
  uint16_t code;
  uint32_t value;
};
Request TakeRequest(int queue) {
  Msg m{};
  ssize_t n = msgrcv(g_stream_queue_ids[queue], &m, sizeof m.body, 1, IPC_NOWAIT);
  Request r{n, 0, 0};
  if (n > 0) {
    r.code = static_cast<uint16_t>(m.body[20] | m.body[21] << 8);
    memcpy(&r.value, m.body + 28, 4);
    for (int i = 0; i < 188; ++i) {
      if (i != 20 && i != 21 && i != 28) {
        EXPECT_EQ(m.body[i], 0) << "byte " << i;
      }
    }
  }
  return r;
}

class StreamIFrameTest : public testing::Test {
 protected:
  void SetUp() override { stream_ipc_create(); }
  void TearDown() override {
    for (int id : g_stream_queue_ids) msgctl(id, IPC_RMID, nullptr);
  }
};

TEST_F(StreamIFrameTest, EveryAddressedStreamAskedInOrder) {
  EXPECT_EQ(Stream_IFrameAnswerType(0x1104), 0x110403);
  const uint16_t codes[3] = {0x1100, 0x1101, 0x1104};
  for (int q = 0; q < 3; ++q) Answer(q, codes[q]);
  ASSERT_EQ(Stream_ForceIFrame(7, 10), 0);
  for (int q = 0; q < 3; ++q) {
    Request r = TakeRequest(q);
    EXPECT_EQ(r.size, 188) << q;
    EXPECT_EQ(r.code, codes[q]) << q;
    EXPECT_EQ(r.value, 4u) << q;
  }
  // Mask 2: only the second stream.
  Answer(1, 0x1101);
  ASSERT_EQ(Stream_ForceIFrame(2, 10), 0);
  EXPECT_LT(TakeRequest(0).size, 0);
  EXPECT_EQ(TakeRequest(1).code, 0x1101);
  EXPECT_LT(TakeRequest(2).size, 0);
}

TEST_F(StreamIFrameTest, SpentBudgetStillSendsTheRestWithoutWaiting) {
  Answer(0, 0x1100);
  Answer(2, 0x1104);  // the third answers, but nobody waits for it any more
  EXPECT_NE(Stream_ForceIFrame(7, 20), 0);
  EXPECT_EQ(TakeRequest(0).code, 0x1100);
  EXPECT_EQ(TakeRequest(1).code, 0x1101);
  EXPECT_EQ(TakeRequest(2).code, 0x1104);
  Msg m{};
  EXPECT_GE(msgrcv(g_stream_queue_ids[2], &m, sizeof m.body, 0x110403, IPC_NOWAIT), 0);
}

}  // namespace
