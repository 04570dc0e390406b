// The track setting rebuilt from the AI last memory for each mode, the AI information sync, the
// tracking presets, the AI units, the AI command record and the AI semaphores.
#include <semaphore.h>
#include <string.h>

#include <chrono>

#include "ai/ai_geometry.h"
#include "ai_fixture.h"
#include "ai_internal.h"
#include "runtime/shm.h"

namespace {

// Reads a value of type T at a byte offset into the track-setting record. The mode-specific area
// from offset 111 has a different layout in each mode, so it is reached by offset and not by field
// name; memcpy also allows odd offsets such as 119 or 143.
template <typename T>
T At(const AiTrackSetRecord &ts, uint32_t offset) {
  T v;
  memcpy(&v, reinterpret_cast<const uint8_t *>(&ts) + offset, sizeof v);
  return v;
}

// Field-by-field equality for boxes and positions, used by the expectations below.
bool Same(const AiBox &a, const AiBox &b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
bool Same(const AiPtz &a, const AiPtz &b) {
  return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom;
}

// The fixture gives each per-mode field a value that depends on the mode (20+m, 30+m, …), so every
// expectation shows which mode's slot was copied into the record.
class AiSync : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    ai_ = g_tsAI_LastMem_Default;
    for (uint8_t m = 0; m < 6; ++m) {
      ai_.trigger_zone_en[m] = static_cast<uint8_t>(20 + m);
      ai_.sensitivity[m] = static_cast<uint8_t>(30 + m);
      ai_.lost_time[m] = static_cast<uint8_t>(40 + m);
      ai_.lost_action[m] = 3;
      ai_.speed[m] = static_cast<uint8_t>(50 + m);
      ai_.track_body[m] = static_cast<uint8_t>(60 + m);
      ai_.body_in_frame[m] = static_cast<uint8_t>(70 + m);
      ai_.trigger_zone[m] = AiBox{m, 1, 100, 200};
      ai_.block_areas[m][7] = AiBox{9, 9, static_cast<uint16_t>(90 + m), 99};
      // lost_ptz is filled only for modes 0 to 4; the tests expect mode 5 never to use a lost
      // position.
      if (m < 5) ai_.lost_ptz[m] = AiPtz{static_cast<int16_t>(100 + m), -7, 500};
    }
    ai_.tracking_on = 2;
    ai_.zone_everywhere = AiBox{1, 2, 3, 4};
    ai_.zone_stage = AiBox{5, 6, 7, 8};
    for (uint16_t i = 0; i < 4; ++i) {
      ai_.zones_partition_tracking[i] = AiBox{i, 10, 20, 30};
      ai_.zones_partition_framing[i] = AiBox{i, 40, 50, 60};
      info_.preset_partition_tracking[i] = AiPtz{static_cast<int16_t>(200 + i), 11, 1100};
      info_.preset_partition_framing[i] = AiPtz{static_cast<int16_t>(300 + i), 12, 1200};
    }
    info_.preset_stage = AiPtz{400, 13, 1300};
    info_.preset_lost = AiPtz{500, 14, 1400};
    info_.preset_start = AiPtz{600, 15, 1500};
    ai_.centerstage_ptz = AiPtz{1000, 500, 8000};
    ai_.centerstage_on = 2;
    ai_.framing_size_auto = 2;
    ai_.framing_size_partition = 0;
    ai_.track_view = 0;
    // Filling ts_ with 0xAB makes any byte the sync does not write stay visible as 0xAB, or 0xABAB
    // in a 16-bit field, as the target_box and reserved20 checks rely on.
    memset(&ts_, 0xAB, sizeof ts_);
  }
};

