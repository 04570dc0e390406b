// Zones drawn by the user in the AI picture (AI information segment) taken over into the AI last
// memory, and the camera moved onto them: the everywhere zone of mode 0, the stage zone of mode 1,
// the trigger zone of the active mode, and the trigger and preview zones without storing.
#include <stdio.h>
#include <string.h>

#include "ai/ai_handlers.h"
#include "ai/ai_memory.h"
#include "ai/ai_zone_move.h"
#include "ai_handler_util.h"
#include "handler_contract.h"

namespace {

constexpr AiBox kFullPicture = {0, 0, AI_PICTURE_W, AI_PICTURE_H};
constexpr uint8_t kTriggerZoneOn = 2;

AiBox Clamp(AiBox b) {
  if (b.x1 > AI_PICTURE_W) b.x1 = AI_PICTURE_W;
  if (b.x2 > AI_PICTURE_W) b.x2 = AI_PICTURE_W;
  if (b.y1 > AI_PICTURE_H) b.y1 = AI_PICTURE_H;
  if (b.y2 > AI_PICTURE_H) b.y2 = AI_PICTURE_H;
  return b;
}

bool Same(const AiBox &a, const AiBox &b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// A zone with a width and a height: the camera can be moved onto it.
bool HasArea(const AiBox &b) {
  return b.x1 != b.x2 && b.y1 != b.y2;
}

// Acceptance of every zone command: the AI segments exist and tracking is off (plus extra).
// True when the handler must return now.
bool AcceptOnlyWhenOff(CmdSlot *slot, bool extra = true) {
  bool ok = false;
  if (AiSegmentsReady()) ok = AiPeekLastMem().tracking_on == AI_OFF && extra;
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return HandlerAcceptOnly(slot);
}

// Moves onto the zone; with lost_mode 0 or 1 the reached position becomes that mode's lost
// position.
void MoveOnto(const AiBox &zone, int lost_mode = -1) {
  if (!HasArea(zone)) return;
  const AiPtz reached = AiZone_MoveTo(zone);
  if (lost_mode >= 0) {
    vAICfg_TargetLostPTZSave(static_cast<uint8_t>(lost_mode), reached.pan, reached.tilt,
                             reached.zoom);
  }
}

// 419 and 413: clamps the drawn zone in place and moves onto it; nothing is stored.
void PreviewZone(CmdSlot *slot, AiBox AiInfoRecord::*field, bool print) {
  if (AcceptOnlyWhenOff(slot)) return;
  AiBox zone;
  {
    AiLock lock(AI_LOCK_INFO);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    zone = Clamp(g_pAI_Info->*field);
    g_pAI_Info->*field = zone;
  }
  if (print) {
    printf("TriggerZone = %d %d %d %d\n", zone.x1, zone.y1, zone.x2, zone.y2);
    fflush(stdout);
  }
  MoveOnto(zone);
}

}  // namespace

void Func_AI_TrackingZoneSave(CmdSlot *slot) {
  if (AcceptOnlyWhenOff(slot)) return;
  AiBox stored;
  bool changed = false;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiBox zone = Clamp(g_pAI_Info->zone_everywhere);
    if (Same(zone, AiBox{0, 0, 0, 0})) zone = kFullPicture;
    if (!Same(zone, g_pAI_LastMem->zone_everywhere)) {
      g_pAI_LastMem->zone_everywhere = zone;
      changed = true;
    }
    stored = g_pAI_LastMem->zone_everywhere;
  }
  if (changed) s32AICfg_SyncTrackSetting();
  MoveOnto(stored, AI_MODE_EVERYWHERE);
}

void Func_AI_StageZoneSave(CmdSlot *slot) {
  if (AcceptOnlyWhenOff(slot)) return;
  if (s32Func_TrackingPresetSave(111, 1, 0) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  AiBox stored;
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    stored = g_pAI_LastMem->zone_stage;
  }
  MoveOnto(stored, AI_MODE_STAGE);
}

void Func_AI_TrackTriggerZoneSave(CmdSlot *slot) {
  bool enabled = false;
  if (AiSegmentsReady()) {
    const AiLastMemRecord lm = AiPeekLastMem();
    enabled = lm.trigger_zone_en[ai_mode_index(lm.track_mode)] == kTriggerZoneOn;
  }
  if (AcceptOnlyWhenOff(slot, enabled)) return;
  AiBox stored;
  bool changed = false;
  uint8_t mode = 0;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    mode = g_pAI_LastMem->track_mode;
    AiBox *trigger = &g_pAI_LastMem->trigger_zone[ai_mode_index(mode)];
    const AiBox zone = Clamp(g_pAI_Info->trigger_zone);
    if (!Same(zone, *trigger)) {
      *trigger = zone;
      changed = true;
    }
    stored = *trigger;
  }
  printf("Mode=%u %d %d %d %d\n", mode, stored.x1, stored.y1, stored.x2, stored.y2);
  fflush(stdout);
  if (changed) s32AICfg_SyncTrackSetting();
  MoveOnto(stored);
}

void Func_AI_TriggerZone_To_PTZ(CmdSlot *slot) {
  PreviewZone(slot, &AiInfoRecord::trigger_zone, true);
}

void Func_AI_TrackZoneToPTZ(CmdSlot *slot) {
  PreviewZone(slot, &AiInfoRecord::preview_zone, false);
}
