// Event-flag groups, semaphores, mailboxes and clocks of the OS layer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <thread>
#include <vector>

#include "runtime/os.h"

namespace {

constexpr uint32_t kBoundMs = 5000;  // how long a test waits for something that must happen

class FlagGroupTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSFlagCreate(&grp_), 1); }
  void TearDown() override { OSFlagDestroy(&grp_); }
  uint32_t word() {
    pthread_mutex_lock(&grp_.mutex);
    uint32_t w = grp_.flags;
    pthread_mutex_unlock(&grp_.mutex);
    return w;
  }
  OSFlagGroup grp_;
};

TEST_F(FlagGroupTest, CreateStartsWithEmptyWord) {
  EXPECT_EQ(word(), 0u);
}

struct PendCase {
  const char *name;
  uint32_t preset;
  uint32_t mask;
  int mode;
  int result;
  uint32_t after;
};

// Pends whose outcome is decided by bits already set; timeouts are short since no post follows.
TEST_F(FlagGroupTest, PendOnBitsAlreadySet) {
  const PendCase cases[] = {
      {"all, all set: clears only the mask", 0x13, 0x03, OS_FLAG_WAIT_ALL, 1, 0x10},
      {"any, both set: clears both", 0x03, 0x03, OS_FLAG_WAIT_ANY, 1, 0x00},
      {"any, one set: clears the whole mask", 0x01, 0x03, OS_FLAG_WAIT_ANY, 1, 0x00},
      {"all, one set: times out unchanged", 0x01, 0x03, OS_FLAG_WAIT_ALL, 0, 0x01},
      {"any, none set: times out unchanged", 0x04, 0x03, OS_FLAG_WAIT_ANY, 0, 0x04},
      {"mode other than 1 means any", 0x02, 0x03, 7, 1, 0x00},
  };
  for (const PendCase &c : cases) {
    SCOPED_TRACE(c.name);
    OSFlagClear(&grp_, 0xFFFFFFFF);
    OSFlagPost(&grp_, c.preset, 0);
    EXPECT_EQ(OSFlagPend(&grp_, c.mask, c.mode, 30), c.result);
    EXPECT_EQ(word(), c.after);
  }
}

TEST_F(FlagGroupTest, AllModeKeepsWaitingUntilLastBit) {
  OSFlagPost(&grp_, 0x1, 0);
  int result = -1;
  std::thread waiter([&] { result = OSFlagPend(&grp_, 0x3, OS_FLAG_WAIT_ALL, kBoundMs); });
  // The first bit alone must not release the waiter; post the second from here.
  OS_msleep(20);
  EXPECT_EQ(result, -1);
  OSFlagPost(&grp_, 0x2, 0);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(word(), 0u);
}

TEST_F(FlagGroupTest, TimeoutReturnsZeroAfterAboutTheDelayAndLeavesWord) {
  OSFlagPost(&grp_, 0x100, 0);
  uint64_t start = OS_GetTimeusc();
  EXPECT_EQ(OSFlagPend(&grp_, 0x1, OS_FLAG_WAIT_ANY, 1000), 0);
  uint64_t elapsed_ms = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(elapsed_ms, 1000u);
  EXPECT_LT(elapsed_ms, 1000u + kBoundMs);
  EXPECT_EQ(word(), 0x100u);
}

TEST_F(FlagGroupTest, PostWakesEveryWaiterAndEachTakesItsOwnBit) {
  std::vector<std::thread> waiters;
  int results[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back(
        [&, i] { results[i] = OSFlagPend(&grp_, 1u << i, OS_FLAG_WAIT_ANY, kBoundMs); });
  }
  OSFlagPost(&grp_, 0x7, 0);
  for (auto &t : waiters) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
  EXPECT_EQ(word(), 0u);
}

