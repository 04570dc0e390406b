// The camctl side of the pan/tilt link with the test as ptz_motiond: the shared records and the
// pan/tilt queue in the test's IPC namespace, a last memory of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "board/errcode.h"
#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "ptz/pt_link.h"
#include "runtime/msgq.h"
#include "runtime/pt_link.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace pt_test {

// A test clock: every sleep of the link moves it on by ten seconds.
constexpr uint64_t kFakeStepMs = 10000;
inline uint64_t gFakeNow = 0;
inline uint64_t FakeNow() {
  return gFakeNow;
}
inline void FakeSleep(uint32_t) {
  gFakeNow += kFakeStepMs;
}

class PtLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SysInfo_Attach(), 1);
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_PT), 1);
    OrvaneMsgClear(MSGKEY_PT);
    OSMutexCreate(&Last_mem_mutex);
    lm_ = kLastMemFactoryDefault;
    pOrvane_LastMemroy = &lm_;
    Orvane_SetMainThread();
    Dispatch_InitSockets();  // the command sockets a handler's completion belongs to
    char tmpl[] = "/tmp/ptlink.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ErrCode_SetDir(dir_.c_str());
    ErrCodeFile_init();
  }
  void TearDown() override {
    PtLink_SetClock(nullptr, nullptr);
    pOrvane_LastMemroy = nullptr;
    ErrCode_SetDir(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The next request ptz_motiond would receive, or false.
  bool Request(FuncCmdMsg *out, uint32_t ms = 1000) {
    return OrvaneMsgGet_Timed(MSGKEY_PT, MSGTYPE_PT_CMD, out, MSGSIZE_PT_CMD, ms) == 1;
  }
  void Ack(uint16_t tag) {
    FuncAckMsg a;
    memset(&a, 0, sizeof a);
    a.inq_id = PT_ACK_ID;
    a.reply = REPLY_COMPLETION;
    PtSetTag(&a, tag);
    ASSERT_EQ(OrvaneMsgSnd(MSGKEY_PT, MSGTYPE_PT_ACK, &a, MSGSIZE_PT_ACK), 1);
  }
  CmdSlot *Slot(uint8_t source = SRC_VISCA_IP) {
    CmdSlot *s = &TableIPMSg[0];
    memset(s, 0, sizeof *s);
    s->cmd.source = source;
    s->cmd.kind = KIND_COMMAND;
    return s;
  }
  LastMemRecord lm_;
  std::string dir_;
};

}  // namespace pt_test
