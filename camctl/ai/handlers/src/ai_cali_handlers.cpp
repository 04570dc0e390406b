// Tracking calibration: the pan/tilt offsets of calibration sets 4 and 10 (identity item 34),
// the user offsets (item 35), their live adjustment, and the calibration view.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "ai/ai_geometry.h"
#include "ai/ai_handlers.h"
#include "ai/ai_memory.h"
#include "ai/ai_process.h"
#include "ai_handler_util.h"
#include "board/eeprom.h"
#include "handler_contract.h"
#include "runtime/os.h"

// Its two outputs become the picture mirror and flip of both the track setting and the geometry
// settings in vFunc_TrackUserOffsetCALI_Enable.
void AiCfg_MirrorFlip(uint8_t *mirror, uint8_t *flip);

namespace {}  // namespace

// The wait after a calibration view change (tests shorten it).
std::atomic<uint32_t> g_ai_settle_ms{AI_CALI_VIEW_SETTLE_MS};

namespace {

// Four parameter bytes as nibbles, most significant first.
int16_t nibbles(const uint8_t *p) {
  // Only the low nibble of each byte counts: bytes {1, 2, 3, 4} give 0x1234, and {15, 15, 15, 15}
  // give 0xFFFF, which the int16_t cast turns into -1.
  return static_cast<int16_t>(((p[0] & 15) << 12) | ((p[1] & 15) << 8) | ((p[2] & 15) << 4) |
                              (p[3] & 15));
}

// Clamps a widened sum to the int16_t range, so an offset of 32767 stepped up by 50 stays at 32767
// instead of wrapping.
int16_t saturate(int32_t v) {
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

// Every calibration command is refused while any of the four AI segments is missing; some handlers
// below narrow this further.
void accept_if_ready(CmdSlot *slot) {
  slot->cmd.ack_state = AiSegmentsReady() ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
}

// The user offsets of the calibration record as item 35's four bytes.
int save_user_item(int16_t pan, int16_t tilt) {
  // Pan fills bytes 0..1 and tilt bytes 2..3 in the host's byte order, the layout
  // reload_user_offsets_locked reads back; callers count a return of 1 as saved.
  uint8_t bytes[4];
  memcpy(bytes, &pan, 2);
  memcpy(bytes + 2, &tilt, 2);
  return AiCali_SaveItem(AI_EEPROM_ITEM_USER_CALI, bytes, sizeof bytes);
}

// Item 35 back into the calibration record and the AI information (caller holds both locks).
void reload_user_offsets_locked() {
  uint8_t bytes[4] = {};
  // A read that does not return 1 leaves both offsets at 0 instead of partly read bytes.
  if (Orvane_EEPROM_ID_Read_SR(AI_EEPROM_ITEM_USER_CALI, 0, sizeof bytes, bytes) != 1)
    memset(bytes, 0, sizeof bytes);
  int16_t pan, tilt;
  memcpy(&pan, bytes, 2);
  memcpy(&tilt, bytes + 2, 2);
  g_pAI_TrackCali->user_pan = pan;
  g_pAI_TrackCali->user_tilt = tilt;
  g_pAI_Info->user_pan_offset = pan;
  g_pAI_Info->user_tilt_offset = tilt;
}

}  // namespace

void vFunc_TrackPanoramicCALI(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  accept_if_ready(slot);
  // Overrides the readiness result, so the command runs only when the segments exist and P0 names
  // calibration set 4 or 10.
  if (p[0] != 4 && p[0] != 10) slot->cmd.ack_state = ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  // Pan comes from parameter bytes 1..4 and tilt from bytes 5..8, four nibbles each.
  const int16_t a = nibbles(p + 1), b = nibbles(p + 5);
  printf("%s = %u %d %d\n", __func__, p[0], a, b);
  fflush(stdout);
  uint8_t item[8];
  {
    AiLock lock(AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiTrackCaliRecord *c = g_pAI_TrackCali;
    if (p[0] == 4) {
      c->set4_pan = a;
      c->set4_tilt = b;
    } else {
      c->set10_pan = a;
      c->set10_tilt = b;
    }
    // Item 34 is the eight record bytes after the first, copied while the lock is held so they
    // match the values just written; the save then runs unlocked.
    memcpy(item, reinterpret_cast<const uint8_t *>(c) + 1, sizeof item);
  }
  // A failed save keeps the new values in memory and only reports the command as not executable.
  if (AiCali_SaveItem(AI_EEPROM_ITEM_PT_CALI, item, sizeof item) != 1)
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

void vFunc_TrackPanoramicUserCALI(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  accept_if_ready(slot);
  if (HandlerAcceptOnly(slot)) return;
  const int16_t pan = nibbles(p + 1), tilt = nibbles(p + 5);
  printf("%s = %d %d\n", __func__, pan, tilt);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    g_pAI_TrackCali->user_pan = pan;
    g_pAI_TrackCali->user_tilt = tilt;
    g_pAI_Info->user_pan_offset = pan;
    g_pAI_Info->user_tilt_offset = tilt;
  }
  if (save_user_item(pan, tilt) != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

void vFunc_TrackUserOffsetCALI_Adj(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  accept_if_ready(slot);
  if (HandlerAcceptOnly(slot)) return;
  // P0 and P1's low nibble form a code: P0 1 and P1 3 give 0x13, pan plus 50; 0x31 raises tilt by
  // 100; any other code leaves both offsets unchanged but the user-offset command is still sent.
  const uint8_t code = static_cast<uint8_t>((p[0] << 4) | (p[1] & 15));
  printf("%s = 0x%02X\n", __func__, code);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiInfoRecord *info = g_pAI_Info;
    // The offsets are adjusted as 32-bit values and saturated back, and the calibration record
    // follows; nothing reaches the EEPROM until vFunc_TrackUserOffsetCALI_Apply.
    int32_t pan = info->user_pan_offset, tilt = info->user_tilt_offset;
    if (code == 0x13) pan += 50;
    if (code == 0x23) pan -= 50;
    if (code == 0x31) tilt += 100;
    if (code == 0x32) tilt -= 100;
    info->user_pan_offset = saturate(pan);
    info->user_tilt_offset = saturate(tilt);
    g_pAI_TrackCali->user_pan = info->user_pan_offset;
    g_pAI_TrackCali->user_tilt = info->user_tilt_offset;
  }
  vFuncTable_Set_to_AI(AI_CMD_USER_OFFSET, nullptr, 0);
}

void vFunc_TrackUserOffsetCALI_Enable(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  accept_if_ready(slot);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p[0]);
  fflush(stdout);
  // Only a low nibble of 2 switches the calibration view on; every other value switches it off.
  const bool on = (p[0] & 15) == 2;
  {
    // All four locks are taken at once because the track setting is rebuilt from the last memory,
    // the calibration record and the AI information together.
    AiLock lock(AI_LOCK_TRACKSET | AI_LOCK_INFO | AI_LOCK_LASTMEM | AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    // Starts from the saved item 35, dropping any live adjustment that was not applied.
    reload_user_offsets_locked();
    AiTrackSetRecord *ts = g_pAI_TrackSet;
    AiLastMemRecord *lm = g_pAI_LastMem;
    uint8_t mirror = 3, flip = 3;
    AiCfg_MirrorFlip(&mirror, &flip);
    // The track setting of a CenterStage view on the stored CenterStage position.
    ts->mode = AI_MODE_CENTERSTAGE;
    ts->target_id = lm->target_id;
    // These eight bytes overwrite the track setting from trigger_zone_en onwards; P1 and P2 land
    // in its sixth and seventh bytes.
    const uint8_t view_bytes[8] = {3, 2, 0, 1, 2, p[1], p[2], 3};
    memcpy(&ts->trigger_zone_en, view_bytes, sizeof view_bytes);
    ts->pict_mirror = mirror;
    ts->pict_flip = flip;
    lm->tracking_on = AI_OFF;
    g_pAI_Info->tracking_active = AI_OFF;
    g_pAI_Info->framing_active = AI_OFF;
    ts->monitor_view = lm->monitor_view;
    ts->track_view = lm->track_view;
    ts->lens_vertical_pos = lm->lens_vertical_pos;
    memset(reinterpret_cast<uint8_t *>(ts) + 32, 0, 110 - 32);
    AiGeoSettings g{};
    g.track_view = lm->track_view;
    g.lens_vertical_pos = lm->lens_vertical_pos;
    g.pict_mirror = mirror;
    g.pict_flip = flip;
    g.cali = *g_pAI_TrackCali;
    // The box is derived from the stored CenterStage position as it is, while the position written
    // into the track setting is first adjusted for mirror and flip.
    const AiBox box = AiGeo_PtzToBox(lm->centerstage_ptz, g);
    AiPtz ptz = lm->centerstage_ptz;
    int16_t pan = ptz.pan, tilt = ptz.tilt;
    u8AI_PTZMirrorFlipGet(&pan, &tilt, mirror, flip);
    ptz.pan = pan;
    ptz.tilt = tilt;
    uint8_t *raw = reinterpret_cast<uint8_t *>(ts);
    // The zone area is cleared up to the end of the track setting before the CenterStage position,
    // box and switch are written, so the clear cannot undo them.
    memset(raw + AI_TS_ZONE, 0, AI_TRACK_SET_SIZE - AI_TS_ZONE);
    memcpy(raw + AI_TS_CS_PTZ, &ptz, sizeof ptz);
    memcpy(raw + AI_TS_CS_BOX, &box, sizeof box);
    raw[AI_TS_CS_ON] = lm->centerstage_on;
    g_pAI_TrackCali->state = on ? AI_ON : AI_OFF;
    ts->tracking_on = on ? AI_ON : AI_OFF;
  }
  // No AI lock is held while the AI process switches over.
  if (on) {
    // The AI process is switched on first, given g_ai_settle_ms to settle, and only then asked to
    // refresh its view and take the user offsets; switching off needs neither step.
    AiCfg_SendCommand1(AI_CMD_TRACKING, AI_ON);
    OS_msleep(g_ai_settle_ms.load());
    vFuncTable_Set_to_AI(AI_CMD_VIEW_REFRESH, nullptr, 0);
    vFuncTable_Set_to_AI(AI_CMD_USER_OFFSET, nullptr, 0);
  } else {
    AiCfg_SendCommand1(AI_CMD_TRACKING, AI_OFF);
  }
}

void vFunc_TrackUserOffsetCALI_Apply(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  accept_if_ready(slot);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p[0]);
  fflush(stdout);
  bool saved = true;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    // P0 2 keeps the live offsets and saves them as item 35; any other value reverts both records
    // to the saved item 35.
    if (p[0] == 2) {
      g_pAI_TrackCali->user_pan = g_pAI_Info->user_pan_offset;
      g_pAI_TrackCali->user_tilt = g_pAI_Info->user_tilt_offset;
      saved = save_user_item(g_pAI_TrackCali->user_pan, g_pAI_TrackCali->user_tilt) == 1;
    } else {
      reload_user_offsets_locked();
    }
    // The calibration state ends off in both cases, and the track setting is synchronised after
    // the locks are released; a failed save is reported only afterwards.
    g_pAI_TrackCali->state = AI_OFF;
  }
  s32AICfg_SyncTrackSetting();
  if (!saved) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

void vFunc_TrackUserOffsetCALI_Reset(CmdSlot *slot) {
  accept_if_ready(slot);
  if (HandlerAcceptOnly(slot)) return;
  printf("%s\n", __func__);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_CALI);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    g_pAI_TrackCali->user_pan = 0;
    g_pAI_TrackCali->user_tilt = 0;
    g_pAI_Info->user_pan_offset = 0;
    g_pAI_Info->user_tilt_offset = 0;
  }
  // The user-offset command goes to the AI process whether or not the save succeeded; a failed
  // save only changes the completion.
  const bool saved = save_user_item(0, 0) == 1;
  vFuncTable_Set_to_AI(AI_CMD_USER_OFFSET, nullptr, 0);
  if (!saved) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}