TEST_F(FlagGroupTest, PostWithCallerHoldingTheLock) {
  pthread_mutex_lock(&grp_.mutex);
  EXPECT_EQ(OSFlagPost(&grp_, 0x8, 1), 1);
  pthread_mutex_unlock(&grp_.mutex);
  EXPECT_EQ(OSFlagPend(&grp_, 0x8, OS_FLAG_WAIT_ALL, 100), 1);
}

TEST_F(FlagGroupTest, CheckNeedsEveryBitAndClearsNothing) {
  OSFlagPost(&grp_, 0x5, 0);
  EXPECT_EQ(OSFlagCheck(&grp_, 0x7), 0);
  EXPECT_EQ(OSFlagCheck(&grp_, 0x5), 1);
  EXPECT_EQ(word(), 0x5u);
  EXPECT_EQ(OSFlagClear(&grp_, 0x4), 1);
  EXPECT_EQ(word(), 0x1u);
}

// ---- Semaphores ---------------------------------------------------------------------------------

TEST(OsSemTest, TimedWaitEndsEarlyWhenPostedAndOtherwiseAfterTheDelay) {
  OSSem sem;
  ASSERT_EQ(OSSemCreate(&sem, 0), 1);
  uint64_t start = OS_GetTimeusc();
  EXPECT_EQ(OSSemTimeoutWait(&sem, 200), 0);
  uint64_t waited = (OS_GetTimeusc() - start) / 1000;
  EXPECT_GE(waited, 200u);

  std::thread poster([&] { OSSemPost(&sem); });
  start = OS_GetTimeusc();
  EXPECT_EQ(OSSemTimeoutWait(&sem, 60000), 0);
  EXPECT_LT((OS_GetTimeusc() - start) / 1000, 30000u);
  poster.join();

  // The post was taken: the count is back to 0.
  EXPECT_EQ(sem_trywait(&sem), -1);
  OSSemDestroy(&sem);
}

// ---- Mailboxes ----------------------------------------------------------------------------------

class MsgBoxTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSMsgCreate(&box_), 1); }
  void TearDown() override { EXPECT_EQ(OSMsgDestroy(&box_), 1); }
  std::vector<std::pair<uint32_t, uint32_t>> contents() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (OSMsgNode *n = box_.head; n != nullptr; n = n->next) out.emplace_back(n->key, n->size);
    return out;
  }
  OSMsgBox box_;
};

TEST_F(MsgBoxTest, WaitMatchesKeyAndSizeAndKeepsOthersInOrder) {
  uint8_t twelve[12] = {1};
  uint64_t k6 = 0x0606060606060606ull;
  uint64_t k5 = 0x0505050505050505ull;
  ASSERT_EQ(OSMsgSend(&box_, 5, twelve, 12, 0), 1);
  ASSERT_EQ(OSMsgSend(&box_, 6, &k6, 8, 0), 1);
  ASSERT_EQ(OSMsgSend(&box_, 5, &k5, 8, 0), 1);

  uint64_t got = 0;
  EXPECT_EQ(OSMsgWait(&box_, 5, &got, 8, 100), 1);
  EXPECT_EQ(got, k5);
  using Node = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(contents(), (std::vector<Node>{{5, 12}, {6, 8}}));
  EXPECT_EQ(box_.count, 2u);

  // Nothing else for key 5 with 8 bytes: times out and leaves both.
  EXPECT_EQ(OSMsgWait(&box_, 5, &got, 8, 20), 0);
  EXPECT_EQ(contents(), (std::vector<Node>{{5, 12}, {6, 8}}));
}

