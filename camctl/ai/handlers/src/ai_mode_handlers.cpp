// Tracking mode and type, CenterStage, target selection and blocked areas.
#include <stdio.h>
#include <string.h>

#include "ai/ai_handlers.h"
#include "ai/ai_memory.h"
#include "ai_handler_util.h"
#include "handler_contract.h"

namespace {

// Caps only the upper edges at the picture size; values already inside pass unchanged.
AiBox clamp_box(AiBox b) {
  if (b.x1 > AI_PICTURE_W) b.x1 = AI_PICTURE_W;
  if (b.x2 > AI_PICTURE_W) b.x2 = AI_PICTURE_W;
  if (b.y1 > AI_PICTURE_H) b.y1 = AI_PICTURE_H;
  if (b.y2 > AI_PICTURE_H) b.y2 = AI_PICTURE_H;
  return b;
}

// Clamps to 0..hi: -5 gives 0 and hi + 20 gives hi.
uint16_t clamp_u16(int32_t v, int32_t hi) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > hi ? hi : v);
}

void refuse_unless(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
}

}  // namespace

void Func_AI_TrackMode(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  bool ok = false;
  if (AiSegmentsReady()) {
    const AiLastMemRecord snap = AiPeekLastMem();
    const AiLastMemRecord *lm = &snap;
    // Two cases are accepted: with tracking off, any mode 0..5 unless CenterStage is on; with
    // tracking on, only mode 5 and only while CenterStage is on.
    ok = ((lm->tracking_on == AI_OFF && p0 <= 5 && lm->centerstage_on != AI_ON) ||
          (lm->tracking_on == AI_ON && p0 == 5 && lm->centerstage_on == AI_ON));
  }
  refuse_unless(slot, ok);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p0);
  fflush(stdout);
  bool changed = false;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    // An unchanged mode skips the bookkeeping and the synchronisation, but the zones are still
    // published.
    if (p0 != lm->track_mode) {
      changed = true;
      lm->track_mode = p0;
      // Modes 0..2 are remembered as the last tracking mode, 3..4 as the last framing mode; 5
      // records CenterStage, makes tracking follow the CenterStage switch and drops both active
      // flags.
      if (p0 <= 2) {
        lm->last_tracking_mode = p0;
        lm->tracking_type = AI_TYPE_TRACKING;
      } else if (p0 <= 4) {
        lm->last_framing_mode = p0;
        lm->tracking_type = AI_TYPE_FRAMING;
      } else {
        lm->last_tracking_mode = AI_MODE_CENTERSTAGE;
        lm->tracking_type = AI_TYPE_TRACKING;
        lm->tracking_on = lm->centerstage_on;
        g_pAI_Info->tracking_active = AI_OFF;
        g_pAI_Info->framing_active = AI_OFF;
      }
    }
    vAICfg_PublishZones_Locked();
  }
  if (changed) s32AICfg_SyncTrackSetting();
}

void Func_AI_TrackingType(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  bool ok = false;
  if (AiSegmentsReady() && (p0 == AI_TYPE_TRACKING || p0 == AI_TYPE_FRAMING)) {
    const AiLastMemRecord snap = AiPeekLastMem();
    // Refused when the requested type is already set or the mode is CenterStage.
    ok = snap.tracking_type != p0 && snap.track_mode != AI_MODE_CENTERSTAGE;
  }
  refuse_unless(slot, ok);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p0);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    lm->tracking_on = AI_OFF;
    g_pAI_Info->tracking_active = AI_OFF;
    g_pAI_Info->framing_active = AI_OFF;
    lm->tracking_type = p0;
    // Switching type stops tracking and restores that type's last mode, e.g. framing with
    // last_framing_mode 4 gives track_mode 4.
    lm->track_mode = p0 == AI_TYPE_TRACKING ? lm->last_tracking_mode : lm->last_framing_mode;
  }
  s32AICfg_SyncTrackSetting();
}

