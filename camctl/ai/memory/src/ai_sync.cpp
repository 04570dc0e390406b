// Publishing the settings for the AI process: the AI information sync at start-up, the track
// setting rebuilt after every change, and the small accessors other areas use.
#include <stdio.h>
#include <string.h>

#include "ai/ai_geometry.h"
#include "ai/ai_memory.h"
#include "ai_internal.h"
#include "camctl_locks.h"
#include "runtime/system_info.h"
#include "settings/last_mem_store.h"

namespace {

// Set through AiCfg_SetPresetAccess. While it is null, every preset reads as the zero position.
AiPresetReader g_preset_reader = nullptr;

AiPtz preset_ptz(int n) {
  int32_t pan = 0, tilt = 0;
  uint16_t zoom = 0;
  // A missing reader, or a reader not returning 1, gives the zero position.
  if (g_preset_reader == nullptr || g_preset_reader(n, &pan, &tilt, &zoom) != 1) return AiPtz{};
  return AiCfg_ToAiPtz(pan, tilt, zoom);
}

AiPtz adjusted(AiPtz p, uint8_t mirror, uint8_t flip) {
  int16_t pan = p.pan, tilt = p.tilt;
  // The result bits are not needed here; zoom is untouched.
  u8AI_PTZMirrorFlipGet(&pan, &tilt, mirror, flip);
  p.pan = pan;
  p.tilt = tilt;
  return p;
}

void put(AiTrackSetRecord *ts, uint32_t offset, const void *data, size_t n) {
  // offset is a byte offset into the track setting record; callers keep offset + n inside it.
  memcpy(reinterpret_cast<uint8_t *>(ts) + offset, data, n);
}

bool privacy_on() {
  const SystemInfoRecord *si = SysInfo();
  if (si == nullptr) return false;
  // Read without a lock, with an acquire load of the shared system information.
  return (__atomic_load_n(&si->pt_bits, __ATOMIC_ACQUIRE) & SYSINFO_PT_PRIVACY) != 0;
}

}  // namespace

void AiCfg_SetPresetReaderInternal(AiPresetReader reader) {
  g_preset_reader = reader;
}

uint8_t u8AI_PTZMirrorFlipGet(int16_t *pan, int16_t *tilt, uint8_t pict_mirror, uint8_t pict_flip) {
  // A value of 2 turns the picture, so pan or tilt is negated. The result has bit 1 for pan and
  // bit 2 for tilt. Example: mirror 2, flip 3, pan 120 gives pan -120 and returns 1.
  uint8_t r = 0;
  if (pict_mirror == 2) {
    *pan = static_cast<int16_t>(-static_cast<int32_t>(*pan));
    r |= 1;
  }
  if (pict_flip == 2) {
    *tilt = static_cast<int16_t>(-static_cast<int32_t>(*tilt));
    r |= 2;
  }
  return r;
}

AiPtz AiCfg_ToAiPtz(int32_t pan_steps, int32_t tilt_steps, uint16_t zoom) {
  AiPtz p{};
  // Integer division truncates toward zero: pan steps 1234 give 123, tilt steps -17 give -3. Zoom
  // is capped at AI_ZOOM_MAX.
  p.pan = static_cast<int16_t>(pan_steps / 10);
  p.tilt = static_cast<int16_t>(tilt_steps / 5);
  p.zoom = zoom > AI_ZOOM_MAX ? AI_ZOOM_MAX : zoom;
  return p;
}

void AiCfg_MirrorFlip(uint8_t *mirror, uint8_t *flip) {
  *mirror = 3;
  *flip = 3;
  // Without the last memory, both stay 3, a value that negates nothing.
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  *mirror = pOrvane_LastMemroy->pict_mirror;
  *flip = pOrvane_LastMemroy->pict_flip;
  OSMutexUnlock(&Last_mem_mutex);
}

AiPtz AiCfg_CurrentPtz() {
  // The mutex is held only while the three positions are copied.
  if (pOrvane_LastMemroy == nullptr) return AiPtz{};
  OSMutexLock(&Last_mem_mutex);
  const int32_t pan = pOrvane_LastMemroy->pan_pos, tilt = pOrvane_LastMemroy->tilt_pos;
  const uint16_t zoom = pOrvane_LastMemroy->zoom_pos;
  OSMutexUnlock(&Last_mem_mutex);
  return AiCfg_ToAiPtz(pan, tilt, zoom);
}

void vAICfg_PublishZones_Locked() {
  const AiLastMemRecord *lm = g_pAI_LastMem;
  AiInfoRecord *info = g_pAI_Info;
  // The caller holds INFO and LASTMEM. The trigger zone and block areas come from the current
  // mode's slot, the other zones are shared by all modes.
  const int m = ai_mode_index(lm->track_mode);
  info->trigger_zone = lm->trigger_zone[m];
  memcpy(info->block_areas, lm->block_areas[m], sizeof info->block_areas);
  info->zone_everywhere = lm->zone_everywhere;
  info->zone_stage = lm->zone_stage;
  memcpy(info->zones_partition_tracking, lm->zones_partition_tracking,
         sizeof info->zones_partition_tracking);
  memcpy(info->zones_partition_framing, lm->zones_partition_framing,
         sizeof info->zones_partition_framing);
  info->active_mode = lm->track_mode;
}

