// The error-code clear command: nothing happens in the acceptance phase; the execution phase
// empties both count arrays on file and in the SystemInfoRecord.
#include "system/errcode_clear.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "board/errcode.h"
#include "handler_contract.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"

namespace {

class ErrCodeClearTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/errcode_clear_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = std::string(dir) + "/ErrCode";
    ErrCode_SetDir(dir_.c_str());
    ErrCodeFile_init();
    ErrorCode_Load();
    ASSERT_EQ(SysInfo_Attach(), 1);
    memset(SysInfo(), 0, sizeof(SystemInfoRecord));
    Orvane_SetMainThread();
    ErrorCode_Add(3);
    ErrorCode_Add(3);
    ErrorCode_Add(17);
    vUpdate_SystemInfo_ErrCode();
  }

  CmdSlot Slot() {
    CmdSlot s;
    memset(&s, 0, sizeof s);
    s.cmd.source = SRC_VISCA_IP;
    s.cmd.func_id = 208;
    s.cmd.ack_state = ACK_STATE_UNSET;
    return s;
  }

  std::string dir_;
};

TEST_F(ErrCodeClearTest, AcceptanceOnTheMainThreadClearsNothing) {
  SysInfoSet(SYSINFO_OFF(system_ready), 1);
  CmdSlot s = Slot();
  CAM_SYS_ErrorCode_Clear(&s);
  EXPECT_EQ(s.cmd.ack_state, ACK_STATE_ACCEPT);
  EXPECT_EQ(SysInfo()->err_session[3], 2);
  EXPECT_EQ(SysInfo()->err_session[17], 1);
}

TEST_F(ErrCodeClearTest, ExecutionClearsFilesMemoryAndTheSharedRecord) {
  ASSERT_EQ(SysInfo()->err_session[3], 2);
  // Before ready, camctl code calls handlers directly and they act at once.
  CmdSlot s = Slot();
  CAM_SYS_ErrorCode_Clear(&s);
  EXPECT_EQ(s.cmd.ack_state, ACK_STATE_ACCEPT);
  for (uint32_t i = 0; i < ERRCODE_COUNT; ++i) {
    EXPECT_EQ(SysInfo()->err_lifetime[i], 0) << i;
    EXPECT_EQ(SysInfo()->err_session[i], 0) << i;
  }
  // The files hold zeros too: a reload after a restart finds nothing.
  uint8_t counts[ERRCODE_COUNT];
  memset(counts, 0xAA, sizeof counts);
  ASSERT_EQ(ErrCode_Read_File(0, counts), 1);
  for (uint8_t c : counts) EXPECT_EQ(c, 0);
  memset(counts, 0xAA, sizeof counts);
  ASSERT_EQ(ErrCode_Read_File(1, counts), 1);
  for (uint8_t c : counts) EXPECT_EQ(c, 0);
}

}  // namespace
