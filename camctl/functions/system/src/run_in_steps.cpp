// Run-in sequences: mode 1 (endurance run) and mode 2 (production run).
#include "run_in_steps.h"

namespace {

using A = RunInAction;
using P = RunInPos;

// Zoom fills only params[0] with the direction and params[4] with the speed, leaving params[1..3]
// zero, as in {4,0,0,0,7} for the endurance run's first step. Both axes are kFixed with no
// nibbles.
constexpr RunInStepDef Zoom(uint8_t direction, uint8_t speed, uint8_t wait) {
  return {A::kZoomSpeedDirect, {direction, 0, 0, 0, speed}, P::kFixed, {}, P::kFixed, {}, wait};
}
// Each axis takes exactly four nibbles, copied element by element. In this file, every axis whose
// source is kPanDiv10 or kTiltDiv5 is passed kNone, because that axis's nibbles then come from the
// last-memory position.
constexpr RunInStepDef Abs(P pan, const uint8_t (&pn)[4], P tilt, const uint8_t (&tn)[4],
                           uint8_t wait) {
  return {A::kAbsolutePosition,         {},  pan, {pn[0], pn[1], pn[2], pn[3]}, tilt,
          {tn[0], tn[1], tn[2], tn[3]}, wait};
}
// A power step carries only its action and its wait.
constexpr RunInStepDef Power(A action, uint8_t wait) {
  return {action, {}, P::kFixed, {}, P::kFixed, {}, wait};
}

constexpr uint8_t kNone[4] = {0, 0, 0, 0};
constexpr uint8_t kPanA[4] = {6, 9, 3, 6};
constexpr uint8_t kPanB[4] = {9, 6, 12, 10};
constexpr uint8_t kTiltA[4] = {6, 8, 6, 10};
constexpr uint8_t kTiltB[4] = {13, 13, 0, 0};

// Production run: four rounds of the same four positions, split by two zoom moves.
constexpr RunInStepDef kRoundA = Abs(P::kFixed, kPanA, P::kTiltDiv5, kNone, 5);
// Rounds B and D take pan from pan_pos / 10 with a fixed tilt and wait 3 s. Rounds A and C use a
// fixed pan with tilt from tilt_pos / 5 and wait 5 s.
constexpr RunInStepDef kRoundB = Abs(P::kPanDiv10, kNone, P::kFixed, kTiltA, 3);
constexpr RunInStepDef kRoundC = Abs(P::kFixed, kPanB, P::kTiltDiv5, kNone, 5);
constexpr RunInStepDef kRoundD = Abs(P::kPanDiv10, kNone, P::kFixed, kTiltB, 3);

}  // namespace

// Direction 4, then 0, at speed 7 with 90 s each. Then four positions at 30 s, a move to all-zero
// nibbles for 3 s, and power off and on at 30 s each. Power on ends the cycle.
const RunInStepDef kRunInEndurance[] = {
    Zoom(4, 7, 90),                                   // 0
    Zoom(0, 7, 90),                                   // 1
    Abs(P::kFixed, kPanA, P::kFixed, kTiltA, 30),     // 2
    Abs(P::kPanDiv10, kNone, P::kFixed, kTiltB, 30),  // 3
    Abs(P::kFixed, kPanB, P::kFixed, kTiltA, 30),     // 4
    Abs(P::kPanDiv10, kNone, P::kFixed, kTiltB, 30),  // 5
    Abs(P::kFixed, kNone, P::kFixed, kNone, 3),       // 6
    Power(A::kPowerOff, 30),                          // 7
    Power(A::kPowerOnCycleEnd, 30),                   // 8
};
// The count comes from the array size, and the static_assert pins it to 9. Adding a step fails to
// compile until the assert and the header's count comment are updated together.
const int kRunInEnduranceSteps = sizeof(kRunInEndurance) / sizeof(kRunInEndurance[0]);
static_assert(sizeof(kRunInEndurance) / sizeof(kRunInEndurance[0]) == 9);

// Two blocks of eight round steps, separated by zoom moves at speed 1 with 30 s waits, then power
// off and on with 20 s waits.
const RunInStepDef kRunInProduction[] = {
    kRoundA,
    kRoundB,
    kRoundC,
    kRoundD,  // 0..3
    kRoundA,
    kRoundB,
    kRoundC,
    kRoundD,         // 4..7
    Zoom(4, 1, 30),  // 8
    Zoom(0, 1, 30),  // 9
    kRoundA,
    kRoundB,
    kRoundC,
    kRoundD,  // 10..13
    kRoundA,
    kRoundB,
    kRoundC,
    kRoundD,                         // 14..17
    Power(A::kPowerOff, 20),         // 18
    Power(A::kPowerOnCycleEnd, 20),  // 19
};
// Pinned to 20 by the static_assert, like the endurance count.
const int kRunInProductionSteps = sizeof(kRunInProduction) / sizeof(kRunInProduction[0]);
static_assert(sizeof(kRunInProduction) / sizeof(kRunInProduction[0]) == 20);
