// The address and protocol handlers with what the serial-port and infrared-remote processes
// receive, the tally lamp table with the lens commands it sends, and the camera-name rule.
#include "identity/identity.h"

#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handler_records.h"
#include "handlers.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace {

// This is one recorded lens command: its code and parameter byte 0 at the moment it was sent.
struct LensSent {
  uint16_t code;
  uint8_t p0;
};
// FakeLens fills this list. It is cleared in SetUp and before each tally table row.
std::vector<LensSent> g_lens;

// This records each lens command instead of passing it on, and always reports success.
int FakeLens(CmdSlot *slot, uint16_t code) {
  g_lens.push_back({code, slot->cmd.param[0]});
  return 1;
}

class IdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both queues are created and emptied, so messages left by an earlier test cannot satisfy this
    // test's reads.
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_CONTROL), 1);
    OrvaneMsgClear(MSGKEY_CONTROL);
    ASSERT_EQ(OrvaneMsgCreate(MSGKEY_IR), 1);
    OrvaneMsgClear(MSGKEY_IR);
    SystemInfoRecord *si = nullptr;
    // lm_ is the last-memory record the handlers write, so tests set and check its fields
    // directly.
    ASSERT_TRUE(ZeroedRecords(&si, &lm_));
    IdentityOps ops{};
    ops.lens_cmd = FakeLens;
    // Only lens_cmd is given. The random entry stays null, so Identity_SetOps keeps the default
    // random source.
    Identity_SetOps(&ops);
    g_lens.clear();
  }
  // A null argument restores the defaults for the next test.
  void TearDown() override { Identity_SetOps(nullptr); }

  // Runs the handler at once (system not ready): the acceptance state.
  uint8_t Run(void (*h)(CmdSlot *), std::vector<uint8_t> params) {
    CmdSlot slot{};
    slot.cmd.source = SRC_VISCA_IP;
    slot.cmd.kind = KIND_COMMAND;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    // Parameters beyond those given stay zero from the value-initialised slot.
    if (!params.empty()) memcpy(slot.cmd.param, params.data(), params.size());
    h(&slot);
    return slot.cmd.ack_state;
  }
  // The next serial-port setting message (func_id, payload), or func_id 0xFFFF.
  FuncCmdMsg NextSerial() {
    FuncCmdMsg m{};
    m.func_id = 0xFFFF;
    // This waits with a timeout of 50. If no message arrives, func_id keeps 0xFFFF.
    OrvaneMsgGet_Timed(MSGKEY_CONTROL, MSGTYPE_CTRL_SERIAL_SET, &m, sizeof m, 50);
    return m;
  }

  LastMemRecord *lm_ = nullptr;
};

