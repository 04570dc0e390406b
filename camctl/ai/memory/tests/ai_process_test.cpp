// Supervision of the AI program with fake process operations: attempts, one start in flight,
// the stop's escalation, and the monitor's end at the upgrade marker.
#include "ai/ai_process.h"

#include <signal.h>

#include <vector>

#include "camctl_locks.h"
#include "gtest/gtest.h"

namespace {

struct World {
  int appears_after_polls = -1;  // the spawned program shows up after this many pauses (-1 never)
  bool child_alive = true;
  bool ignores_sigint = false;
  bool pending = false;       // spawned, not yet seen under its name
  bool children_end = false;  // a started program ends before it shows up
  int rounds = 0;             // the monitor's one-second pauses
  bool spawn_possible = true;
  pid_t running = 0;
  int spawns = 0;
  int pauses = 0;
  int pauses_since_spawn = 0;
  int marker_after_pauses = -1;
  std::vector<int> signals;
};
World w;

pid_t Find(const char *) {
  if (w.pending && w.appears_after_polls >= 0 && w.pauses_since_spawn >= w.appears_after_polls) {
    w.running = 4242;
    w.pending = false;
  }
  return w.running;
}
pid_t Spawn(const char *) {
  if (!w.spawn_possible) return 0;
  ++w.spawns;
  w.pending = true;
  w.child_alive = !w.children_end;
  w.pauses_since_spawn = 0;
  return 100 + w.spawns;
}
bool Alive(pid_t) {
  return w.child_alive;
}
void Signal(pid_t, int sig) {
  w.signals.push_back(sig);
  if (sig == SIGKILL || (sig == SIGINT && !w.ignores_sigint)) w.running = 0;
}
void Sleep(uint32_t) {
  ++w.pauses;
  ++w.pauses_since_spawn;
}
bool Marker() {
  return w.marker_after_pauses >= 0 && w.pauses >= w.marker_after_pauses;
}

class AiProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    w = World{};
    static const AiProcessOps ops = {Find, Spawn, Alive, Signal, Sleep, Marker};
    AiProcess_SetOpsForTest(&ops);
  }
  void TearDown() override { AiProcess_SetOpsForTest(nullptr); }
};

TEST_F(AiProcess, StartSpawnsOnceAndWaitsForTheName) {
  w.appears_after_polls = 3;
  EXPECT_EQ(enable_AI_process(1), 1);
  EXPECT_EQ(w.spawns, 1) << "one start in flight";
  EXPECT_EQ(w.pauses, 3);
  // A running program is left alone.
  EXPECT_EQ(enable_AI_process(1), 1);
  EXPECT_EQ(w.spawns, 1);
  EXPECT_EQ(w.pauses, 3);
}

TEST_F(AiProcess, StartGivesUpAfterFiftyAttempts) {
  EXPECT_EQ(enable_AI_process(1), 0);
  EXPECT_EQ(w.pauses, AI_START_ATTEMPTS);
  EXPECT_EQ(w.spawns, 1);
  // A start that ended without showing up is retried.
  w.children_end = true;
  w.child_alive = false;
  EXPECT_EQ(enable_AI_process(1), 0);
  EXPECT_EQ(w.spawns, 1 + AI_START_ATTEMPTS) << "one new start per attempt once the last one ended";
}

TEST_F(AiProcess, MissingProgramEndsTheStartAtOnce) {
  w.spawn_possible = false;
  EXPECT_EQ(enable_AI_process(1), 0);
  EXPECT_EQ(w.pauses, 0);
}

TEST_F(AiProcess, StopEscalatesToSigkillAfterFiftyPolls) {
  w.running = 77;
  EXPECT_EQ(enable_AI_process(0), 1);
  EXPECT_EQ(w.signals, std::vector<int>{SIGINT});
  EXPECT_EQ(w.pauses, 1);

  w = World{};
  w.running = 77;
  w.ignores_sigint = true;
  EXPECT_EQ(enable_AI_process(0), 1);
  EXPECT_EQ(w.signals, (std::vector<int>{SIGINT, SIGKILL}));
  EXPECT_EQ(w.pauses, AI_STOP_POLLS);

  w = World{};
  EXPECT_EQ(enable_AI_process(0), 1);
  EXPECT_TRUE(w.signals.empty()) << "nothing to stop";
}

TEST_F(AiProcess, MonitorRestartsUntilTheUpgradeMarker) {
  ASSERT_EQ(CamctlCreateLocks(), 1);
  w.appears_after_polls = 1;
  // The program dies during every one-second pause: the monitor starts it again each round,
  // until the marker appears after the fifth round.
  struct Killer {
    static void Sleep2(uint32_t ms) {
      Sleep(ms);
      if (ms != AI_MONITOR_PERIOD_MS) return;
      ++w.rounds;
      w.running = 0;
      w.child_alive = false;
    }
    static bool Marker2() { return w.rounds >= 5; }
  };
  static const AiProcessOps ops = {Find, Spawn, Alive, Signal, Killer::Sleep2, Killer::Marker2};
  AiProcess_SetOpsForTest(&ops);
  AI_Monitor_Task(nullptr);
  EXPECT_EQ(w.spawns, 5);
  EXPECT_EQ(w.rounds, 5);
}

}  // namespace
