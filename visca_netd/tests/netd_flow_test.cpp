// The bound on requests outstanding towards camctl, over an injected clock.
#include "netd_flow.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// A 16-byte IPv4 socket address: family, port, address.
struct Client {
  uint8_t bytes[16];
};
Client MakeClient(uint8_t host, uint16_t port) {
  Client c{};
  c.bytes[0] = 2;
  c.bytes[2] = static_cast<uint8_t>(port >> 8);
  c.bytes[3] = static_cast<uint8_t>(port);
  c.bytes[4] = 198;
  c.bytes[5] = 18;
  c.bytes[6] = 1;
  c.bytes[7] = host;
  c.bytes[12] = 0x5A;  // padding differs between senders: not part of the identity
  return c;
}
struct Seq {
  uint8_t bytes[4];
};
Seq MakeSeq(uint32_t n) {
  return Seq{{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}};
}

TEST(NetdFlow, TotalLimitIsAShareOfTheQueueBytes) {
  struct {
    uint32_t queue_bytes;
    int limit;
  } cases[] = {{16384, 64}, {4096, 39}, {104, 1}, {10, 1}, {1 << 20, NETD_FLOW_CAPACITY}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.queue_bytes);
    EXPECT_EQ(NetdFlow_TotalLimit(c.queue_bytes, 52), c.limit);
  }
}

TEST(NetdFlow, EachClientAndAllTogetherAreBounded) {
  NetdFlowTable t;
  NetdFlow_Init(&t, 12);
  const Client a = MakeClient(20, 5000), b = MakeClient(21, 5000), a2 = MakeClient(20, 5001);
  uint32_t n = 0;
  for (int i = 0; i < NETD_FLOW_PER_CLIENT; ++i) {
    EXPECT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(++n).bytes, 100));
  }
  EXPECT_FALSE(NetdFlow_Admit(&t, a.bytes, MakeSeq(++n).bytes, 100)) << "client a is full";
  // Another port of the same host is another client; the table's limit then stops everyone.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(NetdFlow_Admit(&t, a2.bytes, MakeSeq(++n).bytes, 100));
  EXPECT_FALSE(NetdFlow_Admit(&t, b.bytes, MakeSeq(++n).bytes, 100)) << "table is full";
  EXPECT_EQ(NetdFlow_Outstanding(&t), 12);

  // The first answer of a request frees its place for any client; an answer for a request
  // never admitted (other client, other number) frees nothing.
  EXPECT_FALSE(NetdFlow_Release(&t, b.bytes, MakeSeq(1).bytes));
  EXPECT_FALSE(NetdFlow_Release(&t, a.bytes, MakeSeq(999).bytes));
  EXPECT_TRUE(NetdFlow_Release(&t, a.bytes, MakeSeq(1).bytes));
  EXPECT_FALSE(NetdFlow_Release(&t, a.bytes, MakeSeq(1).bytes)) << "the completion after the ack";
  EXPECT_TRUE(NetdFlow_Admit(&t, b.bytes, MakeSeq(++n).bytes, 100));
}

TEST(NetdFlow, UnansweredRequestsExpireAfterTheirTime) {
  NetdFlowTable t;
  NetdFlow_Init(&t, 64);
  const Client a = MakeClient(30, 7000);
  for (uint32_t i = 0; i < NETD_FLOW_PER_CLIENT; ++i) {
    ASSERT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(i).bytes, 1000 + i));
  }
  EXPECT_FALSE(NetdFlow_Admit(&t, a.bytes, MakeSeq(50).bytes, 1000 + NETD_FLOW_ENTRY_MS - 1));
  // The oldest entry reaches its time: exactly one place comes free.
  EXPECT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(51).bytes, 1000 + NETD_FLOW_ENTRY_MS));
  EXPECT_FALSE(NetdFlow_Admit(&t, a.bytes, MakeSeq(52).bytes, 1000 + NETD_FLOW_ENTRY_MS));
  EXPECT_EQ(NetdFlow_Outstanding(&t), NETD_FLOW_PER_CLIENT);
}

TEST(NetdFlow, ReusedSequenceNumberIsAnsweredOldestFirst) {
  NetdFlowTable t;
  NetdFlow_Init(&t, 64);
  const Client a = MakeClient(40, 7000);
  ASSERT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(7).bytes, 10));
  ASSERT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(7).bytes, 900));
  ASSERT_TRUE(NetdFlow_Release(&t, a.bytes, MakeSeq(7).bytes));
  // The later one is left and lives until its own time.
  EXPECT_TRUE(NetdFlow_Admit(&t, a.bytes, MakeSeq(8).bytes, 10 + NETD_FLOW_ENTRY_MS));
  EXPECT_EQ(NetdFlow_Outstanding(&t), 2);
}

}  // namespace
