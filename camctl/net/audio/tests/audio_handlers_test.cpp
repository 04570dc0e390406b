// Acceptance rules and stores of the audio handlers that need no image-processor command.
#include <gtest/gtest.h>

#include <vector>

#include "camctl_locks.h"
#include "handler_contract.h"
#include "settings/last_mem_store.h"

// The handlers under test share one signature: they read the command from the slot and leave their
// verdict in its ack state, which Run returns.
void CAM_Audio_Codec(CmdSlot *slot);
void CAM_Audio_Encode_Type(CmdSlot *slot);
void CAM_Audio_Encode_Sample_Rate(CmdSlot *slot);
void CAM_Audio_Delay_Enable(CmdSlot *slot);
void CAM_Audio_Delay_Time(CmdSlot *slot);

namespace {

// Each test gets its own factory-default record as the last memory, so values stored by one test
// never reach the next.
class AudioHandlersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CamctlCreateLocks(), 1); }
  void SetUp() override {
    lm_ = kLastMemFactoryDefault;
    // Handlers read and write the record through this global, so pointing it at lm_ lets the tests
    // inspect what a handler stored.
    pOrvane_LastMemroy = &lm_;
  }
  // lm_ dies with the fixture, so the global is cleared rather than left pointing at it.
  void TearDown() override { pOrvane_LastMemroy = nullptr; }
  // Calls the handler once on a zeroed slot whose ack state starts unset; params are copied from
  // the first parameter byte on and must fit the slot's parameter array.
  uint8_t Run(void (*handler)(CmdSlot *), std::vector<uint8_t> params,
              uint8_t source = SRC_VISCA_IP) {
    CmdSlot slot{};
    slot.cmd.source = source;
    slot.cmd.ack_state = ACK_STATE_UNSET;
    for (size_t i = 0; i < params.size(); ++i) slot.cmd.param[i] = params[i];
    handler(&slot);
    return slot.cmd.ack_state;
  }
  LastMemRecord lm_;
};

TEST_F(AudioHandlersTest, AcceptanceRules) {
  struct Case {
    const char *name;
    void (*handler)(CmdSlot *);
    std::vector<uint8_t> params;
    uint8_t camera_mode, stored_rate, source;
    // Delay times are three nibbles: {1, 0xF, 4} is 0x1F4 = 500, the largest accepted, and 0 is
    // refused, so the accepted range shown runs from 1 to 500.
    bool accepted;
  } cases[] = {
      {"codec 1", CAM_Audio_Codec, {0x01}, 8, 0, SRC_VISCA_IP, true},
      {"codec 3, high nibble ignored", CAM_Audio_Codec, {0x13}, 8, 0, SRC_VISCA_IP, true},
      {"codec 0", CAM_Audio_Codec, {0x00}, 8, 0, SRC_VISCA_IP, false},
      {"codec 4", CAM_Audio_Codec, {0x04}, 8, 0, SRC_VISCA_IP, false},
      {"encoding 2", CAM_Audio_Encode_Type, {0x02}, 8, 0, SRC_VISCA_IP, true},
      {"encoding 3", CAM_Audio_Encode_Type, {0x03}, 8, 0, SRC_VISCA_IP, false},
      {"rate 0", CAM_Audio_Encode_Sample_Rate, {0x00}, 8, 1, SRC_VISCA_IP, true},
      {"rate 1", CAM_Audio_Encode_Sample_Rate, {0x01}, 8, 1, SRC_VISCA_IP, false},
      {"rate 0 in UVC mode", CAM_Audio_Encode_Sample_Rate, {0x00}, 40, 1, SRC_VISCA_IP, false},
      {"rate 0 in UVC mode from UVC",
       CAM_Audio_Encode_Sample_Rate,
       {0x10},
       40,
       1,
       SRC_UVC_NOREPLY,
       true},
      {"stored rate from UVC", CAM_Audio_Encode_Sample_Rate, {0x00}, 8, 0, SRC_UVC_NOREPLY, false},
      {"delay on", CAM_Audio_Delay_Enable, {0x02}, 8, 0, SRC_VISCA_IP, true},
      {"delay 4", CAM_Audio_Delay_Enable, {0x04}, 8, 0, SRC_VISCA_IP, false},
      {"delay time 0", CAM_Audio_Delay_Time, {0, 0, 0}, 8, 0, SRC_VISCA_IP, false},
      {"delay time 1", CAM_Audio_Delay_Time, {0, 0, 1}, 8, 0, SRC_VISCA_IP, true},
      {"delay time 500", CAM_Audio_Delay_Time, {1, 0xF, 4}, 8, 0, SRC_VISCA_IP, true},
      {"delay time 501", CAM_Audio_Delay_Time, {1, 0xF, 5}, 8, 0, SRC_VISCA_IP, false},
  };
  // Cases share lm_ without a reset, so each sets the camera mode and stored rate it depends on;
  // the case name is printed on a mismatch.
  for (const auto &c : cases) {
    lm_.camera_mode = c.camera_mode;
    lm_.audio_sample_rate = c.stored_rate;
    EXPECT_EQ(Run(c.handler, c.params, c.source),
              c.accepted ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE)
        << c.name;
  }
}

TEST_F(AudioHandlersTest, DelayStores) {
  lm_.audio_delay_time = 77;
  // 0x1F5 = 501 is refused, and the refusal leaves the stored 77 in place.
  ASSERT_EQ(Run(CAM_Audio_Delay_Time, {1, 0xF, 5}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_EQ(lm_.audio_delay_time, 77u);
  ASSERT_EQ(Run(CAM_Audio_Delay_Time, {1, 0xF, 4}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.audio_delay_time, 500u);
  // The raw record must hold 500 little-endian at bytes 306..309 (F4 01 00 00), which pins the
  // field's offset and width in the stored layout.
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&lm_);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 306, bytes + 310), (std::vector<uint8_t>{0xF4, 1, 0, 0}));
  ASSERT_EQ(Run(CAM_Audio_Delay_Enable, {0x02}), ACK_STATE_ACCEPT);
  EXPECT_EQ(lm_.audio_delay_enable, 2);
  ASSERT_EQ(Run(CAM_Audio_Delay_Enable, {0x05}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_EQ(lm_.audio_delay_enable, 2);
}

}  // namespace
