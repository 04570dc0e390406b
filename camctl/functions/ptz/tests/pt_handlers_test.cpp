// Pan/tilt handlers: the motion lock-outs in the acceptance phase, and what the execution phase
// stores in the last memory and forwards.
#include "ptz/pt_handlers.h"

#include <semaphore.h>

#include <thread>
#include <utility>
#include <vector>

#include "handlers.h"
#include "pt_fixture.h"
#include "runtime/shm.h"

namespace pt_test {
namespace {

// Adds drivers for one pan/tilt handler. Accept runs only the acceptance phase and returns its
// verdict; Run runs both phases and returns the code forwarded to the peer. AiTracking sets the
// tracking byte that the lock-outs read.
class PtHandlers : public PtLinkFixture {
 protected:
  // Acceptance phase: on the main thread of a ready system.
  uint8_t Accept(void (*handler)(CmdSlot *), CmdSlot *slot) {
    // The ready flag is raised only for this call and dropped again, so a later Run in the same
    // test still executes both phases.
    SysInfo()->system_ready = 1;
    slot->cmd.ack_state = ACK_STATE_UNSET;
    handler(slot);
    SysInfo()->system_ready = 0;
    return slot->cmd.ack_state;
  }
  // Both phases at once (a system that is not ready yet); the code forwarded, or 0.
  uint16_t Run(void (*handler)(CmdSlot *), CmdSlot *slot) {
    slot->cmd.ack_state = ACK_STATE_UNSET;
    handler(slot);
    FuncCmdMsg req;
    // A zero timeout only polls the queue, so a handler that stores a setting without forwarding
    // anything yields 0.
    return Request(&req, 0) ? req.func_id : 0;
  }
  // The AI last memory as camctl's start-up attaches it, with its tracking byte (49) set.
  void AiTracking(uint8_t on) {
    if (g_pAI_LastMem == nullptr) {
      ASSERT_EQ(s32AICfg_Init_AI_ShareMem(), 1);
    }
    ASSERT_NE(g_pAI_LastMem, nullptr);
    g_pAI_LastMem->tracking_on = on;
  }
};

// Acceptance only. Privacy refuses tilt and direct-speed moves but lets the no-wait move and set
// home through. An AI byte of 2 refuses tilt up but not direct speed or the tracking move.
// Selector 1 refuses an infrared source but not serial VISCA.
TEST_F(PtHandlers, MotionLockOuts) {
  struct Case {
    const char *what;
    void (*handler)(CmdSlot *);
    uint8_t source;
    uint16_t ir_socket;
    bool privacy;
    uint8_t ai;
    uint8_t want;
  } cases[] = {
      {"tilt up", TiltUp, SRC_VISCA_IP, 0, false, 3, ACK_STATE_ACCEPT},
      {"tilt up, privacy", TiltUp, SRC_VISCA_IP, 0, true, 3, ACK_STATE_NOT_EXECUTABLE},
      {"direct speed, privacy", PanTilt_Direct_PPS, SRC_VISCA_IP, 0, true, 3,
       ACK_STATE_NOT_EXECUTABLE},
      {"tilt up, AI", TiltUp, SRC_VISCA_IP, 0, false, 2, ACK_STATE_NOT_EXECUTABLE},
      {"direct speed, AI", PanTilt_Direct_PPS, SRC_VISCA_IP, 0, false, 2, ACK_STATE_ACCEPT},
      {"tracking move, AI", vFunc_PT_ABS_POS, SRC_VISCA_IP, 0, false, 2, ACK_STATE_ACCEPT},
      {"tilt up, remote selector 1", TiltUp, SRC_IR, 1, false, 3, ACK_STATE_NOT_EXECUTABLE},
      {"tilt up, serial selector 1", TiltUp, SRC_SERIAL_VISCA, 1, false, 3, ACK_STATE_ACCEPT},
      {"no-wait move, privacy", PT_ABS_NoWait, SRC_VISCA_IP, 0, true, 2, ACK_STATE_ACCEPT},
      {"no-wait move, remote selector 1", PT_ABS_NoWait, SRC_IR, 1, false, 3,
       ACK_STATE_NOT_EXECUTABLE},
      {"set home, privacy", PT_Set_Home, SRC_VISCA_IP, 0, true, 3, ACK_STATE_ACCEPT},
  };
  for (const Case &c : cases) {
    AiTracking(c.ai);
    // The privacy bit is set on every case so one from an earlier case cannot carry over; Slot()
    // likewise clears the slot.
    SysInfo()->pt_bits = c.privacy ? SYSINFO_PT_PRIVACY : 0;
    CmdSlot *slot = Slot(c.source);
    slot->cmd.ir_socket = c.ir_socket;
    EXPECT_EQ(Accept(c.handler, slot), c.want) << c.what;
    FuncCmdMsg req;
    EXPECT_FALSE(Request(&req, 0)) << c.what << ": the acceptance phase sends nothing";
  }
}

TEST_F(PtHandlers, LimitSetStoresStepsAndRoundedDegrees) {
  CmdSlot *slot = Slot();
  // Selector 1 picks the pan-right and tilt-up corner. The eight nibbles after it end up stored as
  // 6660 and 7500 steps, and as 4 and 5 rounded degrees.
  const uint8_t p[] = {1, 0, 2, 9, 0xA, 0, 5, 0xD, 0xC};
  memcpy(slot->cmd.param, p, sizeof p);
  // Run returns the forwarded code, so 131 shows the corner went to ptz_motiond. Setting a corner
  // also switches the limits on.
  EXPECT_EQ(Run(PanTilt_Limit_Set, slot), 131);
  EXPECT_EQ(lm_.pan_limit_right, 6660);
  EXPECT_EQ(lm_.tilt_limit_up, 7500);
  EXPECT_EQ(lm_.pan_limit_right_deg, 4);
  EXPECT_EQ(lm_.tilt_limit_up_deg, 5);
  EXPECT_EQ(lm_.pt_limit_enable, 1);
  // Clearing that corner while the other still holds its defaults switches the limits off.
  slot = Slot();
  slot->cmd.param[0] = 1;
  EXPECT_EQ(Run(PanTilt_Limit_Clear, slot), 132);
  // Clearing puts the corner back to 269340 steps for pan right and 90 degrees for tilt up.
  EXPECT_EQ(lm_.pan_limit_right, 269340);
  EXPECT_EQ(lm_.tilt_limit_up_deg, 90);
  EXPECT_EQ(lm_.pt_limit_enable, 0);
  // With the other corner changed, clearing one corner leaves them on.
  lm_.pt_limit_enable = 1;
  // Moving the other corner off its default is what keeps the limits enabled on the next clear.
  lm_.pan_limit_left_deg = -100;
  EXPECT_EQ(Run(PanTilt_Limit_Clear, slot), 132);
  EXPECT_EQ(lm_.pt_limit_enable, 1);
  slot->cmd.param[0] = 2;
  EXPECT_EQ(Accept(PanTilt_Limit_Set, slot), ACK_STATE_NOT_EXECUTABLE);
}

TEST_F(PtHandlers, MenuLimitSetters) {
  lm_.pt_limit_enable = 1;
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t sel;
    int16_t value;
    bool ok;
    uint8_t hi, lo;  // forwarded nibbles
  } cases[] = {
      {Pan_OSD_Left_Limit_Set, 2, -171, false, 0, 0},
      {Pan_OSD_Left_Limit_Set, 2, -170, true, 0, 0},
      {Pan_OSD_Left_Limit_Set, 6, -10, true, 0xA, 0},  // 160
      {Pan_OSD_Right_Limit_Set, 1, 170, true, 0xA, 0xA},
      {Pan_OSD_Right_Limit_Set, 2, 100, false, 0, 0},  // another limit's selector
      {Tilt_OSD_Up_Limit_Set, 7, 91, false, 0, 0},
      {Tilt_OSD_Down_Limit_Set, 4, -30, true, 0, 0},
  };
  for (const Case &c : cases) {
    CmdSlot *slot = Slot();
    slot->cmd.param[0] = c.sel;
    // The value is written as a big-endian 16-bit two's complement, e.g. -10 becomes 0xFF, 0xF6.
    slot->cmd.param[1] = static_cast<uint8_t>(static_cast<uint16_t>(c.value) >> 8);
    slot->cmd.param[2] = static_cast<uint8_t>(c.value & 0xFF);
    if (!c.ok) {
      EXPECT_EQ(Accept(c.handler, slot), ACK_STATE_NOT_EXECUTABLE) << c.value;
      continue;
    }
    // The thread plays ptz_motiond. Each accepted value is forwarded as code 202 with the selector
    // and two nibbles, e.g. -10 on selector 6 as 0xA, 0 (160) and 170 on selector 1 as 0xA, 0xA.
    std::thread peer([&] {
      FuncCmdMsg req;
      ASSERT_TRUE(Request(&req));
      EXPECT_EQ(req.func_id, 202);
      EXPECT_EQ(req.param[0], c.sel);
      EXPECT_EQ(req.param[1], c.hi);
      EXPECT_EQ(req.param[2], c.lo);
      // The link awaits only selectors below 5 (code 202 with 4 waits, with 5 it does not), so
      // only those get an acknowledgement.
      if (c.sel < 5) Ack(req.unused10);
    });
    slot->cmd.ack_state = ACK_STATE_UNSET;
    c.handler(slot);
    peer.join();
  }
  // Each field holds the last accepted value; tilt up keeps 90 because 91 was refused.
  EXPECT_EQ(lm_.pan_limit_left_deg, -10);
  EXPECT_EQ(lm_.pan_limit_right_deg, 170);
  EXPECT_EQ(lm_.tilt_limit_down_deg, -30);
  EXPECT_EQ(lm_.tilt_limit_up_deg, 90);
  // Limits switched off: refused.
  lm_.pt_limit_enable = 0;
  CmdSlot *slot = Slot();
  slot->cmd.param[0] = 1;
  EXPECT_EQ(Accept(Pan_OSD_Right_Limit_Set, slot), ACK_STATE_NOT_EXECUTABLE);
}

TEST_F(PtHandlers, LimitsOnOff) {
  CmdSlot *slot = Slot();
  slot->cmd.param[0] = 1;
  // Switching the limits on stores the flag and forwards nothing. Switching them off forwards 201
  // and puts the limit fields back to the factory values.
  EXPECT_EQ(Run(PanTilt_OSD_Limit_OnOff, slot), 0);
  EXPECT_EQ(lm_.pt_limit_enable, 1);
  lm_.pan_limit_right = 1000;
  lm_.tilt_limit_down_deg = -3;
  slot->cmd.param[0] = 0;
  EXPECT_EQ(Run(PanTilt_OSD_Limit_OnOff, slot), 201);
  EXPECT_EQ(lm_.pt_limit_enable, 0);
  EXPECT_EQ(lm_.pan_limit_right, kLastMemFactoryDefault.pan_limit_right);
  EXPECT_EQ(lm_.tilt_limit_down_deg, kLastMemFactoryDefault.tilt_limit_down_deg);
}

TEST_F(PtHandlers, ReversalAndSettings) {
  // For example, Pan_Flip_OnOff_Sony stores 1 as 2 and forwards 134, and Tilt_Flip_OnOff accepts 2
  // but refuses 1. PanTilt_Speed takes 8 but not 9. The speed-table size with 6, 4 forwards 198
  // and leaves the byte unchanged.
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t p0, p1;
    size_t offset;
    uint8_t stored;  // 0xFF: refused
    uint16_t forwarded;
  } cases[] = {
      {Pan_Flip_OnOff_Sony, 1, 0, offsetof(LastMemRecord, pan_flip), 2, 134},
      {Tilt_Flip_OnOff_Sony, 0, 0, offsetof(LastMemRecord, tilt_flip), 3, 135},
      {Pan_Flip_OnOff_Sony, 2, 0, offsetof(LastMemRecord, pan_flip), 0xFF, 0},
      {Tilt_Flip_OnOff, 2, 0, offsetof(LastMemRecord, tilt_flip), 2, 135},
      {Tilt_Flip_OnOff, 1, 0, offsetof(LastMemRecord, tilt_flip), 0xFF, 0},
      {PanTilt_Speed, 0, 8, offsetof(LastMemRecord, pt_speed), 8, 0},
      {PanTilt_Speed, 0, 9, offsetof(LastMemRecord, pt_speed), 0xFF, 0},
      {PanTilt_Preset_Speed, 7, 0, offsetof(LastMemRecord, pt_preset_speed), 7, 0},
      {PanTilt_Preset_Speed, 8, 0, offsetof(LastMemRecord, pt_preset_speed), 0xFF, 0},
      {vFunTb_PT_StandbyMode, 3, 0, offsetof(LastMemRecord, pt_standby_mode), 3, 0},
      {vFunTb_PT_SPDTAB_SIZE, 6, 4, offsetof(LastMemRecord, pt_speed_steps), 0xFF, 198},
      {vFunTb_PT_SPDTAB_SIZE, 2, 0, offsetof(LastMemRecord, pt_speed_steps), 0xFF, 0},
  };
  for (const Case &c : cases) {
    // Each case starts from factory defaults and compares the one byte at the field's offset. A
    // stored value of 0xFF means the byte must keep its default.
    lm_ = kLastMemFactoryDefault;
    uint8_t before = reinterpret_cast<uint8_t *>(&lm_)[c.offset];
    CmdSlot *slot = Slot();
    slot->cmd.param[0] = c.p0;
    slot->cmd.param[1] = c.p1;
    uint16_t fwd = Run(c.handler, slot);
    uint8_t after = reinterpret_cast<uint8_t *>(&lm_)[c.offset];
    EXPECT_EQ(after, c.stored == 0xFF ? before : c.stored) << c.offset << " " << int(c.p0);
    EXPECT_EQ(fwd, c.forwarded) << c.offset << " " << int(c.p0);
  }
  // The home position is the position ptz_motiond last wrote.
  lm_.pan_pos = -1234;
  lm_.tilt_pos = 77;
  EXPECT_EQ(Run(PT_Set_Home, Slot()), 0);
  EXPECT_EQ(lm_.home_pan, -1234);
  EXPECT_EQ(lm_.home_tilt, 77);
  // Never accepted.
  EXPECT_EQ(Accept(CAM_ePT_Mode, Slot()), ACK_STATE_NOT_EXECUTABLE);
}