TEST_F(MsgBoxTest, SameKeyAndSizeComeOutOldestFirst) {
  for (uint32_t v = 0; v < 5; ++v) ASSERT_EQ(OSMsgSend(&box_, 9, &v, 4, 0), 1);
  for (uint32_t v = 0; v < 5; ++v) {
    uint32_t got = 99;
    ASSERT_EQ(OSMsgWait(&box_, 9, &got, 4, 100), 1);
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(box_.count, 0u);
  EXPECT_EQ(box_.head, nullptr);
}

TEST_F(MsgBoxTest, RemovingTheTailAndMiddleKeepsLinksSound) {
  for (uint32_t key = 1; key <= 4; ++key) ASSERT_EQ(OSMsgSend(&box_, key, &key, 4, 0), 1);
  uint32_t got;
  ASSERT_EQ(OSMsgWait(&box_, 4, &got, 4, 10), 1);
  ASSERT_EQ(OSMsgWait(&box_, 2, &got, 4, 10), 1);
  using Node = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(contents(), (std::vector<Node>{{1, 4}, {3, 4}}));
  EXPECT_EQ(box_.head->next->prev, box_.head);
  ASSERT_EQ(OSMsgSend(&box_, 7, &got, 4, 0), 1);
  EXPECT_EQ(contents(), (std::vector<Node>{{1, 4}, {3, 4}, {7, 4}}));
}

TEST_F(MsgBoxTest, BoxHoldsAtMost256) {
  for (uint32_t i = 0; i < OS_MSGBOX_CAPACITY; ++i) ASSERT_EQ(OSMsgSend(&box_, 1, &i, 4, 0), 1);
  uint32_t extra = 1000;
  EXPECT_EQ(OSMsgSend(&box_, 2, &extra, 4, 0), 0);
  EXPECT_EQ(box_.count, OS_MSGBOX_CAPACITY);
  uint32_t got;
  EXPECT_EQ(OSMsgWait(&box_, 2, &got, 4, 10), 0);
  ASSERT_EQ(OSMsgWait(&box_, 1, &got, 4, 10), 1);
  EXPECT_EQ(OSMsgSend(&box_, 2, &extra, 4, 0), 1);
  // Destroying a box with nodes still queued frees them (checked by the sanitizer build).
}

TEST_F(MsgBoxTest, WaiterWakesOnMatchingSendFromAnotherThread) {
  uint32_t got = 0;
  int result = -1;
  std::thread waiter([&] { result = OSMsgWait(&box_, 3, &got, 4, kBoundMs); });
  uint32_t wrong = 1, right = 0xABCD;
  OSMsgSend(&box_, 3, &wrong, 2, 0);  // same key, other size: not for this waiter
  OSMsgSend(&box_, 3, &right, 4, 0);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got, 0xABCDu);
  EXPECT_EQ(box_.count, 1u);
}

TEST_F(MsgBoxTest, SendWithCallerHoldingTheLock) {
  uint16_t v = 7;
  pthread_mutex_lock(&box_.mutex);
  EXPECT_EQ(OSMsgSend(&box_, 1, &v, 2, 1), 1);
  pthread_mutex_unlock(&box_.mutex);
  uint16_t got = 0;
  EXPECT_EQ(OSMsgWait(&box_, 1, &got, 2, 10), 1);
  EXPECT_EQ(got, 7);
}

// ---- Clocks -------------------------------------------------------------------------------------

TEST(OsClockTest, MillisecondDifferencesSurviveTheWrap) {
  uint32_t before = 0xFFFFFF00u;
  uint32_t after = before + 0x200u;  // wrapped
  EXPECT_EQ(after - before, 0x200u);

  uint32_t a = OS_GetTimeMsc();
  uint64_t ua = OS_GetTimeusc();
  OS_msleep(50);
  uint32_t b = OS_GetTimeMsc();
  uint64_t ub = OS_GetTimeusc();
  EXPECT_GE(ub - ua, 50000u);
  EXPECT_LT(ub - ua, 5000000u);
  EXPECT_GE(b - a, 45u);  // wall clock: a step of the clock could disturb it, not expected here
  EXPECT_LT(b - a, 5000u);
}

TEST(OsClockTest, WallClockMillisecondsMatchTimeOfDay) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                            static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  EXPECT_LT(OS_GetTimeMsc() - expected, 1000u);
}

}  // namespace
