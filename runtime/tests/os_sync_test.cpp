// Event-flag groups, semaphores, mailboxes and clocks of the OS layer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/os.h"

namespace {

constexpr uint32_t kBoundMs = 5000;  // how long a test waits for something that must happen

// ---- Thread observation through /proc: which threads sleep, and how often each went to sleep.

std::string TaskFile(pid_t tid, const char *file) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/" + file);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

char TaskState(pid_t tid) {
  const std::string stat = TaskFile(tid, "stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

long VoluntarySwitches(pid_t tid) {
  const std::string status = TaskFile(tid, "status");
  const char key[] = "\nvoluntary_ctxt_switches:";
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + sizeof key - 1));
}

// A thread that pends once on the group and records its result (-1 while pending).
struct Waiter {
  uint32_t mask;
  int mode;
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-1};
  std::thread thread;
};

class WaiterSet {
 public:
  WaiterSet(OSFlagGroup *grp, const std::vector<std::pair<uint32_t, int>> &conditions) : grp_(grp) {
    for (const auto &[mask, mode] : conditions) {
      auto w = std::make_unique<Waiter>();
      w->mask = mask;
      w->mode = mode;
      Waiter *raw = w.get();
      w->thread = std::thread([this, raw] {
        raw->tid.store(gettid());
        raw->result.store(OSFlagPend(grp_, raw->mask, raw->mode, kBoundMs));
      });
      waiters_.push_back(std::move(w));
    }
  }
  ~WaiterSet() {
    // Release whoever still waits (the pends are bounded anyway), then join.
    const uint64_t start = OS_GetTimeusc();
    while (Pending() > 0 && OS_GetTimeusc() - start < uint64_t{kBoundMs} * 1000u) {
      OSFlagPost(grp_, 0xFFFFFFFFu, 0);
      std::this_thread::yield();
    }
    for (auto &w : waiters_) w->thread.join();
  }
  Waiter &operator[](size_t i) { return *waiters_[i]; }
  size_t size() const { return waiters_.size(); }
  int Pending() const {
    int n = 0;
    for (const auto &w : waiters_) n += w->result.load() == -1 ? 1 : 0;
    return n;
  }
  // True once every still-pending waiter sleeps. None then holds the group's mutex or waits
  // for it (a thread that holds it runs, one woken for it runs), so each sleeps in its pend.
  bool WaitPendingAsleep() {
    const uint64_t start = OS_GetTimeusc();
    while (OS_GetTimeusc() - start < uint64_t{kBoundMs} * 1000u) {
      bool all = true;
      for (const auto &w : waiters_) {
        if (w->result.load() != -1) continue;
        const pid_t tid = w->tid.load();
        if (tid == 0 || TaskState(tid) != 'S') all = false;
      }
      if (all) return true;
      std::this_thread::yield();
    }
    return false;
  }
  bool WaitResult(size_t i) {
    const uint64_t start = OS_GetTimeusc();
    while (waiters_[i]->result.load() == -1) {
      if (OS_GetTimeusc() - start >= uint64_t{kBoundMs} * 1000u) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::vector<long> Switches() const {
    std::vector<long> out;
    for (const auto &w : waiters_) out.push_back(VoluntarySwitches(w->tid.load()));
    return out;
  }

 private:
  OSFlagGroup *grp_;
  std::vector<std::unique_ptr<Waiter>> waiters_;
};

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

struct WakeCase {
  const char *name;
  uint32_t preset;  // in the word before the waiters pend; satisfies none of them
  std::vector<std::pair<uint32_t, int>> waiters;
  uint32_t post;
  std::vector<bool> released;  // per waiter: returns 1; the others must not even wake
  uint32_t after;              // the word once the released waiters are done
};

// A post wakes exactly the waiters it satisfies: the others neither return nor go through a
// wake-up (their count of voluntary context switches stays the same).
TEST_F(FlagGroupTest, PostWakesOnlyTheWaitersItSatisfies) {
  constexpr int kAll = OS_FLAG_WAIT_ALL, kAny = OS_FLAG_WAIT_ANY;
  const WakeCase cases[] = {
      {"one bit of three",
       0,
       {{0x1, kAny}, {0x2, kAny}, {0x4, kAny}},
       0x2,
       {false, true, false},
       0},
      {"all: last bit arrives", 0x1, {{0x3, kAll}, {0xC, kAll}}, 0x2, {true, false}, 0},
      {"all: one bit of two is not enough", 0, {{0x3, kAll}, {0x3, kAny}}, 0x1, {false, true}, 0},
      {"any: two waiters, one post",
       0,
       {{0x30, kAny}, {0x03, kAny}, {0x0C, kAll}},
       0x21,
       {true, true, false},
       0},
      {"bits nobody waits for stay", 0, {{0x1, kAll}, {0x2, kAll}}, 0x100, {false, false}, 0x100},
  };
  for (const WakeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.waiters.size(), c.released.size());
    OSFlagClear(&grp_, 0xFFFFFFFFu);
    OSFlagPost(&grp_, c.preset, 0);
    WaiterSet set(&grp_, c.waiters);
    ASSERT_TRUE(set.WaitPendingAsleep());
    const std::vector<long> before = set.Switches();
    OSFlagPost(&grp_, c.post, 0);
    for (size_t i = 0; i < set.size(); ++i) {
      if (c.released[i]) {
        ASSERT_TRUE(set.WaitResult(i)) << "waiter " << i;
      }
    }
    ASSERT_TRUE(set.WaitPendingAsleep());
    const std::vector<long> after = set.Switches();
    for (size_t i = 0; i < set.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(set[i].result.load(), c.released[i] ? 1 : -1);
      if (!c.released[i]) {
        EXPECT_EQ(after[i], before[i]) << "woken without its condition";
      }
    }
    EXPECT_EQ(word(), c.after);
  }
}

// The dispatch's case: fifteen socket tasks each pend on their own bit; a command for socket
// task 3 wakes that task alone.
TEST_F(FlagGroupTest, PostForOneSocketTaskWakesNoOtherTask) {
  std::vector<std::pair<uint32_t, int>> sockets;
  for (int k = 0; k < 15; ++k) sockets.push_back({1u << k, OS_FLAG_WAIT_ALL});
  WaiterSet set(&grp_, sockets);
  ASSERT_TRUE(set.WaitPendingAsleep());
  const std::vector<long> before = set.Switches();
  OSFlagPost(&grp_, 1u << 3, 0);
  ASSERT_TRUE(set.WaitResult(3));
  ASSERT_TRUE(set.WaitPendingAsleep());
  const std::vector<long> after = set.Switches();
  int woken = 0;
  for (size_t k = 0; k < set.size(); ++k) woken += k != 3 && after[k] != before[k] ? 1 : 0;
  EXPECT_EQ(woken, 0) << "sleeping tasks woken by a post that was not theirs";
  EXPECT_EQ(set[3].result.load(), 1);
  EXPECT_EQ(set.Pending(), 14);
}

// Two waiters for the same bit: one takes it, the other keeps waiting for the next post.
TEST_F(FlagGroupTest, OneBitTwoWaitersOneTakesIt) {
  WaiterSet set(&grp_, {{0x1, OS_FLAG_WAIT_ANY}, {0x1, OS_FLAG_WAIT_ANY}});
  ASSERT_TRUE(set.WaitPendingAsleep());
  OSFlagPost(&grp_, 0x1, 0);
  const uint64_t start = OS_GetTimeusc();
  while (set.Pending() == 2 && OS_GetTimeusc() - start < uint64_t{kBoundMs} * 1000u) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(set.WaitPendingAsleep());
  EXPECT_EQ(set.Pending(), 1);
  EXPECT_EQ(word(), 0u);
  OSFlagPost(&grp_, 0x1, 0);
  const size_t second = set[0].result.load() == -1 ? 0 : 1;
  ASSERT_TRUE(set.WaitResult(second));
  EXPECT_EQ(set[second].result.load(), 1);
  EXPECT_EQ(word(), 0u);
}

// More waiters than the group has wake-up slots: the ones beyond share a condition and are
// still woken by the posts that satisfy them.
TEST_F(FlagGroupTest, WaitersBeyondTheSlotsAreWokenToo) {
  constexpr int kWaiters = OS_FLAG_WAITER_SLOTS + 8;
  constexpr int kBits = 20;
  std::vector<std::pair<uint32_t, int>> conditions;
  for (int i = 0; i < kWaiters; ++i) conditions.push_back({1u << (i % kBits), OS_FLAG_WAIT_ANY});
  WaiterSet set(&grp_, conditions);
  ASSERT_TRUE(set.WaitPendingAsleep());
  // Each post hands every bit to one of its waiters.
  for (int round = 0; round < kWaiters / kBits; ++round) {
    const int pending = set.Pending();
    OSFlagPost(&grp_, (1u << kBits) - 1, 0);
    const uint64_t start = OS_GetTimeusc();
    while (set.Pending() > pending - kBits &&
           OS_GetTimeusc() - start < uint64_t{kBoundMs} * 1000u) {
      std::this_thread::yield();
    }
    ASSERT_EQ(set.Pending(), pending - kBits) << "round " << round;
  }
  for (size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set[i].result.load(), 1) << i;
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

TEST(OsClockTest, ClocksAdvanceWithASleep) {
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

// Today's time in milliseconds is far above 2^32: the value matching it shows the truncation
// that makes the counter wrap.
TEST(OsClockTest, WallClockMillisecondsMatchTimeOfDay) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                            static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  EXPECT_LT(OS_GetTimeMsc() - expected, 1000u);
}

}  // namespace