int s32AICfg_SyncAI_Info() {
  // Takes no semaphore. Returns 1 even when nothing is attached.
  if (g_pAI_Info == nullptr || g_pAI_LastMem == nullptr) return 1;
  AiInfoRecord *info = g_pAI_Info;
  const AiLastMemRecord *lm = g_pAI_LastMem;
  // Clears the AI information up to AI_INFO_RESULTS_END, including its results and camera state.
  memset(info, 0, AI_INFO_RESULTS_END);
  uint8_t tracking = AI_OFF, framing = AI_OFF;
  if (lm->tracking_on == AI_ON) {
    // Modes 3 and 4 mean framing, mode 5 neither, and any other mode tracking, and only while
    // tracking_on is AI_ON.
    if (lm->track_mode == 3 || lm->track_mode == 4)
      framing = AI_ON;
    else if (lm->track_mode != 5)
      tracking = AI_ON;
  }
  info->tracking_active = tracking;
  info->framing_active = framing;
  memset(info->set3, 3, sizeof info->set3);
  vAICfg_PublishZones_Locked();
  // Presets 101..104 fill the tracking positions and 105..108 the framing positions, read through
  // the preset reader.
  for (int i = 0; i < 4; ++i) {
    info->preset_partition_tracking[i] = preset_ptz(101 + i);
    info->preset_partition_framing[i] = preset_ptz(105 + i);
  }
  info->preset_stage = preset_ptz(111);
  info->preset_lost = preset_ptz(109);
  info->preset_start = preset_ptz(110);
  if (g_pAI_TrackCali != nullptr) {
    info->user_pan_offset = g_pAI_TrackCali->user_pan;
    info->user_tilt_offset = g_pAI_TrackCali->user_tilt;
  }
  return 1;
}

