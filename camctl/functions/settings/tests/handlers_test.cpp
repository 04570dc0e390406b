// Handlers of FuncId 252 (save now) and 428 (user defaults), in both phases of the handler
// contract.
#include <thread>

#include "handler_contract.h"
#include "settings/last_mem_store.h"
#include "settings_fixture.h"

namespace {

// Fixture for the handlers of FuncId 252 and 428: each test runs a handler's acceptance phase with
// Accept and its execution phase with Execute, and counts calls into the two user-define peer
// hooks.
class SettingsHandlers : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    ASSERT_NE(si_, nullptr);
    // Marks the test thread as the main thread, so the direct call in Accept is taken as the
    // acceptance phase while the thread started by Execute is not.
    Orvane_SetMainThread();
    live_ = MakeRecord(5);
    live_iq_ = MakeIqRecord(6);
    // The counters are static because the hooks are non-capturing lambdas, so they are zeroed here
    // before every test.
    ai_saves = ai_resets = 0;
    LastMemPeerHooks hooks{};
    hooks.ai_user_define_save = [] {
      ++ai_saves;
      return uint8_t{1};
    };
    hooks.ai_user_define_reset = [] { ++ai_resets; };
    LastMem_SetPeerHooks(&hooks);
  }

  // Builds a command as it would arrive over VISCA IP through the dispatcher, carrying only the
  // function id and the first parameter; every other field stays zero.
  static CmdSlot Slot(uint16_t func_id, uint8_t p0) {
    CmdSlot s{};
    s.cmd.source = SRC_VISCA_IP;
    s.cmd.kind = KIND_COMMAND;
    s.cmd.func_id = func_id;
    s.cmd.param[0] = p0;
    s.from_dispatcher = 1;
    return s;
  }
  // Acceptance on the main thread, then execution on a socket task.
  static uint8_t Accept(void (*h)(CmdSlot *), CmdSlot *s) {
    // Clearing ack_state first means the value returned is the one the handler set; a handler that
    // sets nothing yields ACK_STATE_UNSET.
    s->cmd.ack_state = ACK_STATE_UNSET;
    h(s);
    return s->cmd.ack_state;
  }
  // The handler runs on a new thread, and the join ensures h and s, captured by reference, are
  // still alive while it runs.
  static void Execute(void (*h)(CmdSlot *), CmdSlot *s) {
    std::thread t([&] { h(s); });
    t.join();
  }

  static int ai_saves, ai_resets;
};

int SettingsHandlers::ai_saves = 0;
int SettingsHandlers::ai_resets = 0;

TEST_F(SettingsHandlers, SyncSaveAcceptsAndAsksForASaveOnlyWhenExecuted) {
  CmdSlot s = Slot(252, 0);
  // The 7 is an arbitrary marker: if the acceptance phase touched the counter, it would no longer
  // read 7.
  LAST_MEM_Count.store(7);
  EXPECT_EQ(Accept(FUNCT_Lastmemory_Sync_Save, &s), ACK_STATE_ACCEPT);
  EXPECT_EQ(LAST_MEM_Count.load(), 7) << "the acceptance phase changes nothing";
  Execute(FUNCT_Lastmemory_Sync_Save, &s);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
}

TEST_F(SettingsHandlers, SyncSaveActsAtOnceBeforeTheSystemIsReady) {
  // With the system not ready, and the command internal rather than from the dispatcher, the
  // acceptance call alone sets LAST_MEM_SAVE_NOW and no execution phase is run.
  si_->system_ready = 0;
  CmdSlot s = Slot(252, 0);
  s.cmd.source = SRC_INTERNAL;
  s.from_dispatcher = 0;
  LAST_MEM_Count.store(0);
  EXPECT_EQ(Accept(FUNCT_Lastmemory_Sync_Save, &s), ACK_STATE_ACCEPT);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
}

TEST_F(SettingsHandlers, StoreUserDefaultsWritesTheLiveRecordsStamped) {
  CmdSlot s = Slot(428, 0);
  ASSERT_EQ(Accept(FunTbl_FactoryResetByUser, &s), ACK_STATE_ACCEPT);
  EXPECT_FALSE(Exists("/setting_A/LastMem_UserDefine.bin"));
  // These changes are made after acceptance, so finding them in the files proves the records are
  // read when the handler executes, not when it is accepted.
  live_.wb_mode = 1;
  live_iq_.ccm_br = 12;
  Execute(FunTbl_FactoryResetByUser, &s);

  LastMemRecord want = live_;
  LastMem_Stamp(&want);
  IqLastMemRecord want_iq = live_iq_;
  IQLastMem_Stamp(&want_iq);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadFile("/setting_A/LastMem_UserDefine.bin", &got));
  EXPECT_EQ(got, Bytes(want));
  ASSERT_TRUE(ReadFile("/setting_A/IQ_LastMem_UserDefine.bin", &got));
  EXPECT_EQ(got, Bytes(want_iq));
  EXPECT_EQ(ai_saves, 1);
  // The stored user default is what a reset to user defaults brings back.
  LastMemRecord rec = MakeRecord(9);
  LastMem_Load_Default(&rec, 1);
  EXPECT_EQ(rec.wb_mode, 1);
}

TEST_F(SettingsHandlers, DeleteUserDefaultsRemovesTheFiles) {
  LastMemRecord u = live_;
  IqLastMemRecord q = live_iq_;
  // Both files are stored first so that their removal by parameter 1 can be observed.
  ASSERT_EQ(u8UserDefine_Save(&u), 1);
  ASSERT_EQ(u8UserIQDefine_Save(&q), 1);
  CmdSlot s = Slot(428, 1);
  ASSERT_EQ(Accept(FunTbl_FactoryResetByUser, &s), ACK_STATE_ACCEPT);
  EXPECT_TRUE(Exists("/setting_A/LastMem_UserDefine.bin"));
  Execute(FunTbl_FactoryResetByUser, &s);
  EXPECT_FALSE(Exists("/setting_A/LastMem_UserDefine.bin"));
  EXPECT_FALSE(Exists("/setting_A/IQ_LastMem_UserDefine.bin"));
  EXPECT_EQ(ai_resets, 1);
}

TEST_F(SettingsHandlers, OtherParametersAreNotExecutableAndDoNothing) {
  // Execute is still run for each rejected parameter, to show that the execution phase leaves
  // files and hooks untouched.
  for (uint8_t p : {2, 3, 15, 255}) {
    CmdSlot s = Slot(428, p);
    EXPECT_EQ(Accept(FunTbl_FactoryResetByUser, &s), ACK_STATE_NOT_EXECUTABLE) << int(p);
    Execute(FunTbl_FactoryResetByUser, &s);
  }
  EXPECT_FALSE(Exists("/setting_A/LastMem_UserDefine.bin"));
  EXPECT_EQ(ai_saves + ai_resets, 0);
}

}  // namespace