void Func_AI_TrackCenterStageOnOff(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  bool ok = false;
  if (AiSegmentsReady() && (p0 == AI_ON || p0 == AI_OFF)) {
    const AiLastMemRecord snap = AiPeekLastMem();
    const AiLastMemRecord *lm = &snap;
    // Only in CenterStage mode; switching on while already on is refused, switching off is
    // accepted either way.
    ok = lm->track_mode == AI_MODE_CENTERSTAGE && !(p0 == AI_ON && lm->centerstage_on == AI_ON);
  }
  refuse_unless(slot, ok);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p0);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    g_pAI_Info->tracking_active = AI_OFF;
    g_pAI_Info->framing_active = AI_OFF;
    lm->centerstage_on = p0;
    lm->tracking_on = p0;
    lm->last_tracking_mode = AI_MODE_CENTERSTAGE;
    if (p0 == AI_ON) lm->target_id = 0xFFFF;
  }
  // Runs after the locks are released; the synchronisation follows and
  // vAICfg_Set_TrackingOnOff(AI_OFF) comes last.
  if (p0 == AI_ON) vFunc_TrackingStartPosSave();
  s32AICfg_SyncTrackSetting();
  vAICfg_Set_TrackingOnOff(AI_OFF);
}

void Func_AI_ID_TOGGLE(CmdSlot *slot) {
  refuse_unless(slot, AiSegmentsReady() && AiIrRuleOk(slot));
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, slot->cmd.param[0]);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_TRACKSET | AI_LOCK_INFO);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    const AiInfoRecord *info = g_pAI_Info;
    uint32_t count = info->target_count;
    // The reported count is capped at the table size; with no targets the track setting stays as
    // it is but the toggle command is still sent.
    if (count > AI_INFO_MAX_TARGETS) count = AI_INFO_MAX_TARGETS;
    if (count > 0) {
      // The index moves to the next target and wraps: with 3 targets and index 2, next is 3, which
      // becomes 0.
      uint32_t next = info->target_index + 1u;
      if (next >= count) next = 0;
      int16_t v[4];
      memcpy(v,
             reinterpret_cast<const uint8_t *>(info) + AI_INFO_TARGET_FIRST +
                 AI_INFO_TARGET_STRIDE * next,
             sizeof v);
      // The entry holds a corner and a size; the far corner is their sum capped at the picture,
      // e.g. 100 + 50 gives 150.
      const uint16_t box[4] = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                               clamp_u16(static_cast<int32_t>(v[0]) + v[2], AI_PICTURE_W),
                               clamp_u16(static_cast<int32_t>(v[1]) + v[3], AI_PICTURE_H)};
      // The box lands in the track setting's bytes 4..11.
      memcpy(reinterpret_cast<uint8_t *>(g_pAI_TrackSet) + 4, box, sizeof box);
    }
  }
  vFuncTable_Set_to_AI(AI_CMD_TARGET_TOGGLE, nullptr, 0);
}

void Func_AI_ID_SET(CmdSlot *slot) {
  // Accepted in every state; executing it only prints.
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  printf("Func_AI_ID_SET\n");
  fflush(stdout);
}

void Func_AI_TrackBlockAreaSave(CmdSlot *slot) {
  bool ok = false;
  if (AiSegmentsReady()) {
    ok = AiPeekLastMem().tracking_on == AI_OFF;
  }
  refuse_unless(slot, ok);
  if (HandlerAcceptOnly(slot)) return;
  printf("Func_AI_TrackBlockAreaSave\n");
  fflush(stdout);
  bool changed = false;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiBox areas[AI_BLOCK_AREAS];
    // The AI information's blocked areas are clamped in place and kept as a local copy for the
    // comparison.
    for (int i = 0; i < AI_BLOCK_AREAS; ++i) {
      areas[i] = clamp_box(g_pAI_Info->block_areas[i]);
      g_pAI_Info->block_areas[i] = areas[i];
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    // The set stored for the active mode, or set 0 when the mode is out of range, is replaced and
    // synchronised only when the clamped areas differ.
    AiBox *stored = lm->block_areas[ai_mode_index(lm->track_mode)];
    if (memcmp(stored, areas, sizeof areas) != 0) {
      memcpy(stored, areas, sizeof areas);
      changed = true;
    }
  }
  if (changed) s32AICfg_SyncTrackSetting();
}