int s32AICfg_SyncTrackSetting() {
  // Returns 1 even when records are missing or the lock fails, so callers cannot tell that nothing
  // was published.
  if (g_pAI_TrackSet == nullptr || g_pAI_Info == nullptr || g_pAI_LastMem == nullptr) return 1;
  AiLock lock(AI_LOCK_TRACKSET | AI_LOCK_INFO | AI_LOCK_LASTMEM | AI_LOCK_CALI);
  if (!lock.ok()) return 1;
  uint8_t mirror = 3, flip = 3;
  AiCfg_MirrorFlip(&mirror, &flip);

  AiTrackSetRecord *ts = g_pAI_TrackSet;
  const AiLastMemRecord *lm = g_pAI_LastMem;
  const AiInfoRecord *info = g_pAI_Info;
  const uint8_t mode = lm->track_mode;
  const int m = ai_mode_index(mode);

  ts->mode = mode;
  // Privacy forces tracking off. In centerstage mode the published value is left as it is, so only
  // vAICfg_Set_TrackingOnOff changes it there.
  if (privacy_on())
    ts->tracking_on = AI_OFF;
  else if (mode != AI_MODE_CENTERSTAGE)
    ts->tracking_on = lm->tracking_on;
  ts->target_id = lm->target_id;
  ts->trigger_zone_en = lm->trigger_zone_en[m];
  ts->sensitivity = lm->sensitivity[m];
  ts->lost_time = lm->lost_time[m];
  ts->lost_action = lm->lost_action[m];
  ts->speed = lm->speed[m];
  ts->track_body = lm->track_body[m];
  ts->body_in_frame = lm->body_in_frame[m];
  ts->gesture = lm->gesture;
  ts->pict_mirror = mirror;
  ts->pict_flip = flip;
  ts->monitor_view = lm->monitor_view;
  ts->track_view = lm->track_view;
  ts->lens_vertical_pos = lm->lens_vertical_pos;
  // Lost action 0 publishes preset 109, 2 publishes preset 110 and 3 the mode's own lost_ptz; any
  // other action leaves the previous lost_ptz.
  switch (lm->lost_action[m]) {
    case 0:
      ts->lost_ptz = adjusted(info->preset_lost, mirror, flip);
      break;
    case 2:
      ts->lost_ptz = adjusted(info->preset_start, mirror, flip);
      break;
    case 3:
      // The mode check keeps the lost_ptz index in range.
      if (mode < AI_MODE_CENTERSTAGE) ts->lost_ptz = adjusted(lm->lost_ptz[mode], mirror, flip);
      break;
    default:
      break;
  }
  ts->trigger_zone = lm->trigger_zone[m];
  memcpy(ts->block_areas, lm->block_areas[m], sizeof ts->block_areas);
  ts->partition_everywhere = lm->partition_everywhere;

  // The mode area is cleared so that data of an earlier mode does not remain beside the new one.
  memset(ts->mode_data, 0, sizeof ts->mode_data);
  switch (mode) {
    case AI_MODE_EVERYWHERE:
      put(ts, AI_TS_ZONE, &lm->zone_everywhere, sizeof(AiBox));
      // Everywhere mode with multi-target framing is published as auto framing, with its framing
      // size.
      if (lm->multi_target_framing == AI_ON) {
        ts->mode = AI_MODE_AUTO_FRAMING;
        put(ts, AI_TS_FRAMING_SIZE, &lm->framing_size_auto, 1);
      }
      break;
    case AI_MODE_STAGE: {
      put(ts, AI_TS_ZONE, &lm->zone_stage, sizeof(AiBox));
      const AiPtz p = adjusted(info->preset_stage, mirror, flip);
      put(ts, AI_TS_STAGE_PTZ, &p, sizeof p);
      break;
    }
    case AI_MODE_PARTITION_TRACKING:
    case AI_MODE_PARTITION_FRAMING: {
      const bool framing = mode == AI_MODE_PARTITION_FRAMING;
      put(ts, AI_TS_ZONE, framing ? lm->zones_partition_framing : lm->zones_partition_tracking,
          4 * sizeof(AiBox));
      for (int i = 0; i < 4; ++i) {
        const AiPtz p = adjusted(
            framing ? info->preset_partition_framing[i] : info->preset_partition_tracking[i],
            mirror, flip);
        // Positions are packed 6 bytes apart, so zone 2 lands at AI_TS_ZONE_PTZ + 12.
        put(ts, AI_TS_ZONE_PTZ + 6 * i, &p, sizeof p);
      }
      if (framing) put(ts, AI_TS_PARTITION_SIZE, &lm->framing_size_partition, 1);
      break;
    }
    case AI_MODE_AUTO_FRAMING:
      put(ts, AI_TS_ZONE, &kAiFullPicture, sizeof(AiBox));
      put(ts, AI_TS_FRAMING_SIZE, &lm->framing_size_auto, 1);
      break;
    case AI_MODE_CENTERSTAGE: {
      AiGeoSettings g{};
      g.track_view = lm->track_view;
      g.lens_vertical_pos = lm->lens_vertical_pos;
      g.pict_mirror = mirror;
      g.pict_flip = flip;
      // Without the calibration segment the box uses zeroed calibration.
      if (g_pAI_TrackCali != nullptr) g.cali = *g_pAI_TrackCali;
      // The box comes from the stored position; the published position is adjusted.
      const AiBox box = AiGeo_PtzToBox(lm->centerstage_ptz, g);
      const AiPtz p = adjusted(lm->centerstage_ptz, mirror, flip);
      put(ts, AI_TS_CS_PTZ, &p, sizeof p);
      put(ts, AI_TS_CS_BOX, &box, sizeof box);
      put(ts, AI_TS_CS_ON, &lm->centerstage_on, 1);
      break;
    }
    default:
      break;
  }
  return 1;
}

void vAICfg_Set_TrackingOnOff(uint8_t value) {
  // Changes only tracking_on; the rest of the track setting stays as last synced.
  if (g_pAI_TrackSet == nullptr) return;
  AiLock lock(AI_LOCK_TRACKSET);
  if (!lock.ok()) return;
  g_pAI_TrackSet->tracking_on = value;
}

void vAICfg_SetCameraState(uint8_t state) {
  if (g_pAI_Info == nullptr) return;
  AiLock lock(AI_LOCK_INFO);
  if (lock.ok()) g_pAI_Info->camera_state = state;
}

// One byte, read without the semaphore: the manual pan/tilt/zoom/focus commands ask this in
// their acceptance phase on the dispatcher's main thread, which a hung AI program holding the
// semaphore must not stall.
int s32AICfg_Get_LstTrackingStatus() {
  if (g_pAI_LastMem == nullptr) return 0;
  return __atomic_load_n(&g_pAI_LastMem->tracking_on, __ATOMIC_ACQUIRE) == AI_ON ? 1 : 0;
}

void vAICfg_TargetLostPTZSave(uint8_t mode, int16_t pan, int16_t tilt, uint16_t zoom) {
  // Centerstage and higher modes are ignored. Zoom is stored 200 lower, and values of 200 or below
  // become 0, so zoom 1200 is stored as 1000.
  if (mode >= AI_MODE_CENTERSTAGE || g_pAI_LastMem == nullptr) return;
  const uint16_t stored = zoom > 200 ? static_cast<uint16_t>(zoom - 200) : 0;
  printf("Zoom %X, %X\n", zoom, stored);
  fflush(stdout);
  AiLock lock(AI_LOCK_LASTMEM);
  if (!lock.ok()) return;
  g_pAI_LastMem->lost_ptz[mode] = AiPtz{pan, tilt, stored};
}
