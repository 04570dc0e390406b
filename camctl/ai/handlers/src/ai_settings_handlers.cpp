// The settings family of the tracking: one rule per command (range, precondition, field,
// follow-up), the same flow for all of them.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ai/ai_handlers.h"
#include "ai/ai_memory.h"
#include "ai_handler_util.h"
#include "handler_contract.h"

namespace {

// Ranges of P0: 0..1, 0..2, 0..3, the two AI switch values, or any byte.
enum Range : uint8_t { R_0_1, R_0_2, R_0_3, R_ON_OFF, R_ANY };
// After a change: nothing more, synchronise the track setting, or restore the view's user offsets
// and then synchronise.
enum Follow : uint8_t { F_NONE, F_SYNC, F_VIEW };

// One command's whole behaviour; run_setting reads nothing else, so a new setting needs only a
// rule and a one-line handler.
struct SettingRule {
  const char *name;
  Range range;
  bool need_off;          // refused while tracking runs
  uint8_t refused_modes;  // bit m: refused in mode m
  uint8_t only_modes;     // bit m: accepted only in these modes (0 = any)
  bool ir_rule;
  bool always;  // stored, synced and announced also when unchanged
  bool differ;  // refused when equal to the stored value
  bool print;
  size_t field;   // offset in AiLastMemRecord
  bool per_mode;  // field is a six-entry array indexed by the active mode
  Follow follow;
  int ai_command;      // -1: none
  bool command_value;  // the command carries P0
};

// Bits 0..5, one per tracking mode.
constexpr uint8_t kAllModes = 0x3F;

// Sensitivity: 0..2, only while tracking is off, one entry per mode, synchronised, no AI command.
constexpr SettingRule kSensitivity = {"Func_AI_TrackSensitivity",
                                      R_0_2,
                                      true,
                                      0,
                                      0,
                                      false,
                                      false,
                                      false,
                                      true,
                                      offsetof(AiLastMemRecord, sensitivity),
                                      true,
                                      F_SYNC,
                                      -1,
                                      false};
// Lost time and lost action differ only in range, 0..2 against 0..3.
constexpr SettingRule kLostTime = {
    "Func_AI_TrackTargetLostTime",        R_0_2, true,   0,  0,    false, false, false, true,
    offsetof(AiLastMemRecord, lost_time), true,  F_SYNC, -1, false};
constexpr SettingRule kLostAction = {
    "Func_AI_TrackTargetLostAction",        R_0_3, true,   0,  0,    false, false, false, true,
    offsetof(AiLastMemRecord, lost_action), true,  F_SYNC, -1, false};
// Speed follows the same rule as sensitivity.
constexpr SettingRule kSpeed = {"Func_AI_TrackSpeed",
                                R_0_2,
                                true,
                                0,
                                0,
                                false,
                                false,
                                false,
                                true,
                                offsetof(AiLastMemRecord, speed),
                                true,
                                F_SYNC,
                                -1,
                                false};
// Trigger zone enable also refuses a value equal to the active mode's stored one, so re-sending
// the same switch is not executable.
constexpr SettingRule kTriggerZoneEn = {"Func_AI_TrackTriggerZoneEn",
                                        R_ON_OFF,
                                        true,
                                        0,
                                        0,
                                        false,
                                        false,
                                        true,
                                        true,
                                        offsetof(AiLastMemRecord, trigger_zone_en),
                                        true,
                                        F_SYNC,
                                        -1,
                                        false};
// Track body is refused in modes 4 and 5 (bits 0x30), follows the infrared rule, is accepted while
// tracking runs, and is stored, synchronised and sent to the AI process even when unchanged.
constexpr SettingRule kTrackBody = {"Func_AI_TrackBody",
                                    R_0_1,
                                    false,
                                    0x30,
                                    0,
                                    true,
                                    true,
                                    false,
                                    false,
                                    offsetof(AiLastMemRecord, track_body),
                                    true,
                                    F_SYNC,
                                    AI_CMD_TRACK_BODY,
                                    false};
// Body in frame sends its AI command without a value, after the synchronisation, and only when the
// value changed.
constexpr SettingRule kBodyInFrame = {"Func_AI_TrackBodyInFrame",
                                      R_0_2,
                                      true,
                                      0,
                                      0,
                                      false,
                                      false,
                                      false,
                                      false,
                                      offsetof(AiLastMemRecord, body_in_frame),
                                      true,
                                      F_SYNC,
                                      AI_CMD_BODY_IN_FRAME,
                                      false};
// Gesture is one shared field, not per mode, and its AI command carries P0; as always is set, a
// repeat is re-sent.
constexpr SettingRule kGesture = {"Func_AI_TrackGesturing",
                                  R_ON_OFF,
                                  false,
                                  0,
                                  0,
                                  false,
                                  true,
                                  false,
                                  true,
                                  offsetof(AiLastMemRecord, gesture),
                                  false,
                                  F_SYNC,
                                  AI_CMD_GESTURE,
                                  true};
// Lens vertical position is a single field and needs tracking off.
constexpr SettingRule kLensVertical = {"Func_AI_LensVerticalPosition",
                                       R_0_2,
                                       true,
                                       0,
                                       0,
                                       false,
                                       false,
                                       false,
                                       true,
                                       offsetof(AiLastMemRecord, lens_vertical_pos),
                                       false,
                                       F_SYNC,
                                       -1,
                                       false};
// Monitor view is accepted while tracking runs.
constexpr SettingRule kMonitorView = {"Func_AI_MonitorVIEW",
                                      R_0_1,
                                      false,
                                      0,
                                      0,
                                      false,
                                      false,
                                      false,
                                      true,
                                      offsetof(AiLastMemRecord, monitor_view),
                                      false,
                                      F_SYNC,
                                      -1,
                                      false};
// Track view is the only rule that restores the user offsets before synchronising.
constexpr SettingRule kTrackView = {"Func_AI_TrackVIEW",
                                    R_0_2,
                                    false,
                                    0,
                                    0,
                                    false,
                                    false,
                                    false,
                                    true,
                                    offsetof(AiLastMemRecord, track_view),
                                    false,
                                    F_VIEW,
                                    -1,
                                    false};
// The LED is only stored: no synchronisation and no AI command.
constexpr SettingRule kLed = {"Func_AI_TrackLedOnOff",
                              R_ON_OFF,
                              false,
                              0,
                              0,
                              false,
                              false,
                              false,
                              true,
                              offsetof(AiLastMemRecord, track_led),
                              false,
                              F_NONE,
                              -1,
                              false};
// Multi-target framing accepts any byte but only in mode 0 (only_modes 0x01) and with tracking
// off.
constexpr SettingRule kMultiTarget = {"Func_AI_MultiTargetFraming",
                                      R_ANY,
                                      true,
                                      0,
                                      0x01,
                                      false,
                                      false,
                                      false,
                                      true,
                                      offsetof(AiLastMemRecord, multi_target_framing),
                                      false,
                                      F_SYNC,
                                      -1,
                                      false};
// Partition everywhere accepts any byte in any mode while tracking is off.
constexpr SettingRule kPartitionEverywhere = {"Func_AI_PartitionEverywhere",
                                              R_ANY,
                                              true,
                                              0,
                                              0,
                                              false,
                                              false,
                                              false,
                                              true,
                                              offsetof(AiLastMemRecord, partition_everywhere),
                                              false,
                                              F_SYNC,
                                              -1,
                                              false};
// Pins track body's refused modes to 4 and 5 within the six modes.
static_assert((kTrackBody.refused_modes & kAllModes) == 0x30);

bool in_range(Range r, uint8_t v) {
  switch (r) {
    case R_0_1:
      return v <= 1;
    case R_0_2:
      return v <= 2;
    case R_0_3:
      return v <= 3;
    case R_ON_OFF:
      return v == AI_ON || v == AI_OFF;
    case R_ANY:
      return true;
  }
  // Reached only for a value outside the enumeration, which is refused.
  return false;
}

uint8_t *field_of(const SettingRule &r, AiLastMemRecord *lm) {
  uint8_t *at = reinterpret_cast<uint8_t *>(lm) + r.field;
  // A per-mode field is indexed by the active mode, e.g. sensitivity in mode 3 is the byte at
  // offset sensitivity + 3; a mode outside the table uses entry 0.
  return r.per_mode ? at + ai_mode_index(lm->track_mode) : at;
}

// Checks in order: range, infrared rule, tracking off, refused modes, only modes, then difference
// from the stored value.
bool acceptable(const SettingRule &r, const CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  if (!in_range(r.range, p0)) return false;
  if (r.ir_rule && !AiIrRuleOk(slot)) return false;
  // Works on the unlocked snapshot, which reads the last memory, so it must only be reached once
  // the segments exist.
  AiLastMemRecord snap = AiPeekLastMem();
  AiLastMemRecord *lm = &snap;
  const uint8_t mode = lm->track_mode;
  if (r.need_off && lm->tracking_on != AI_OFF) return false;
  // Modes of 8 and up skip the refused-mode check and fail any only-modes rule; e.g. track body in
  // mode 4: 1 << 4 is 0x10, inside 0x30, refused.
  if (mode < 8 && (r.refused_modes & (1u << mode)) != 0) return false;
  if (r.only_modes != 0 && (mode >= 8 || (r.only_modes & (1u << mode)) == 0)) return false;
  // The comparison uses the snapshot's value for the active mode.
  if (r.differ && *field_of(r, lm) == p0) return false;
  return true;
}

// Acceptance and execution share one entry: the ack state is set, and in the accept-only pass the
// handler returns before changing anything.
void run_setting(const SettingRule &r, CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // The segments check comes first, so acceptable is not reached with a missing last memory.
  if (!AiSegmentsReady() || !acceptable(r, slot)) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t p0 = slot->cmd.param[0];
  if (r.print) {
    printf("%s = %u\n", r.name, p0);
    fflush(stdout);
  }
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    uint8_t *field = field_of(r, g_pAI_LastMem);
    // An unchanged value with always unset ends here, under the lock: no synchronisation and no AI
    // command.
    if (*field == p0 && !r.always) return;
    *field = p0;
  }
  // The view change copies the calibration record's user offsets back into the AI information,
  // dropping any unapplied live adjustment; if those locks cannot be taken this is skipped and
  // synchronisation still follows.
  if (r.follow == F_VIEW) {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_CALI);
    if (lock.ok()) {
      g_pAI_Info->user_pan_offset = g_pAI_TrackCali->user_pan;
      g_pAI_Info->user_tilt_offset = g_pAI_TrackCali->user_tilt;
    }
  }
  if (r.follow != F_NONE) s32AICfg_SyncTrackSetting();
  // The AI command is sent after the synchronisation, with P0 or without a value as the rule says.
  if (r.ai_command >= 0) {
    if (r.command_value)
      AiCfg_SendCommand1(static_cast<uint16_t>(r.ai_command), p0);
    else
      vFuncTable_Set_to_AI(static_cast<uint16_t>(r.ai_command), nullptr, 0);
  }
}

}  // namespace

