// Tracking presets: user presets 101..111 double as the positions of tracking zones (101..108),
// the target-lost positions (109, 110) and the stage position (111).
#include <stdio.h>
#include <string.h>

#include "ai/ai_memory.h"
#include "ai_internal.h"

// Declared here and defined in ai_sync.cpp, where the preset reader is kept; AiCfg_SetPresetAccess
// forwards its reader through it.
void AiCfg_SetPresetReaderInternal(AiPresetReader reader);

namespace {

// Called with preset 110 by vFunc_TrackingStartPosSave just before the start position is stored.
// It stays null until AiCfg_SetPresetAccess sets it, and a null saver is skipped.
AiPresetSaver g_preset_saver = nullptr;

// The zone and position slots of presets 101..108.
struct ZonePreset {
  AiBox *drawn;      // where the AI process draws it (AI information)
  AiBox *zone;       // where it is kept (AI last memory)
  AiPtz *positions;  // the four preset positions of the mode (AI information)
  AiBox *zones;      // the four zones of the mode (AI last memory)
  // Slot of the preset within its mode, 0..3.
  int index;
  // The partition mode of the preset; also the index into lost_ptz.
  uint8_t mode;
};

// Maps preset n to its slots. Presets 101..104 are the tracking zones and 105..108 the framing
// zones; for example n = 106 gives framing with index 1. Expects n in 101..108 and both records
// attached, and callers check both.
ZonePreset zone_preset(int n) {
  const bool framing = n >= 105;
  const int i = framing ? n - 105 : n - 101;
  AiInfoRecord *info = g_pAI_Info;
  AiLastMemRecord *lm = g_pAI_LastMem;
  ZonePreset z{};
  z.index = i;
  z.mode = framing ? AI_MODE_PARTITION_FRAMING : AI_MODE_PARTITION_TRACKING;
  z.drawn = framing ? &info->zones_partition_framing[i] : &info->zones_partition_tracking[i];
  // The whole array of four, so that derive_lost_ptz can scan every zone of the mode.
  z.zones = framing ? lm->zones_partition_framing : lm->zones_partition_tracking;
  z.zone = &z.zones[i];
  z.positions = framing ? info->preset_partition_framing : info->preset_partition_tracking;
  return z;
}

// The mode's target-lost position: the position of its first zone that has an extent.
void derive_lost_ptz(const ZonePreset &z) {
  // A zone whose x2 or y2 is 0 counts as empty, and when all four are empty lost_ptz keeps its old
  // value. Example: zones 0 and 1 empty, zone 2 with x2 = 640 and y2 = 360, so lost_ptz takes
  // positions[2].
  for (int i = 0; i < 4; ++i) {
    if (z.zones[i].x2 != 0 && z.zones[i].y2 != 0) {
      g_pAI_LastMem->lost_ptz[z.mode] = z.positions[i];
      return;
    }
  }
}

bool ready() {
  // Both the AI information and the AI last memory must be attached before any preset code touches
  // them.
  return g_pAI_Info != nullptr && g_pAI_LastMem != nullptr;
}

}  // namespace

// Passing nullptr for both, as the test fixture does, leaves the AI information sync with zero
// positions and skips the saver call.
void AiCfg_SetPresetAccess(AiPresetReader reader, AiPresetSaver saver) {
  AiCfg_SetPresetReaderInternal(reader);
  g_preset_saver = saver;
}

int s32Func_TrackingPresetAvailable(int n) {
  // Presets 80 and 81 report 0; every other number reports 1.
  return n == 80 || n == 81 ? 0 : 1;
}

// Asked in the acceptance phase of a preset recall (dispatcher's main thread): two bytes read
// without the semaphore, so that a hung AI program cannot stall the dispatcher.
int s32Func_TrackingPresetRecallAvailable(int n) {
  // Without the segments, a recall is always allowed.
  if (!ready()) return 1;
  const uint8_t mode = __atomic_load_n(&g_pAI_LastMem->track_mode, __ATOMIC_ACQUIRE);
  const uint8_t on = __atomic_load_n(&g_pAI_LastMem->tracking_on, __ATOMIC_ACQUIRE);
  // Presets 80 and 81 are refused only in centerstage mode. Any other preset is refused only while
  // tracking is on outside centerstage.
  if (n == 80 || n == 81) return mode != AI_MODE_CENTERSTAGE ? 1 : 0;
  return on != AI_ON || mode == AI_MODE_CENTERSTAGE ? 1 : 0;
}

int s32Func_TrackingPresetSave(int n, int sync, int with_position) {
  // Returns 0 for n outside 101..111, for unattached records or for a failed lock, and 1
  // otherwise.
  if (n < 101 || n > 111 || !ready()) return 0;
  const AiPtz here = AiCfg_CurrentPtz();
  {
    // The scope drops the semaphores before s32AICfg_SyncTrackSetting takes them again. This
    // thread already holding one would make that wait time out, and held_here would block the
    // takeover.
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) return 0;
    AiInfoRecord *info = g_pAI_Info;
    AiLastMemRecord *lm = g_pAI_LastMem;
    if (n <= 108) {
      const ZonePreset z = zone_preset(n);
      *z.zone = ai_clamp_box(*z.drawn);
      z.positions[z.index] = here;
      derive_lost_ptz(z);
    } else if (n == 109) {
      info->preset_lost = here;
    } else if (n == 110) {
      info->preset_start = here;
    } else {
      // A stage zone that clamps to nothing becomes the full picture. The position is stored only
      // when with_position is 1.
      AiBox stage = ai_clamp_box(info->zone_stage);
      if (ai_box_zero(stage)) stage = kAiFullPicture;
      lm->zone_stage = stage;
      if (with_position == 1) info->preset_stage = here;
    }
  }
  if (sync == 1) s32AICfg_SyncTrackSetting();
  return 1;
}