// Runs modes 0 to 5 in order on the same record, so each pass sees the bytes left by the pass
// before it. The per-mode fields follow index m, while target_id 0xFFFF, gesture 3 and pict_mirror
// 3 are the same in every mode.
TEST_F(AiSync, CommonBytesFollowTheActiveMode) {
  for (uint8_t m = 0; m < 6; ++m) {
    ai_.track_mode = m;
    ASSERT_EQ(s32AICfg_SyncTrackSetting(), 1);
    SCOPED_TRACE(testing::Message() << "mode " << int(m));
    EXPECT_EQ(ts_.mode, m);
    EXPECT_EQ(ts_.target_id, 0xFFFF);
    EXPECT_EQ(ts_.trigger_zone_en, 20 + m);
    EXPECT_EQ(ts_.sensitivity, 30 + m);
    EXPECT_EQ(ts_.lost_time, 40 + m);
    EXPECT_EQ(ts_.lost_action, 3);
    EXPECT_EQ(ts_.speed, 50 + m);
    EXPECT_EQ(ts_.track_body, 60 + m);
    EXPECT_EQ(ts_.body_in_frame, 70 + m);
    EXPECT_EQ(ts_.gesture, 3);
    EXPECT_EQ(ts_.pict_mirror, 3);
    EXPECT_EQ(ts_.track_view, 0);
    EXPECT_TRUE(Same(ts_.trigger_zone, ai_.trigger_zone[m]));
    EXPECT_EQ(ts_.block_areas[7].x2, 90 + m);
    EXPECT_EQ(ts_.partition_everywhere, 2);
    EXPECT_EQ(ts_.target_box[0], 0xABAB) << "the toggle's target box is kept";
    EXPECT_EQ(ts_.reserved20[0], 0xAB);
    if (m < 5) {
      EXPECT_TRUE(Same(ts_.lost_ptz, ai_.lost_ptz[m]));
      EXPECT_EQ(ts_.tracking_on, 2);
    } else {
      // Mode 5 does not write tracking_on. This check passes only because the mode-4 pass left 2
      // there; mode 5 run alone would see 0xAB.
      EXPECT_EQ(ts_.tracking_on, 2) << "left as it was (set before by mode 4)";
    }
  }
}

// Offsets in the mode area. Modes 0, 1 and 3 have a box at 111 (8 bytes) followed by a byte or a
// position at 119. Modes 2 and 4 have four boxes at 111, 119, 127 and 135, then four 6-byte
// positions at 143, 149, 155 and 161, then a byte at 167 (143 + 4·6). Mode 5 has a position at
// 111, a box at 117 and a byte at 125.
TEST_F(AiSync, ModeData) {
  ai_.track_mode = 0;
  s32AICfg_SyncTrackSetting();
  EXPECT_TRUE(Same(At<AiBox>(ts_, 111), ai_.zone_everywhere));
  EXPECT_EQ(At<uint8_t>(ts_, 119), 0);

  ai_.track_mode = 1;
  s32AICfg_SyncTrackSetting();
  EXPECT_TRUE(Same(At<AiBox>(ts_, 111), ai_.zone_stage));
  EXPECT_TRUE(Same(At<AiPtz>(ts_, 119), info_.preset_stage));

  ai_.track_mode = 2;
  s32AICfg_SyncTrackSetting();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Same(At<AiBox>(ts_, 111 + 8 * i), ai_.zones_partition_tracking[i]));
    EXPECT_TRUE(Same(At<AiPtz>(ts_, 143 + 6 * i), info_.preset_partition_tracking[i]));
  }
  EXPECT_EQ(At<uint8_t>(ts_, 167), 0);

  ai_.track_mode = 3;
  s32AICfg_SyncTrackSetting();
  // Mode 3 always sends the whole 1280x720 picture, and its byte at 119 carries framing_size_auto
  // (2).
  EXPECT_TRUE(Same(At<AiBox>(ts_, 111), AiBox{0, 0, 1280, 720}));
  EXPECT_EQ(At<uint8_t>(ts_, 119), 2);

  ai_.track_mode = 4;
  ai_.framing_size_partition = 2;
  s32AICfg_SyncTrackSetting();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Same(At<AiBox>(ts_, 111 + 8 * i), ai_.zones_partition_framing[i]));
    EXPECT_TRUE(Same(At<AiPtz>(ts_, 143 + 6 * i), info_.preset_partition_framing[i]));
  }
  EXPECT_EQ(At<uint8_t>(ts_, 167), 2);

  ai_.track_mode = 5;
  s32AICfg_SyncTrackSetting();
  EXPECT_TRUE(Same(At<AiPtz>(ts_, 111), ai_.centerstage_ptz));
  // The centre-stage box is computed from centerstage_ptz {1000, 500, 8000}; these numbers pin
  // that computation for this one position.
  EXPECT_TRUE(Same(At<AiBox>(ts_, 117), AiBox{528, 197, 920, 421}));
  EXPECT_EQ(At<uint8_t>(ts_, 125), 2);
}