// Each handler below only picks its rule.
void Func_AI_TrackSensitivity(CmdSlot *slot) {
  run_setting(kSensitivity, slot);
}
void Func_AI_TrackTargetLostTime(CmdSlot *slot) {
  run_setting(kLostTime, slot);
}
void Func_AI_TrackTargetLostAction(CmdSlot *slot) {
  run_setting(kLostAction, slot);
}
void Func_AI_TrackSpeed(CmdSlot *slot) {
  run_setting(kSpeed, slot);
}
void Func_AI_TrackTriggerZoneEn(CmdSlot *slot) {
  run_setting(kTriggerZoneEn, slot);
}
void Func_AI_TrackBody(CmdSlot *slot) {
  run_setting(kTrackBody, slot);
}
void Func_AI_TrackBodyInFrame(CmdSlot *slot) {
  run_setting(kBodyInFrame, slot);
}
void Func_AI_TrackGesturing(CmdSlot *slot) {
  run_setting(kGesture, slot);
}
void Func_AI_LensVerticalPosition(CmdSlot *slot) {
  run_setting(kLensVertical, slot);
}
void Func_AI_MonitorVIEW(CmdSlot *slot) {
  run_setting(kMonitorView, slot);
}
void Func_AI_TrackVIEW(CmdSlot *slot) {
  run_setting(kTrackView, slot);
}
void Func_AI_TrackLedOnOff(CmdSlot *slot) {
  run_setting(kLed, slot);
}
void Func_AI_MultiTargetFraming(CmdSlot *slot) {
  run_setting(kMultiTarget, slot);
}
void Func_AI_PartitionEverywhere(CmdSlot *slot) {
  run_setting(kPartitionEverywhere, slot);
}

// Framing size: the field depends on the mode (3: auto framing, 4: partition framing).
void Func_AI_TrackFramingSize(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  // Refused by default and accepted only with P0 0..2, tracking off and mode 3 or 4.
  slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (AiSegmentsReady() && p0 <= 2) {
    const AiLastMemRecord snap = AiPeekLastMem();
    const AiLastMemRecord *lm = &snap;
    if (lm->tracking_on == AI_OFF && (lm->track_mode == 3 || lm->track_mode == 4))
      slot->cmd.ack_state = ACK_STATE_ACCEPT;
  }
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p0);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    // The mode is checked again under the lock since it may have changed after the unlocked
    // acceptance; any other mode now ends the command quietly.
    if (lm->track_mode != 3 && lm->track_mode != 4) return;
    // Mode 3 keeps the auto framing size and mode 4 the partition framing size; an equal value
    // skips the synchronisation.
    uint8_t *field = lm->track_mode == 3 ? &lm->framing_size_auto : &lm->framing_size_partition;
    if (*field == p0) return;
    *field = p0;
  }
  s32AICfg_SyncTrackSetting();
}
