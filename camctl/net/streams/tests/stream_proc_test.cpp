// The detached spawner and the process-list lookup with real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/stream_ctl.h"

namespace {

constexpr auto kProcessWait = std::chrono::seconds(10);

// Waits (bounded) until the lookup of name gives found / not found.
bool WaitFound(const std::string &name, bool found) {
  auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((find_procID(name.c_str()) > 0) == found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class StreamProcTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/streamproc.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A uniquely named program: a script would show its interpreter as first word.
    name_ = "camtest_stream_" + std::to_string(getpid());
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ofstream(dir_ + "/" + name_, std::ios::binary) << in.rdbuf();
    chmod((dir_ + "/" + name_).c_str(), 0755);
  }
  void TearDown() override {
    Stream_SignalByName(name_.c_str(), SIGKILL);
    WaitFound(name_, false);
    unlink((dir_ + "/" + name_).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, name_;
};

TEST_F(StreamProcTest, SpawnedProgramIsFoundAndEndsOnSigint) {
  const std::string path = dir_ + "/" + name_;
  const std::string seconds = "30." + std::to_string(getpid()) + "7";  // a unique argument
  const char *argv[] = {path.c_str(), seconds.c_str(), nullptr};
  // Signals blocked here (as in camctl's threads) must not reach the program.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  ASSERT_EQ(Stream_Spawn(argv, true), 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(WaitFound(name_, true));
  // Only the first word counts: an argument does not match.
  EXPECT_EQ(find_procID(seconds.c_str()), -1);
  EXPECT_EQ(orvs_findprocID2(name_.c_str()), find_procID(name_.c_str()));
  Stream_SignalByName(name_.c_str(), SIGINT);
  EXPECT_TRUE(WaitFound(name_, false));
  EXPECT_EQ(orvs_findprocID2(name_.c_str()), 0);

  const char *missing[] = {"/no/such/stream_program", nullptr};
  EXPECT_NE(Stream_Spawn(missing, true), 0);
  EXPECT_EQ(find_procID(""), -1);
}

}  // namespace