// With multi_target_framing 2, mode 0 is sent as mode 3 with framing byte 2, yet it keeps mode 0's
// zone_everywhere. The privacy bit 0x08 in pt_bits then forces mode 0 and tracking_on 3.
TEST_F(AiSync, MultiTargetOverridePrivacyAndMirrorFlip) {
  ai_.track_mode = 0;
  ai_.multi_target_framing = 2;
  s32AICfg_SyncTrackSetting();
  EXPECT_EQ(ts_.mode, 3);
  EXPECT_EQ(At<uint8_t>(ts_, 119), 2);
  EXPECT_TRUE(Same(At<AiBox>(ts_, 111), ai_.zone_everywhere));

  ai_.multi_target_framing = 3;
  si_->pt_bits = 0x08;  // privacy
  s32AICfg_SyncTrackSetting();
  EXPECT_EQ(ts_.mode, 0);
  EXPECT_EQ(ts_.tracking_on, 3);
  si_->pt_bits = 0;

  struct {
    uint8_t mirror, flip;
    int pan_sign, tilt_sign;
  } const cases[] = {{3, 3, 1, 1}, {2, 3, -1, 1}, {3, 2, 1, -1}, {2, 2, -1, -1}};
  ai_.track_mode = 2;
  for (const auto &c : cases) {
    live_.pict_mirror = c.mirror;
    live_.pict_flip = c.flip;
    s32AICfg_SyncTrackSetting();
    EXPECT_EQ(ts_.pict_mirror, c.mirror);
    EXPECT_EQ(ts_.pict_flip, c.flip);
    const AiPtz p = At<AiPtz>(ts_, 143 + 6);
    EXPECT_EQ(p.pan, c.pan_sign * 201);
    EXPECT_EQ(p.tilt, c.tilt_sign * 11);
    EXPECT_EQ(ts_.lost_ptz.pan, c.pan_sign * 102);
    EXPECT_EQ(ts_.lost_ptz.tilt, c.tilt_sign * -7);
  }
  // With pan at the int16 minimum the call returns 3 and tilt is negated to -5; the resulting pan
  // is not checked.
  int16_t pan = -32768, tilt = 5;
  EXPECT_EQ(u8AI_PTZMirrorFlipGet(&pan, &tilt, 2, 2), 3);
  EXPECT_EQ(tilt, -5);
}

TEST_F(AiSync, LostActionChoosesThePosition) {
  ai_.track_mode = 1;
  struct {
    uint8_t action;
    AiPtz want;
  } const cases[] = {{0, {500, 14, 1400}}, {2, {600, 15, 1500}}, {3, {101, -7, 500}}};
  for (const auto &c : cases) {
    ai_.lost_action[1] = c.action;
    s32AICfg_SyncTrackSetting();
    EXPECT_TRUE(Same(ts_.lost_ptz, c.want)) << int(c.action);
  }
  ts_.lost_ptz = AiPtz{1, 2, 3};
  ai_.lost_action[1] = 1;
  s32AICfg_SyncTrackSetting();
  EXPECT_TRUE(Same(ts_.lost_ptz, AiPtz{1, 2, 3})) << "other actions leave it";
  ai_.track_mode = 5;
  ai_.lost_action[5] = 3;
  s32AICfg_SyncTrackSetting();
  EXPECT_TRUE(Same(ts_.lost_ptz, AiPtz{1, 2, 3})) << "mode 5 has no lost position";
}

TEST_F(AiSync, InfoSyncPublishesStateZonesPresetsAndOffsets) {
  struct {
    uint8_t on, mode, tracking, framing;
  } const cases[] = {{2, 0, 2, 3}, {2, 2, 2, 3}, {2, 3, 3, 2}, {2, 4, 3, 2},
                     {2, 5, 3, 3}, {2, 9, 2, 3}, {3, 0, 3, 3}, {3, 4, 3, 3}};
  cali_.user_pan = -12;
  cali_.user_tilt = 34;
  AiCfg_SetPresetAccess(
      [](int n, int32_t *pan, int32_t *tilt, uint16_t *zoom) {
        // Only presets 103 and 111 exist. Every other number reports failure, which the sync turns
        // into an all-zero position.
        if (n != 103 && n != 111) return 0;
        *pan = n == 103 ? -12345 : 20000;
        *tilt = 999;
        *zoom = 20000;
        return 1;
      },
      nullptr);
  for (const auto &c : cases) {
    // info_ is refilled with 0x33 for each case, so results[1000] reading 0 shows the sync cleared
    // that area itself.
    memset(&info_, 0x33, sizeof info_);
    ai_.tracking_on = c.on;
    ai_.track_mode = c.mode;
    ASSERT_EQ(s32AICfg_SyncAI_Info(), 1);
    EXPECT_EQ(info_.results[1000], 0);
    EXPECT_EQ(info_.tracking_active, c.tracking) << int(c.on) << "/" << int(c.mode);
    EXPECT_EQ(info_.framing_active, c.framing) << int(c.on) << "/" << int(c.mode);
    EXPECT_EQ(info_.set3[0], 3);
    EXPECT_EQ(info_.active_mode, c.mode);
  }
  EXPECT_EQ(info_.user_pan_offset, -12);
  EXPECT_EQ(info_.user_tilt_offset, 34);
  EXPECT_TRUE(Same(info_.zone_stage, ai_.zone_stage));
  EXPECT_TRUE(Same(info_.zones_partition_framing[3], ai_.zones_partition_framing[3]));
  // Presets in AI units: pan / 10, tilt / 5 toward zero, zoom at most 16384; missing ones 0.
  EXPECT_TRUE(Same(info_.preset_partition_tracking[2], AiPtz{-1234, 199, 16384}));
  EXPECT_TRUE(Same(info_.preset_stage, AiPtz{2000, 199, 16384}));
  EXPECT_TRUE(Same(info_.preset_lost, AiPtz{0, 0, 0}));
}

