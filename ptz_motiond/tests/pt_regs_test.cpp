// The register layer: datagrams, reads sent twice, GCONF through the first motor's column, the
// power-up sequence, the reference-switch configuration and the currents.
#include <gtest/gtest.h>

#include "pt_cmd.h"
#include "pt_motion.h"
#include "pt_test_spi.h"

namespace {

using pt_test::gSent;

TEST(PtRegs, DatagramsByRegisterMotorAndOperation) {
  struct Case {
    uint8_t reg, motor, op;
    uint32_t shadow;
    std::vector<std::string> sent;
  } cases[] = {
      {TMC_XTARGET, 1, PT_OP_WRITE, static_cast<uint32_t>(-1000), {"CD FF FF FC 18"}},
      {TMC_VMAX, 0, PT_OP_READ, 0, {"FF 00 00 00 00", "FF 00 00 00 00"}},  // write-only
      {TMC_XACTUAL, 0, PT_OP_READ, 0, {"21 00 00 00 00", "21 00 00 00 00"}},
      {TMC_RAMP_STAT, 1, PT_OP_WRITE, 5, {"FF 00 00 00 05"}},  // read-only
      {TMC_GCONF, 1, PT_OP_WRITE, 8, {"80 00 00 00 08"}},
      {TMC_PWMCONF, 1, PT_OP_WRITE, 0x00070FFF, {"98 00 07 0F FF"}},
  };
  for (const Case &c : cases) {
    pt_test::Begin();
    TMC5041_RegData[c.motor == 1 ? 1 : 0][c.reg] = c.shadow;
    Send_PT_Driver_CMD(c.reg, c.motor, c.op);
    EXPECT_EQ(gSent, c.sent) << TMC5041_RegAddr[c.reg].name;
  }
  // GCONF named with motor 1 still goes out with the first motor's shadow word.
  pt_test::Begin();
  TMC5041_RegData[0][TMC_GCONF] = 0x11;
  TMC5041_RegData[1][TMC_GCONF] = 0x22;
  Send_PT_Driver_CMD(TMC_GCONF, 2, PT_OP_WRITE);
  EXPECT_EQ(gSent, std::vector<std::string>{"80 00 00 00 11"});
}

TEST(PtRegs, ReadReturnsTheSecondAnswerAsLogicalPosition) {
  pt_test::Begin();
  pt_test::gAnswer = 0x100;
  EXPECT_EQ(PT_ReadActual(0), -256);
  EXPECT_EQ(gSent.size(), 2u);
}

TEST(PtRegs, PanPowerUpSequence) {
  pt_test::Begin();
  PT_Current[0] = 4;
  PT_Current[1] = 7;
  PT_Driver_Init(0);
  const std::vector<std::string> want = {
      "80 00 00 00 08",  // GCONF
      "EC 00 01 00 32",  // CHOPCONF
      "B0 00 01 07 04",  // IHOLD_IRUN: IHOLD 4, IRUN 7, IHOLDDELAY 1
      "AC 00 00 01 24",  // TZEROWAIT 292
      "90 00 07 0F FF",  // PWMCONF
      "B2 00 7F FF FF",  // VHIGH
      "B1 00 7F FF FF",  // VCOOLTHRS
      "A0 00 00 00 00",  // RAMPMODE positioning
      "A3 00 00 00 01",  // VSTART
      "AB 00 00 00 0A",  // VSTOP
      "A7 00 00 00 00",  // VMAX
      "AD 00 00 00 00",  // XTARGET
      "A1 00 00 00 00",  // XACTUAL
      "A4 00 00 07 D0",  // A1 2000
      "A6 00 00 14 73",  // AMAX 5235
      "A8 00 00 1F 40",  // DMAX 8000
      "AA 00 00 1F 40",  // D1 8000
      "A5 00 00 00 00",  // V1
      "A8 00 00 1F 40",  // DMAX
      "AA 00 00 1F 40",  // D1
  };
  EXPECT_EQ(gSent, want);
  EXPECT_EQ(MotorInfo[0].moving, 1);
  // Other motor numbers do nothing.
  gSent.clear();
  PT_Driver_Init(2);
  EXPECT_TRUE(gSent.empty());
}

TEST(PtRegs, ReferenceSwitchesKeepTheUpperBits) {
  pt_test::Begin();
  TMC5041_RegData[0][TMC_SW_MODE] = 0xFFFFFFFF;
  TMC5041_RegData[1][TMC_SW_MODE] = 0;
  PT_Driver_Sensor_EN(0, 1, 0);
  PT_Driver_Sensor_EN(1, 0, 1);
  EXPECT_EQ(TMC5041_RegData[0][TMC_SW_MODE], 0xFFFFF212u);  // swap + right stop
  EXPECT_EQ(TMC5041_RegData[1][TMC_SW_MODE], 0x5u);         // left polarity + left stop
  EXPECT_EQ(gSent.back(), "D4 00 00 00 05");
}

TEST(PtRegs, CurrentCommandRewritesHoldAndRunOfBothAxes) {
  pt_test::Begin();
  uint8_t saved[4] = {4, 7, 6, 9};
  memcpy(PT_Current, saved, 4);
  TMC5041_RegData[1][TMC_IHOLD_IRUN] = 0x00010000;
  FuncCmdMsg rec{};
  rec.func_id = 342;
  const uint8_t p[] = {0, 0, 0, 3, 2, 8};  // item 3 (tilt run) = 40 -> 31
  memcpy(rec.param, p, sizeof p);
  PT_ExecuteCommand(&rec);
  EXPECT_EQ(PT_Current[3], 31);
  EXPECT_EQ(TMC5041_RegData[1][TMC_IHOLD_IRUN], 0x00011F06u);
  EXPECT_EQ(gSent.back(), "D0 00 01 1F 06");
  // A first parameter with a non-zero low nibble changes nothing.
  rec.param[0] = 1;
  rec.param[5] = 1;
  PT_ExecuteCommand(&rec);
  EXPECT_EQ(PT_Current[3], 31);
}

}  // namespace