TEST_F(IdentityTest, AddressesReachTheSerialPortAndInfraredProcesses) {
  lm_->visca_id = 3;
  // The parameters {1, 0, 5} are accepted (state 1) and store address 5. The serial message
  // carries 5 then 0.
  EXPECT_EQ(Run(FUNCT_VISCA_SerialID_Set, {1, 0, 5}), 1);
  EXPECT_EQ(lm_->visca_id, 5);
  FuncCmdMsg m = NextSerial();
  EXPECT_EQ(m.func_id, SERIAL_SET_VISCA_ID);
  EXPECT_EQ(m.param[0], 5);
  EXPECT_EQ(m.param[1], 0);
  // An address of 8 and above is refused before anything changes or is sent.
  EXPECT_EQ(Run(FUNCT_VISCA_SerialID_Set, {1, 0, 9}), 8);
  // A first byte of 0 is refused as well.
  EXPECT_EQ(Run(FUNCT_VISCA_SerialID_Set, {0, 0, 5}), 8);
  EXPECT_EQ(Run(VISCA_ID_Set, {8, 0}), 8);
  EXPECT_EQ(lm_->visca_id, 5);
  // None of the refusals queued a serial message.
  EXPECT_EQ(NextSerial().func_id, 0xFFFF);
  // The Pelco-D address 0xC8 (200) is accepted and passed on unchanged.
  EXPECT_EQ(Run(PelcoD_ID_Set, {0xC8}), 1);
  m = NextSerial();
  EXPECT_EQ(m.func_id, SERIAL_SET_PELCOD_ID);
  EXPECT_EQ(m.param[0], 0xC8);
  EXPECT_EQ(lm_->pelcod_id, 0xC8);

  // IR address 3 is refused and 4 is accepted.
  EXPECT_EQ(Run(IR_ID_Set, {3}), 8);
  // The count is set to a non-save value first, so the check below shows the handler itself
  // requested the save.
  LAST_MEM_Count = 1;
  EXPECT_EQ(Run(IR_ID_Set, {4}), 1);
  EXPECT_EQ(lm_->ir_id, 4);
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
  uint8_t ir[MSGSIZE_IR] = {};
  ASSERT_EQ(OrvaneMsgGet_Timed(MSGKEY_IR, MSGTYPE_IR_SET, ir, sizeof ir, 50), 1);
  // Bytes 8 and 9 hold the little-endian set code, and byte 14 holds the new address.
  EXPECT_EQ(ir[8] | ir[9] << 8, IR_SET_ADDRESS);
  EXPECT_EQ(ir[14], 4);
}

TEST_F(IdentityTest, StoredSettingsTakeTheirValuesOnly) {
  struct Case {
    void (*h)(CmdSlot *);
    size_t offset;
    uint8_t value;
    bool ok;
  };
  const Case cases[] = {
      {Protocol_Type_Set, offsetof(LastMemRecord, protocol_type), 1, true},
      {Protocol_Type_Set, offsetof(LastMemRecord, protocol_type), 2, false},
      {FUNCT_VISCA_SET_ZQ_JOYSTICK, offsetof(LastMemRecord, zq_joystick), 1, true},
      {FUNCT_VISCA_SET_ZQ_JOYSTICK, offsetof(LastMemRecord, zq_joystick), 2, false},
      {IR_Receive_Mode, offsetof(LastMemRecord, ir_receive), 3, true},
      {IR_Receive_Mode, offsetof(LastMemRecord, ir_receive), 4, false},
      {Tally_CMMD_Mode_Set, offsetof(LastMemRecord, tally_cmd_mode), 3, true},
      {Tally_CMMD_Mode_Set, offsetof(LastMemRecord, tally_cmd_mode), 1, false},
  };
  for (const Case &c : cases) {
    uint8_t *field = reinterpret_cast<uint8_t *>(lm_) + c.offset;
    *field = 9;
    EXPECT_EQ(Run(c.h, {c.value}), c.ok ? 1 : 8) << c.offset << " " << int(c.value);
    EXPECT_EQ(*field, c.ok ? c.value : 9) << c.offset << " " << int(c.value);
  }
  // Parameter 16 toggles the IR receive mode between 2 and 3.
  lm_->ir_receive = 2;
  Run(IR_Receive_Mode, {16});
  EXPECT_EQ(lm_->ir_receive, 3);
  Run(IR_Receive_Mode, {16});
  EXPECT_EQ(lm_->ir_receive, 2);
}

