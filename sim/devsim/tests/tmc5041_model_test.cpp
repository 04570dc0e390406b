// The controller model: datagrams, positioning ramps that land exactly, retarget and reversal,
// a hold at VMAX 0, reference switches as SW_MODE configures them, lost steps at the hard ends.
#include "tmc5041_model.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

void Write(TmcSim *s, int motor, int reg, uint32_t value) {
  const Tmc5041Reg &r = TMC5041_RegAddr[reg];
  uint8_t tx[5] = {static_cast<uint8_t>((motor == 1 ? r.tilt_addr : r.pan_addr) | TMC_WRITE_BIT),
                   static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                   static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint8_t rx[5];
  TmcSim_Datagram(s, tx, rx);
}

uint32_t Read(TmcSim *s, int motor, int reg) {
  const Tmc5041Reg &r = TMC5041_RegAddr[reg];
  uint8_t tx[5] = {motor == 1 ? r.tilt_addr : r.pan_addr, 0, 0, 0, 0};
  uint8_t rx[5];
  TmcSim_Datagram(s, tx, rx);
  TmcSim_Datagram(s, tx, rx);
  return (static_cast<uint32_t>(rx[1]) << 24) | (rx[2] << 16) | (rx[3] << 8) | rx[4];
}

void Ramp(TmcSim *s, int motor, uint32_t vmax, uint32_t amax, uint32_t dmax) {
  Write(s, motor, TMC_VSTART, 1);
  Write(s, motor, TMC_VSTOP, 10);
  Write(s, motor, TMC_AMAX, amax);
  Write(s, motor, TMC_DMAX, dmax);
  Write(s, motor, TMC_VMAX, vmax);
}

// Advances until both axes are at rest or the budget of simulated seconds is spent.
double RunToRest(TmcSim *s, double budget) {
  double t = 0;
  int still = 0;  // a reversal passes through 0 for one step: rest is two samples at 0
  while (t < budget && still < 2) {
    TmcSim_Advance(s, 0.01);
    t += 0.01;
    still = s->m[0].v == 0 && s->m[1].v == 0 ? still + 1 : 0;
  }
  return t;
}

int32_t Xactual(TmcSim *s, int motor) {
  return static_cast<int32_t>(Read(s, motor, TMC_XACTUAL));
}

TEST(Tmc5041Model, ReadAnswersWithTheNextDatagramAndWritesAreFiltered) {
  TmcSim s;
  TmcSim_Reset(&s, 0, 0);
  Write(&s, 1, TMC_XTARGET, 0xFFFFFC18);  // -1000 on the tilt motor
  uint8_t rx[5];
  uint8_t read_target[5] = {0x4D, 0, 0, 0, 0};
  TmcSim_Datagram(&s, read_target, rx);
  // The write's data comes back with the read request; the read's value with the next one.
  EXPECT_EQ(rx[1], 0xFF);
  EXPECT_EQ(rx[4], 0x18);
  uint8_t nop[5] = {0xFF, 0, 0, 0, 0};  // write to a read-only address: ignored
  TmcSim_Datagram(&s, nop, rx);
  EXPECT_EQ(rx[3], 0xFC);
  EXPECT_EQ(rx[4], 0x18);
  // A write-only register reads as 0; a read-only one ignores writes.
  Write(&s, 0, TMC_VMAX, 1234);
  EXPECT_EQ(Read(&s, 0, TMC_VMAX), 0u);
  Write(&s, 0, TMC_RAMP_STAT, 0xFFFFFFFF);
  EXPECT_EQ(Read(&s, 0, TMC_RAMP_STAT) & TMC_RS_STATUS_STOP_R, 0u);
}

struct Move {
  int motor;
  int32_t target;
  uint32_t vmax, amax, dmax;
};

TEST(Tmc5041Model, PositioningRampsLandExactlyOnTheTarget) {
  const Move moves[] = {
      {0, 100000, 416094, 5235, 8000},
      {0, -1, 80000, 10000, 8000},
      {0, 7, 1, 10, 8000},
      {1, -133653, 407677, 5235, 8000},
      {1, 44800, 2038, 10000, 100},
      {0, 256666, 60000, 1000, 1000},
  };
  for (const Move &m : moves) {
    TmcSim s;
    TmcSim_Reset(&s, 0, 0);
    Ramp(&s, m.motor, m.vmax, m.amax, m.dmax);
    Write(&s, m.motor, TMC_XTARGET, static_cast<uint32_t>(m.target));
    RunToRest(&s, 600);
    EXPECT_EQ(Xactual(&s, m.motor), m.target) << m.target;
    uint32_t st = Read(&s, m.motor, TMC_RAMP_STAT);
    EXPECT_TRUE(st & TMC_RS_POSITION_REACHED);
    EXPECT_TRUE(st & TMC_RS_VZERO);
    EXPECT_TRUE(st & TMC_RS_EVENT_POS_REACHED);
    // The event is cleared by the read, the state bits are not.
    st = Read(&s, m.motor, TMC_RAMP_STAT);
    EXPECT_FALSE(st & TMC_RS_EVENT_POS_REACHED);
    EXPECT_TRUE(st & TMC_RS_POSITION_REACHED);
    EXPECT_EQ(lround(s.m[m.motor].phys), -m.target);  // the shaft followed
  }
}

TEST(Tmc5041Model, RetargetAndReversalMidwayEndOnTheNewTarget) {
  TmcSim s;
  TmcSim_Reset(&s, 0, 0);
  Ramp(&s, 0, 200000, 5235, 8000);
  Write(&s, 0, TMC_XTARGET, 200000);
  TmcSim_Advance(&s, 0.5);
  int32_t mid = Xactual(&s, 0);
  ASSERT_GT(mid, 1000);
  Write(&s, 0, TMC_XTARGET, static_cast<uint32_t>(mid + 5000));  // closer: overshoot and return
  RunToRest(&s, 60);
  EXPECT_EQ(Xactual(&s, 0), mid + 5000);
  Write(&s, 0, TMC_XTARGET, static_cast<uint32_t>(-50000));  // reversal
  RunToRest(&s, 60);
  EXPECT_EQ(Xactual(&s, 0), -50000);
}

TEST(Tmc5041Model, VmaxZeroDeceleratesAndHoldsShortOfTheTarget) {
  TmcSim s;
  TmcSim_Reset(&s, 0, 0);
  Ramp(&s, 1, 100000, 5235, 8000);
  Write(&s, 1, TMC_XTARGET, 120000);
  TmcSim_Advance(&s, 0.4);
  Write(&s, 1, TMC_VMAX, 0);
  RunToRest(&s, 10);
  int32_t held = Xactual(&s, 1);
  TmcSim_Advance(&s, 2);
  EXPECT_EQ(Xactual(&s, 1), held);
  EXPECT_LT(held, 120000);
  uint32_t st = Read(&s, 1, TMC_RAMP_STAT);
  EXPECT_TRUE(st & TMC_RS_VZERO);
  EXPECT_FALSE(st & TMC_RS_POSITION_REACHED);
}

TEST(Tmc5041Model, HomeSwitchesStopAsSwModeConfiguresThem) {
  // Pan: flag on REFL, swapped to the right stop, active high. Homing runs the counter up
  // (logical position down) until the flag at -270930 stops it.
  TmcSim s;
  TmcSim_Reset(&s, -200000, 100000);
  Write(&s, 0, TMC_SW_MODE, 0x12);  // swap, right stop enable
  Write(&s, 1, TMC_SW_MODE, 0x05);  // left polarity (active low), left stop enable
  Ramp(&s, 0, 60000, 10000, 8000);
  Ramp(&s, 1, 60000, 10000, 8000);
  Write(&s, 0, TMC_XTARGET, 570368);
  Write(&s, 1, TMC_XTARGET, static_cast<uint32_t>(-268800));
  RunToRest(&s, 60);
  EXPECT_NEAR(s.m[0].phys, -TMC_SIM_PAN_FLAG, 200);
  EXPECT_NEAR(s.m[1].phys, TMC_SIM_TILT_FLAG, 200);
  EXPECT_TRUE(Read(&s, 0, TMC_RAMP_STAT) & TMC_RS_STATUS_STOP_R);
  EXPECT_TRUE(Read(&s, 1, TMC_RAMP_STAT) & TMC_RS_STATUS_STOP_L);
  // Without swap the pan flag shows on the left input and does not stop a move to the right.
  TmcSim t;
  TmcSim_Reset(&t, -265000, 0);
  Write(&t, 0, TMC_SW_MODE, 0x02);
  Ramp(&t, 0, 60000, 10000, 8000);
  Write(&t, 0, TMC_XTARGET, 10000);
  RunToRest(&t, 60);
  EXPECT_EQ(Xactual(&t, 0), 10000);
  EXPECT_EQ(lround(t.m[0].phys), -275000);
  EXPECT_TRUE(Read(&t, 0, TMC_RAMP_STAT) & TMC_RS_STATUS_STOP_L);
  // A stuck switch stops at once; a missing one lets the shaft run into the hard end.
  t.m[0].sw_fault = TmcSwitchFault::kStuck;
  Write(&t, 0, TMC_SW_MODE, 0x12);
  Write(&t, 0, TMC_XTARGET, 40000);
  RunToRest(&t, 60);
  EXPECT_EQ(Xactual(&t, 0), 10000);
  t.m[0].sw_fault = TmcSwitchFault::kMissing;
  Write(&t, 0, TMC_XTARGET, 600000);
  RunToRest(&t, 60);
  EXPECT_EQ(Xactual(&t, 0), 600000);
  EXPECT_EQ(lround(t.m[0].phys), -TMC_SIM_PAN_HARD_END);  // lost steps against the end
}

TEST(Tmc5041Model, CounterWritesAndDisabledDriverLeaveTheShaft) {
  TmcSim s;
  TmcSim_Reset(&s, 1000, 0);
  Write(&s, 0, TMC_XACTUAL, static_cast<uint32_t>(-269340));
  EXPECT_EQ(Xactual(&s, 0), -269340);
  EXPECT_EQ(lround(s.m[0].phys), 1000);
  s.driver_disabled = true;
  Ramp(&s, 0, 80000, 10000, 8000);
  Write(&s, 0, TMC_XTARGET, static_cast<uint32_t>(-260000));
  RunToRest(&s, 60);
  EXPECT_EQ(Xactual(&s, 0), -260000);
  EXPECT_EQ(lround(s.m[0].phys), 1000);
}

}  // namespace