TEST_F(AiSync, PresetZonesAndLostPositions) {
  live_.pan_pos = 15000;
  live_.tilt_pos = -2500;
  live_.zoom_pos = 20000;
  memset(ai_.zones_partition_tracking, 0, sizeof ai_.zones_partition_tracking);
  memset(info_.zones_partition_tracking, 0, sizeof info_.zones_partition_tracking);
  info_.zones_partition_tracking[2] = AiBox{100, 100, 2000, 900};  // zone 3 drawn for preset 103
  ai_.lost_ptz[2] = AiPtz{};
  // Preset 103 maps to partition slot 2. The drawn box {100, 100, 2000, 900} is clamped to
  // 1280x720. The live position is converted as pan 15000/10 = 1500, tilt -2500/5 = -500 and zoom
  // capped at 16384, and it becomes both the preset and mode 2's lost position.
  ASSERT_EQ(s32Func_TrackingPresetSave(103, 1, 1), 1);
  EXPECT_TRUE(Same(ai_.zones_partition_tracking[2], AiBox{100, 100, 1280, 720}));
  EXPECT_TRUE(Same(info_.preset_partition_tracking[2], AiPtz{1500, -500, 16384}));
  EXPECT_TRUE(Same(ai_.lost_ptz[2], AiPtz{1500, -500, 16384}));
  EXPECT_EQ(ts_.mode, ai_.track_mode) << "synced";

  // Clearing it leaves the mode's lost position to the first remaining zone (none: kept).
  info_.preset_partition_tracking[1] = AiPtz{7, 7, 7};
  ai_.zones_partition_tracking[1] = AiBox{0, 0, 10, 10};
  ASSERT_EQ(s32Func_TrackingPresetClear(103), 1);
  EXPECT_TRUE(Same(info_.preset_partition_tracking[2], AiPtz{}));
  // Slot 0 is all zero after the memset, so slot 1 is the first remaining zone and its preset {7,
  // 7, 7} becomes the lost position.
  EXPECT_TRUE(Same(ai_.lost_ptz[2], AiPtz{7, 7, 7}));

  // Stage: an all-zero drawn zone becomes the whole picture; the position only when asked.
  info_.zone_stage = AiBox{};
  info_.preset_stage = AiPtz{1, 1, 1};
  // With a last argument of 0 the stage zone is still saved but preset_stage stays {1, 1, 1}.
  // Number 100 cannot be saved, number 80 is not available and number 101 is.
  ASSERT_EQ(s32Func_TrackingPresetSave(111, 0, 0), 1);
  EXPECT_TRUE(Same(ai_.zone_stage, AiBox{0, 0, 1280, 720}));
  EXPECT_TRUE(Same(info_.preset_stage, AiPtz{1, 1, 1}));
  EXPECT_EQ(s32Func_TrackingPresetSave(100, 0, 1), 0);
  EXPECT_EQ(s32Func_TrackingPresetAvailable(80), 0);
  EXPECT_EQ(s32Func_TrackingPresetAvailable(101), 1);
}