// Tally: command mode x lamp x mode, and what the lens controller gets.
TEST_F(IdentityTest, TallyTable) {
  struct Case {
    void (*h)(CmdSlot *);
    std::vector<uint8_t> params;
    uint8_t cmd_mode, lamp, mode;           // before
    uint8_t state;                          // acceptance
    uint8_t lamp_after, mode_after;         // after
    std::vector<std::pair<int, int>> lens;  // (code, parameter byte 0)
  };
  const Case cases[] = {
      {Tally_Mode_Set, {6}, 2, 3, 0, 1, 2, 6, {{221, 6}}},
      {Tally_Mode_Set, {6}, 3, 3, 0, 1, 3, 6, {}},
      {Tally_Mode_Set, {0}, 2, 2, 5, 1, 2, 0, {{221, 0}}},
      {Tally_Mode_Set, {0}, 2, 3, 5, 1, 3, 0, {}},
      {Tally_Mode_Set, {3}, 2, 3, 0, 8, 3, 0, {}},
      {Tally_Lamp_Set, {2}, 2, 3, 0, 1, 2, 5, {{221, 5}}},
      {Tally_Lamp_Set, {2}, 3, 3, 0, 1, 2, 0, {{221, 0}}},
      {Tally_Lamp_Set, {2}, 2, 3, 7, 1, 2, 7, {{221, 7}}},
      {Tally_Lamp_Set, {3}, 2, 2, 7, 1, 3, 7, {{221, 0}}},
      {Tally_Lamp_Set, {4}, 2, 2, 7, 10, 2, 7, {}},
      {Tally_Lamp_Brightness, {6, 5}, 2, 2, 7, 8, 2, 7, {}},
      {Tally_Lamp_Brightness, {6, 4}, 2, 3, 7, 1, 3, 10, {}},
      {Tally_Lamp_Brightness, {6, 4}, 2, 2, 7, 1, 2, 10, {{223, 6}}},
  };
  for (const Case &c : cases) {
    // The row index labels each failed expectation.
    const int i = static_cast<int>(&c - cases);
    lm_->tally_cmd_mode = c.cmd_mode;
    lm_->tally_lamp = c.lamp;
    lm_->tally_mode = c.mode;
    g_lens.clear();
    EXPECT_EQ(Run(c.h, c.params), c.state) << i;
    EXPECT_EQ(lm_->tally_lamp, c.lamp_after) << i;
    EXPECT_EQ(lm_->tally_mode, c.mode_after) << i;
    std::vector<std::pair<int, int>> lens;
    for (const LensSent &l : g_lens) lens.push_back({l.code, l.p0});
    EXPECT_EQ(lens, c.lens) << i;
  }
}

TEST_F(IdentityTest, AesStartSendsTheSerialNumberAndFreshRandomBytes) {
  // The serial number comes fresh from the identity store's mirror.
  ASSERT_EQ(Orvane_EEPROM_ID_Write_SR(ID_ITEM_SERIAL_NUMBER, 0, 9,
                                      reinterpret_cast<const uint8_t *>("AB1234567")),
            1);
  std::vector<std::vector<uint8_t>> randoms;
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Run(FUNCT_AES_On, {}), 1);
    const FuncCmdMsg m = NextSerial();
    ASSERT_EQ(m.func_id, SERIAL_SET_AES);
    EXPECT_EQ(memcmp(m.param, "AB1234567", 9), 0);
    // Payload bytes 9 to 15 are the seven random bytes, kept for comparison between the two calls.
    randoms.emplace_back(m.param + 9, m.param + 16);
  }
  // Two starts must produce different random bytes, using the default random source SetUp left in
  // place.
  EXPECT_NE(randoms[0], randoms[1]);
  EXPECT_EQ(memcmp(lm_->serial_number, "AB1234567", 9), 0);
}

TEST(CameraName, ValidNames) {
  struct Case {
    // Each literal supplies 12 bytes. The compiler's terminating zero is never read, even for
    // "ABCDEFGHIJKL".
    const char *bytes;  // 12 bytes
    bool valid;
  };
  const Case cases[] = {
      {"CAM-01_a\0\0\0\0", true},
      {"ZV-K700\0\0\0\0\0", true},
      {"\0AB\0\0\0\0\0\0\0\0\0", false},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", false},
      {"CAM 01\0\0\0\0\0\0", false},
      {"CAM;01\0\0\0\0\0\0", false},
      {"ABCDEFGHIJKL", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Identity_CameraNameValid(reinterpret_cast<const uint8_t *>(c.bytes)), c.valid)
        << c.bytes;
  }
}

}  // namespace
