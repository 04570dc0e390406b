// The firmware download exchange with the download process played by a script and the clock
// injected: rounds, what the camera's state shows during and after them, and the bound on a
// download process that never answers.
#include "maint/fw_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "handler_contract.h"
#include "maint/maint.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"

namespace {

// The download process and the clock, as the exchange sees them.
struct Fake {
  std::deque<int> answers;  // per request: the answer, or -1 for none
  int stale = 0;            // answers left over from an earlier exchange
  bool send_ok = true;
  bool answer_ready = false;
  uint8_t answer = 0;
  uint64_t now = 1000;
  int requests = 0;
  std::vector<std::string> events;  // requests and module restarts, with the ready byte
};
Fake *g_fake = nullptr;

std::string Ready() {
  return std::to_string(SysInfoGet(SYSINFO_OFF(system_ready)));
}

int FakeSend() {
  Fake &f = *g_fake;
  if (!f.send_ok) return 0;
  ++f.requests;
  f.events.push_back("request ready=" + Ready());
  f.answer_ready = !f.answers.empty() && f.answers.front() >= 0;
  if (!f.answers.empty()) {
    f.answer = static_cast<uint8_t>(f.answers.front() < 0 ? 0 : f.answers.front());
    f.answers.pop_front();
  }
  return 1;
}

int FakeReceive(uint8_t *answer, uint32_t wait_ms) {
  Fake &f = *g_fake;
  if (f.stale > 0) {
    --f.stale;
    *answer = 1;
    return 1;
  }
  if (f.answer_ready) {
    f.answer_ready = false;
    *answer = f.answer;
    return 1;
  }
  f.now += wait_ms;
  return 0;
}

uint64_t FakeNow() {
  return g_fake->now;
}
void FakeNormal() {
  g_fake->events.push_back("normal");
}
void FakeDownload() {
  g_fake->events.push_back("download");
}

class FwDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SysInfo_Attach(), 1);
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    SysInfoSet(SYSINFO_OFF(system_ready), 1);
    char dir[] = "/tmp/fw_download_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    mkdir((root_ + "/tmp").c_str(), 0755);
    Maint_SetRootForTest(root_.c_str());
    g_fake = &fake_;
    const FwDownloadIo io = {FakeSend, FakeReceive, FakeNow, FakeNormal, FakeDownload};
    FwDownload_SetIo(&io);
  }
  void TearDown() override {
    FwDownload_SetIo(nullptr);
    Maint_SetRootForTest(nullptr);
    g_fake = nullptr;
    const std::string cmd = "rm -rf " + root_;  // fixed mkdtemp path
    (void)!system(cmd.c_str());
  }
  bool MarkerExists() const {
    struct stat st;
    return lstat((root_ + FW_DOWNLOAD_MARKER).c_str(), &st) == 0;
  }

  Fake fake_;
  std::string root_;
};

TEST_F(FwDownloadTest, NonZeroAnswerRestartsTheModuleForAnotherRound) {
  fake_.answers = {1, 0};
  EXPECT_EQ(FwDownload_Run(), FwDownloadResult::kDone);
  const std::vector<std::string> expected = {"request ready=1", "normal", "download",
                                             "request ready=0", "normal"};
  EXPECT_EQ(fake_.events, expected);
  EXPECT_TRUE(MarkerExists());
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(system_ready)), 1);
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(module_busy)), 1);  // unavailable until the next start
}

TEST_F(FwDownloadTest, FirstAnswerZeroEndsAtOnceAndLeftoversAreDropped) {
  fake_.stale = 2;
  fake_.answers = {0};
  EXPECT_EQ(FwDownload_Run(), FwDownloadResult::kDone);
  EXPECT_EQ(fake_.requests, 1);
  EXPECT_FALSE(MarkerExists());
  EXPECT_EQ(SysInfoGet(SYSINFO_OFF(module_busy)), 1);
}

// A download process that never answers: given up once the budget is spent, in the first round
// or a later one, with the module back in normal operation and the system ready.
TEST_F(FwDownloadTest, SilenceEndsTheDownloadAtTheBound) {
  for (int rounds_answered : {0, 2}) {
    SCOPED_TRACE(rounds_answered);
    fake_ = Fake{};
    for (int i = 0; i < rounds_answered; ++i) fake_.answers.push_back(1);
    fake_.answers.push_back(-1);
    const uint64_t start = fake_.now;
    EXPECT_EQ(FwDownload_Run(), FwDownloadResult::kNoAnswer);
    EXPECT_EQ(fake_.requests, rounds_answered + 1);
    EXPECT_EQ(fake_.now - start, FW_DOWNLOAD_ANSWER_BUDGET_MS);
    EXPECT_EQ(fake_.events.back(), "normal");
    EXPECT_EQ(SysInfoGet(SYSINFO_OFF(system_ready)), 1);
  }
}

TEST_F(FwDownloadTest, MarkerIsNotWrittenThroughALink) {
  const std::string target = root_ + "/victim";
  ASSERT_EQ(symlink(target.c_str(), (root_ + FW_DOWNLOAD_MARKER).c_str()), 0);
  fake_.answers = {1, 0};
  EXPECT_EQ(FwDownload_Run(), FwDownloadResult::kDone);
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST_F(FwDownloadTest, UpgradeEntrySelectors) {
  struct Case {
    uint8_t select;
    size_t offset;
    uint8_t before, after;
  };
  const Case cases[] = {
      {212, SYSINFO_OFF(upgrade_state), 0, 1},      {170, SYSINFO_OFF(upgrade_progress), 99, 0},
      {171, SYSINFO_OFF(upgrade_progress), 0, 171}, {170, SYSINFO_OFF(system_ready), 0, 1},
      {171, SYSINFO_OFF(system_ready), 0, 1},       {213, SYSINFO_OFF(upgrade_state), 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.select));
    SysInfoSet(SYSINFO_OFF(system_ready), 0);  // handlers run at once while not ready
    SysInfoSet(c.offset, c.before);
    CmdSlot slot{};
    slot.cmd.source = SRC_INTERNAL;
    slot.cmd.func_id = 225;
    slot.cmd.param[0] = c.select;
    vFunTb_FwUpgradeEnter(&slot);
    EXPECT_EQ(SysInfoGet(c.offset), c.after);
  }
  EXPECT_EQ(fake_.requests, 0);
}

}  // namespace