TEST_F(PtHandlers, StartUpReplaysWholeDegreeLimitsThenThePosition) {
  lm_.pt_limit_enable = 1;
  lm_.pan_limit_right_deg = 40;
  lm_.pan_limit_left_deg = -170;
  lm_.tilt_limit_up_deg = 90;
  lm_.tilt_limit_down_deg = -30;
  lm_.pan_pos = -123456;
  lm_.tilt_pos = 789;
  // The requests are drained after the call with zero timeouts. Only the first eight parameter
  // bytes of each are kept.
  PT_ApplyLastMemory();
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
  FuncCmdMsg req;
  while (Request(&req, 0)) sent.push_back({req.func_id, {req.param, req.param + 8}});
  ASSERT_EQ(sent.size(), 6u);
  // Selector 5 carries the right limit as whole degrees in nibbles, 40 = 0x28. Selector 6 carries
  // the left limit offset by 170, so -170 becomes 0.
  const std::vector<uint8_t> right = {5, 2, 8, 0, 0, 0, 0, 0};  // 40 degrees
  const std::vector<uint8_t> left = {6, 0, 0, 0, 0, 0, 0, 0};   // -170 + 170
  EXPECT_EQ(sent[0], std::make_pair(uint16_t{202}, right));
  EXPECT_EQ(sent[1], std::make_pair(uint16_t{202}, left));
  EXPECT_EQ(sent[2].second[0], 7);
  EXPECT_EQ(sent[3].second[0], 8);
  // Positions go out as eight nibbles of a 32-bit two's complement: -123456 is 0xFFFE1DC0 and 789
  // is 0x315.
  const std::vector<uint8_t> pan = {0xF, 0xF, 0xF, 0xE, 0x1, 0xD, 0xC, 0x0};  // -123456
  const std::vector<uint8_t> tilt = {0, 0, 0, 0, 0, 3, 1, 5};                 // 789
  EXPECT_EQ(sent[4], std::make_pair(uint16_t{204}, pan));
  EXPECT_EQ(sent[5], std::make_pair(uint16_t{205}, tilt));
}

}  // namespace
}  // namespace pt_test