TEST_F(AiSync, TargetLostPositionKeepsZoomMinus200) {
  struct {
    uint8_t mode;
    uint16_t zoom, stored;
  } const cases[] = {{0, 150, 0}, {0, 200, 0}, {1, 15249, 15049}, {4, 16384, 16184}};
  for (const auto &c : cases) {
    vAICfg_TargetLostPTZSave(c.mode, 1, -2, c.zoom);
    EXPECT_TRUE(Same(ai_.lost_ptz[c.mode], AiPtz{1, -2, c.stored})) << c.zoom;
  }
  const AiLastMemRecord before = ai_;
  vAICfg_TargetLostPTZSave(5, 9, 9, 9000);
  EXPECT_EQ(memcmp(&before, &ai_, sizeof ai_), 0) << "mode 5 is ignored";
}

TEST_F(AiSync, PresetLoadSendsTrackingOnOrCenterStage) {
  ai_.track_mode = 2;
  ai_.tracking_on = 2;
  ai_.centerstage_on = 3;
  // In mode 2 with tracking on, the load sends one command 3 carrying the single value 2.
  ASSERT_EQ(s32Func_TrackingPresetLoad(5), 1);
  EXPECT_EQ(info_.tracking_active, 2);
  EXPECT_EQ(info_.active_mode, 2);
  std::vector<AiCmdMsg> sent = TakeAiCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, 3);
  EXPECT_EQ(sent[0].one, 1);
  EXPECT_EQ(sent[0].two, 2);
  EXPECT_EQ(sent[0].count, 1);
  EXPECT_EQ(sent[0].values[0], 2u);
  EXPECT_EQ(sent[0].values[1], 0u);

  live_.pan_pos = 1000;
  live_.tilt_pos = 500;
  live_.zoom_pos = 300;
  ai_.track_mode = 5;
  ai_.centerstage_on = 2;
  ASSERT_EQ(s32Func_TrackingPresetLoad(7), 1);
  // In mode 5 the live position {1000, 500, 300} becomes centerstage_ptz as pan/10, tilt/5 and
  // zoom unchanged. tracking_on keeps 2, while the published tracking state is 3. Command 9 with
  // no values is sent before command 5 with value 2.
  EXPECT_TRUE(Same(ai_.centerstage_ptz, AiPtz{100, 100, 300}));
  EXPECT_EQ(info_.tracking_active, 3);
  EXPECT_EQ(ai_.tracking_on, 2);
  sent = TakeAiCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, 9);
  EXPECT_EQ(sent[0].count, 0);
  EXPECT_EQ(sent[1].command, 5);
  EXPECT_EQ(sent[1].values[0], 2u);
}

TEST_F(AiSync, AFullQueueDropsCommandsWithoutWaiting) {
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  // Sends until the queue refuses, with 100000 sends as an upper bound. The five-second limit
  // shows a full queue fails at once instead of blocking, and every accepted command can then be
  // taken back.
  for (int i = 0; i < 100000 && AiCfg_SendCommand1(6, 2) == 1; ++i) ++sent;
  EXPECT_EQ(AiCfg_SendCommand1(6, 2), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(TakeAiCommands().size(), static_cast<size_t>(sent));
}

TEST_F(AiSync, ASemaphoreHeldByAnotherProcessIsTakenOver) {
  AiCfg_OpenSemaphoresForTest(50);
  // A second handle to the same named semaphore plays the other process. It takes the semaphore
  // and never posts it back.
  sem_t *other = sem_open(NSEM_AI_LASTMEM, 0);
  ASSERT_NE(other, SEM_FAILED);
  ASSERT_EQ(sem_wait(other), 0);  // a holder that never gives it back
  ai_.tracking_on = 2;
  // The lock-out query does not wait for it.
  const auto start = std::chrono::steady_clock::now();
  // The status query still answers 1 from the record, and the recall check answers 0. Together
  // they must stay under 50 ms, so neither waits on the held semaphore.
  EXPECT_EQ(s32AICfg_Get_LstTrackingStatus(), 1);
  EXPECT_EQ(s32Func_TrackingPresetRecallAvailable(5), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // After two bounded waits it is taken over; given back, it works as before.
  {
    AiLock lock(AI_LOCK_LASTMEM);
    EXPECT_TRUE(lock.ok());
  }
  int value = -1;
  sem_getvalue(other, &value);
  // The value of 1 after the lock is released shows the takeover left the semaphore usable. The
  // next lock brings it back to 0 while held.
  EXPECT_EQ(value, 1);
  {
    AiLock lock(AI_LOCK_LASTMEM);
    EXPECT_TRUE(lock.ok());
    sem_getvalue(other, &value);
    EXPECT_EQ(value, 0);
  }
  sem_close(other);
}

}  // namespace