int s32Func_TrackingPresetClear(int n) {
  // Clearing zeroes only the position; the kept zones and stage zone stay.
  if (n < 101 || n > 111 || !ready()) return 0;
  AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
  if (!lock.ok()) return 0;
  AiInfoRecord *info = g_pAI_Info;
  if (n <= 108) {
    const ZonePreset z = zone_preset(n);
    z.positions[z.index] = AiPtz{};
    // If the cleared zone is the mode's first zone with an extent, lost_ptz now becomes the zero
    // position.
    derive_lost_ptz(z);
  } else if (n == 109) {
    info->preset_lost = AiPtz{};
  } else if (n == 110) {
    info->preset_start = AiPtz{};
  } else {
    info->preset_stage = AiPtz{};
  }
  return 1;
}

int s32Func_TrackingPresetLoad(int n) {
  // Runs after a recall. For presets other than 80 and 81 it re-derives the active mode from the
  // stored state, publishes and syncs, then restarts centerstage or tracking in the AI program.
  if (!ready()) return 0;
  if (n != 80 && n != 81) {
    const AiPtz here = AiCfg_CurrentPtz();  // the recall has put the camera on preset n
    {
      AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
      if (!lock.ok()) return 0;
      AiInfoRecord *info = g_pAI_Info;
      AiLastMemRecord *lm = g_pAI_LastMem;
      // Centerstage applies when the AI information shows it active and switched on, or when it is
      // the stored mode.
      const bool centerstage =
          (info->active_mode == AI_MODE_CENTERSTAGE && lm->centerstage_on == AI_ON) ||
          lm->track_mode == AI_MODE_CENTERSTAGE;
      if (centerstage) {
        lm->track_mode = AI_MODE_CENTERSTAGE;
        lm->centerstage_ptz = here;
        info->tracking_active = AI_OFF;
        info->framing_active = AI_OFF;
        lm->tracking_on = lm->centerstage_on;
        lm->last_tracking_mode = lm->track_mode;
        lm->tracking_type = AI_TYPE_TRACKING;
      } else if (lm->track_mode == 3 || lm->track_mode == 4) {
        info->tracking_active = AI_OFF;
        info->framing_active = lm->tracking_on;
        lm->last_framing_mode = lm->track_mode;
        lm->tracking_type = AI_TYPE_FRAMING;
      } else {
        info->tracking_active = lm->tracking_on;
        info->framing_active = AI_OFF;
        // The mode is kept only when ai_mode_index returns it unchanged; any other value stores 0.
        lm->last_tracking_mode =
            ai_mode_index(lm->track_mode) == lm->track_mode ? lm->track_mode : 0;
        lm->tracking_type = AI_TYPE_TRACKING;
      }
      // Runs while INFO and LASTMEM are still held, as its _Locked suffix expects.
      vAICfg_PublishZones_Locked();
    }
    // Runs outside the lock block, because the sync takes all four semaphores itself.
    s32AICfg_SyncTrackSetting();
  }
  uint8_t centerstage_on = AI_OFF;
  bool active = false;
  {
    // Read after any change above, and also for presets 80 and 81, which skip that block.
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) return 0;
    centerstage_on = g_pAI_LastMem->centerstage_on;
    active = g_pAI_Info->tracking_active == AI_ON || g_pAI_Info->framing_active == AI_ON;
  }
  // n == 200 never takes the centerstage branch and falls through to the tracking check.
  if (n != 200 && centerstage_on == AI_ON) {
    printf("AI CenterStage ON\n");
    fflush(stdout);
    vFuncTable_Set_to_AI(AI_CMD_VIEW_REFRESH, nullptr, 0);
    AiCfg_SendCommand1(AI_CMD_CENTERSTAGE, 2);
  } else if (active) {
    printf("AI Tracking ON\n");
    fflush(stdout);
    AiCfg_SendCommand1(AI_CMD_TRACKING, AI_ON);
  }
  return 1;
}

void vFunc_TrackingStartPosSave() {
  // Acts only when the current mode's lost action is 2, which s32AICfg_SyncTrackSetting maps to
  // the start position of preset 110.
  if (!ready()) return;
  uint8_t action = 0;
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) return;
    action = g_pAI_LastMem->lost_action[ai_mode_index(g_pAI_LastMem->track_mode)];
  }
  if (action != 2) return;
  if (g_preset_saver != nullptr) g_preset_saver(110);
  // with_position has no effect for 110. sync = 0 leaves the track setting unchanged until a later
  // sync.
  s32Func_TrackingPresetSave(110, 0, 1);
}
