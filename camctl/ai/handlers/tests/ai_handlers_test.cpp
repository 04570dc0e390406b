// The tracking handlers called directly (both phases in one call, as before the system is
// ready): refusals, stored fields, the rebuilt track setting and the AI commands sent.
#include "ai/ai_handlers.h"

#include <semaphore.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ai/ai_links.h"
#include "ai_fixture.h"
#include "ai_internal.h"
#include "handler_contract.h"
#include "runtime/shm.h"

namespace {

using Handler = void (*)(CmdSlot *);

// Only the source, kind, IR socket and param[0] are set; every other field is zero. The source
// defaults to VISCA over IP and the socket to 0.
CmdSlot Slot(uint8_t p0, uint8_t source = SRC_VISCA_IP, uint16_t ir_socket = 0) {
  CmdSlot s{};
  s.cmd.source = source;
  s.cmd.kind = KIND_COMMAND;
  s.cmd.ir_socket = ir_socket;
  s.cmd.param[0] = p0;
  return s;
}

// SetUp resets the fixture's last-memory copy ai_ to the defaults, rebuilds the track setting and
// drains the AI command queue. Each test therefore starts with empty commands and a track setting
// that matches the defaults.
class AiHandlers : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    ai_ = g_tsAI_LastMem_Default;
    s32AICfg_SyncTrackSetting();
    TakeAiCommands();
  }
  // The handler works on a copy of the slot, and the ack_state it leaves in that copy is returned.
  uint8_t Run(Handler h, CmdSlot s) {
    h(&s);
    return s.cmd.ack_state;
  }
  uint8_t Run(Handler h, uint8_t p0) { return Run(h, Slot(p0)); }
  // Lm and Ts read one raw byte at an offset into ai_ or ts_. This lets the table below name
  // fields by byte offset, so these tests depend on the exact record layouts.
  uint8_t Lm(size_t offset) const { return reinterpret_cast<const uint8_t *>(&ai_)[offset]; }
  uint8_t Ts(size_t offset) const { return reinterpret_cast<const uint8_t *>(&ts_)[offset]; }
};

// One row for each single-byte setting handler, naming its field by offset together with the
// values and side effects expected.
struct SettingCase {
  const char *name;
  Handler handler;
  size_t field;   // AI last-memory offset (mode 0 entry for per-mode fields)
  int ts_offset;  // where the track setting shows it, -1: not there
  uint8_t good;   // a value that differs from the default and is accepted
  uint8_t bad;    // out of range
  bool need_off;
  int command;  // AI command after a change, -1 none
  bool always;  // announced also when unchanged
};

// Example row: sensitivity lives at last-memory offset 8 and track-setting byte 13; 2 is accepted
// and 3 is out of range. It needs tracking off and sends no AI command.
const SettingCase kSettings[] = {
    {"sensitivity", Func_AI_TrackSensitivity, 8, 13, 2, 3, true, -1, false},
    {"lost time", Func_AI_TrackTargetLostTime, 14, 14, 2, 3, true, -1, false},
    {"lost action", Func_AI_TrackTargetLostAction, 20, 15, 3, 4, true, -1, false},
    {"speed", Func_AI_TrackSpeed, 26, 16, 2, 3, true, -1, false},
    {"trigger zone on", Func_AI_TrackTriggerZoneEn, 2, 12, 2, 4, true, -1, false},
    {"body", Func_AI_TrackBody, 32, 17, 1, 2, false, 7, true},
    {"body in frame", Func_AI_TrackBodyInFrame, 38, 18, 2, 3, true, 8, false},
    {"gesture", Func_AI_TrackGesturing, 47, 19, 2, 4, false, 6, true},
    {"lens vertical", Func_AI_LensVerticalPosition, 603, 31, 2, 3, true, -1, false},
    {"monitor view", Func_AI_MonitorVIEW, 601, 29, 0, 2, false, -1, false},
    {"track view", Func_AI_TrackVIEW, 602, 30, 2, 3, false, -1, false},
    {"led", Func_AI_TrackLedOnOff, 604, -1, 2, 1, false, -1, false},
};

// For each row, the test checks three things in turn: an out-of-range value is refused, a value
// sent while tracking runs is refused only for need_off rows, and a change followed by a repeat of
// the same value.
TEST_F(AiHandlers, SettingsFamily) {
  for (const SettingCase &c : kSettings) {
    SCOPED_TRACE(c.name);
    // TEST_F runs SetUp only once before the body, so it is called again here to start each row
    // from the defaults.
    SetUp();
    // Out of range: refused, nothing changes.
    EXPECT_EQ(Run(c.handler, c.bad), ACK_STATE_NOT_EXECUTABLE);
    // This only checks that the bad value did not land in the field. The untouched default is not
    // compared.
    EXPECT_NE(Lm(c.field), c.bad);
    // While tracking runs.
    ai_.tracking_on = 2;
    EXPECT_EQ(Run(c.handler, c.good), c.need_off ? ACK_STATE_NOT_EXECUTABLE : ACK_STATE_ACCEPT);
    ai_.tracking_on = 3;
    // Calling SetUp again throws away whatever the accepted run above changed, so the change step
    // starts from the defaults.
    SetUp();
    // A change: field, track-setting byte, AI command.
    memset(&ts_.gesture, 0xEE, 1);
    EXPECT_EQ(Run(c.handler, c.good), ACK_STATE_ACCEPT);
    EXPECT_EQ(Lm(c.field), c.good);
    if (c.ts_offset >= 0) {
      EXPECT_EQ(Ts(c.ts_offset), c.good);
    }
    std::vector<AiCmdMsg> sent = TakeAiCommands();
    if (c.command < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].command, c.command);
      // Only command 6 (the gesture row) carries a value, the new setting. Commands 7 and 8 go out
      // with count 0.
      EXPECT_EQ(sent[0].count, c.command == 6 ? 1 : 0);
      if (c.command == 6) {
        EXPECT_EQ(sent[0].values[0], c.good);
      }
    }
    // The same value again: no sync, no command (unless always announced).
    ts_.mode = 0xEE;
    // The trigger-zone-on row (field offset 2) is the only row that refuses a repeated value.
    // Every other row accepts it.
    EXPECT_EQ(Run(c.handler, c.good), c.field == 2 ? ACK_STATE_NOT_EXECUTABLE : ACK_STATE_ACCEPT);
    // Only the always-announced rows (body and gesture) sync again and send one command on an
    // unchanged value.
    EXPECT_EQ(ts_.mode, c.always ? 0 : 0xEE);
    EXPECT_EQ(TakeAiCommands().size(), c.always ? 1u : 0u);
  }
}

// Per-mode fields are indexed by track_mode. Mode 2 writes speed[2] and leaves speed[0] at its
// default of 1, and the rebuilt track setting shows mode 2's speed and mode.
TEST_F(AiHandlers, PerModeFieldsFollowTheActiveMode) {
  ai_.track_mode = 2;
  ASSERT_EQ(Run(Func_AI_TrackSpeed, 2), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.speed[2], 2);
  EXPECT_EQ(ai_.speed[0], 1);
  EXPECT_EQ(ts_.speed, 2);
  EXPECT_EQ(ts_.mode, 2);
}

// Body is refused in mode 4. From the remote, only IR socket 1 is accepted here; socket 2 is
// refused.
TEST_F(AiHandlers, BodyModesAndTheRemote) {
  ai_.track_mode = 4;
  EXPECT_EQ(Run(Func_AI_TrackBody, 1), ACK_STATE_NOT_EXECUTABLE);
  ai_.track_mode = 0;
  EXPECT_EQ(Run(Func_AI_TrackBody, Slot(1, SRC_IR, 2)), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_EQ(Run(Func_AI_TrackBody, Slot(1, SRC_IR, 1)), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.track_body[0], 1);
}

// Framing size is refused in mode 0 and accepted in mode 4, where it stores the partition and sets
// auto to 1. Multi-target is the other way round. After it, the track setting reports mode 3 while
// track_mode stays 0.
TEST_F(AiHandlers, FramingSizeMultiTargetAndPartition) {
  EXPECT_EQ(Run(Func_AI_TrackFramingSize, 2), ACK_STATE_NOT_EXECUTABLE) << "mode 0";
  ai_.track_mode = 4;
  EXPECT_EQ(Run(Func_AI_TrackFramingSize, 2), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.framing_size_partition, 2);
  EXPECT_EQ(ai_.framing_size_auto, 1);
  EXPECT_EQ(Ts(167), 2);
  EXPECT_EQ(Run(Func_AI_MultiTargetFraming, 2), ACK_STATE_NOT_EXECUTABLE) << "mode 4";
  ai_.track_mode = 0;
  EXPECT_EQ(Run(Func_AI_MultiTargetFraming, 2), ACK_STATE_ACCEPT);
  EXPECT_EQ(ts_.mode, 3) << "the multi-target override";
  EXPECT_EQ(Run(Func_AI_PartitionEverywhere, 3), ACK_STATE_ACCEPT);
  EXPECT_EQ(ts_.partition_everywhere, 3);
}

// TrackVIEW copies the calibration user offsets, including a negative pan, into the AI
// information.
TEST_F(AiHandlers, TrackViewPublishesTheUserOffsets) {
  cali_.user_pan = -40;
  cali_.user_tilt = 25;
  ASSERT_EQ(Run(Func_AI_TrackVIEW, 0), ACK_STATE_ACCEPT);
  EXPECT_EQ(info_.user_pan_offset, -40);
  EXPECT_EQ(info_.user_tilt_offset, 25);
  EXPECT_EQ(ts_.track_view, 0);
}

// Mode 4 is recorded as the last framing mode with tracking type 11, and the stage zone is copied
// into the info. Mode 6 is out of range. While tracking, a mode change is refused except mode 5
// with CenterStage on, which leaves tracking_on at 2 but marks the info's tracking as 3.
TEST_F(AiHandlers, TrackMode) {
  ai_.zone_stage = AiBox{1, 2, 3, 4};
  ASSERT_EQ(Run(Func_AI_TrackMode, 4), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.track_mode, 4);
  EXPECT_EQ(ai_.last_framing_mode, 4);
  EXPECT_EQ(ai_.tracking_type, 11);
  EXPECT_EQ(info_.active_mode, 4);
  EXPECT_EQ(info_.zone_stage.x2, 3);
  EXPECT_EQ(ts_.mode, 4);
  EXPECT_EQ(Run(Func_AI_TrackMode, 6), ACK_STATE_NOT_EXECUTABLE);
  ai_.tracking_on = 2;
  EXPECT_EQ(Run(Func_AI_TrackMode, 1), ACK_STATE_NOT_EXECUTABLE) << "while tracking";
  ai_.centerstage_on = 2;
  info_.tracking_active = 2;
  ASSERT_EQ(Run(Func_AI_TrackMode, 5), ACK_STATE_ACCEPT) << "CenterStage on and tracking on";
  EXPECT_EQ(ai_.track_mode, 5);
  EXPECT_EQ(ai_.last_tracking_mode, 5);
  EXPECT_EQ(ai_.tracking_on, 2);
  EXPECT_EQ(info_.tracking_active, 3);
  ai_.tracking_on = 3;
  EXPECT_EQ(Run(Func_AI_TrackMode, 0), ACK_STATE_NOT_EXECUTABLE) << "CenterStage on";
}

// Asking for the current type 10 is refused and 12 is out of range. Type 11 turns tracking off,
// takes back the last framing mode 4 and updates the info and the track setting. In mode 5, a type
// change is refused.
TEST_F(AiHandlers, TrackingTypeSwitchesTrackingOff) {
  ai_.tracking_on = 2;
  ai_.last_framing_mode = 4;
  info_.tracking_active = 2;
  EXPECT_EQ(Run(Func_AI_TrackingType, 10), ACK_STATE_NOT_EXECUTABLE) << "already 10";
  EXPECT_EQ(Run(Func_AI_TrackingType, 12), ACK_STATE_NOT_EXECUTABLE);
  ASSERT_EQ(Run(Func_AI_TrackingType, 11), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.tracking_on, 3);
  EXPECT_EQ(ai_.tracking_type, 11);
  EXPECT_EQ(ai_.track_mode, 4);
  EXPECT_EQ(info_.tracking_active, 3);
  EXPECT_EQ(ts_.tracking_on, 3);
  ai_.track_mode = 5;
  EXPECT_EQ(Run(Func_AI_TrackingType, 10), ACK_STATE_NOT_EXECUTABLE);
}

// CenterStage is accepted only in mode 5. Switching it on starts tracking and resets target_id to
// 0xFFFF, while the track setting still shows tracking off. Switching it on a second time is
// refused.
TEST_F(AiHandlers, CenterStageOnOff) {
  EXPECT_EQ(Run(Func_AI_TrackCenterStageOnOff, 2), ACK_STATE_NOT_EXECUTABLE) << "mode 0";
  ai_.track_mode = 5;
  ai_.target_id = 3;
  ASSERT_EQ(Run(Func_AI_TrackCenterStageOnOff, 2), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.centerstage_on, 2);
  EXPECT_EQ(ai_.tracking_on, 2);
  EXPECT_EQ(ai_.target_id, 0xFFFF);
  EXPECT_EQ(ts_.tracking_on, 3) << "paused until the AI process is told";
  EXPECT_EQ(Ts(125), 2);
  EXPECT_EQ(Run(Func_AI_TrackCenterStageOnOff, 2), ACK_STATE_NOT_EXECUTABLE) << "already on";
  ASSERT_EQ(Run(Func_AI_TrackCenterStageOnOff, 3), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.centerstage_on, 3);
}

// Writes target i as four int16 values (x, y, w, h) in host byte order at byte 5 + 20 * i of the
// AI information.
void PutTarget(AiInfoRecord *info, int i, int16_t x, int16_t y, int16_t w, int16_t h) {
  const int16_t v[4] = {x, y, w, h};
  memcpy(reinterpret_cast<uint8_t *>(info) + 5 + 20 * i, v, sizeof v);
}

// The chosen target is the next index, wrapping to 0. With count 3: index 2 gives 0, index 0 gives
// 1, and out-of-range index 7 gives 0. A count of 0 leaves the box unchanged. The box is stored as
// x, y, x + w, y + h.
TEST_F(AiHandlers, TargetToggle) {
  struct {
    uint8_t count, index;
    int chosen;  // -1: nothing changes
  } const cases[] = {{3, 2, 0}, {3, 0, 1}, {3, 7, 0}, {0, 0, -1}, {1, 0, 0}};
  for (const auto &c : cases) {
    // Filling with 0x11 bytes makes each untouched int16 read 0x1111.
    memset(ts_.target_box, 0x11, sizeof ts_.target_box);
    info_.target_count = c.count;
    info_.target_index = c.index;
    for (int i = 0; i < 3; ++i) PutTarget(&info_, i, int16_t(100 * i), 50, 60, 70);
    ASSERT_EQ(Run(Func_AI_ID_TOGGLE, 0), ACK_STATE_ACCEPT);
    if (c.chosen < 0) {
      EXPECT_EQ(ts_.target_box[0], 0x1111);
    } else {
      EXPECT_EQ(ts_.target_box[0], 100 * c.chosen);
      EXPECT_EQ(ts_.target_box[1], 50);
      EXPECT_EQ(ts_.target_box[2], 100 * c.chosen + 60);
      EXPECT_EQ(ts_.target_box[3], 120);
    }
    std::vector<AiCmdMsg> sent = TakeAiCommands();
    ASSERT_EQ(sent.size(), 1u) << "command 0 is always sent";
    EXPECT_EQ(sent[0].command, 0);
  }
  info_.target_count = 2;
  info_.target_index = 0;
  // Target 1 at 1200,700 with size 500 would end at 1700,1200. The stored box is clamped to
  // 1280,720.
  PutTarget(&info_, 1, 1200, 700, 500, 500);
  Run(Func_AI_ID_TOGGLE, 0);
  EXPECT_EQ(ts_.target_box[2], 1280);
  EXPECT_EQ(ts_.target_box[3], 720);
  // A remote toggle from IR socket 0 is refused.
  EXPECT_EQ(Run(Func_AI_ID_TOGGLE, Slot(0, SRC_IR, 0)), ACK_STATE_NOT_EXECUTABLE);
}

// Each box is clamped to 1280x720 and stored in the row for mode 1; the mode 0 row stays zero. The
// track setting shows the active mode's areas, and saving is refused while tracking.
TEST_F(AiHandlers, BlockAreasAreClampedAndStoredForTheMode) {
  ai_.track_mode = 1;
  info_.block_areas[0] = AiBox{0, 0, 2000, 900};
  info_.block_areas[7] = AiBox{10, 20, 30, 40};
  ASSERT_EQ(Run(Func_AI_TrackBlockAreaSave, 0), ACK_STATE_ACCEPT);
  EXPECT_EQ(ai_.block_areas[1][0].x2, 1280);
  EXPECT_EQ(ai_.block_areas[1][0].y2, 720);
  EXPECT_EQ(ai_.block_areas[1][7].y2, 40);
  EXPECT_EQ(ai_.block_areas[0][7].y2, 0);
  EXPECT_EQ(ts_.block_areas[0].x2, 1280);
  ai_.tracking_on = 2;
  EXPECT_EQ(Run(Func_AI_TrackBlockAreaSave, 0), ACK_STATE_NOT_EXECUTABLE);
}

// The high nibble of the code goes to param[0] and the low nibble to param[1], so 0x13 gives 1 and
// 3.
CmdSlot AdjSlot(uint8_t code) {
  CmdSlot s = Slot(static_cast<uint8_t>(code >> 4));
  s.cmd.param[1] = code & 15;
  return s;
}

// Three 0x13 steps move pan by 50 each, ending at 150 in both the info and the calibration. The
// next three codes leave pan 100 and tilt -100. Every adjustment sends command 10, and the info
// offset saturates at 32767 instead of wrapping.
TEST_F(AiHandlers, UserOffsetAdjustment) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Run(vFunc_TrackUserOffsetCALI_Adj, AdjSlot(0x13)), 1);
  EXPECT_EQ(info_.user_pan_offset, 150);
  EXPECT_EQ(cali_.user_pan, 150);
  Run(vFunc_TrackUserOffsetCALI_Adj, AdjSlot(0x32));
  Run(vFunc_TrackUserOffsetCALI_Adj, AdjSlot(0x23));
  Run(vFunc_TrackUserOffsetCALI_Adj, AdjSlot(0x44));
  EXPECT_EQ(cali_.user_pan, 100);
  EXPECT_EQ(cali_.user_tilt, -100);
  std::vector<AiCmdMsg> sent = TakeAiCommands();
  ASSERT_EQ(sent.size(), 6u);
  for (const AiCmdMsg &m : sent) EXPECT_EQ(m.command, 10);
  info_.user_pan_offset = 32760;
  Run(vFunc_TrackUserOffsetCALI_Adj, AdjSlot(0x13));
  EXPECT_EQ(info_.user_pan_offset, 32767) << "saturates";
}

// The settle wait is cut to 300 for the test. A watcher thread waits for the first AI command,
// which marks the start of the wait, then probes the four named AI semaphores once. All four being
// free shows that no AI lock is held while the handler waits.
TEST_F(AiHandlers, CalibrationViewHoldsNoAiLockWhileItWaits) {
  AiCfg_OpenSemaphoresForTest(2000);
  AiHandlers_SetSettleMsForTest(300);
  ai_.centerstage_ptz = AiPtz{1000, 500, 8000};
  ai_.tracking_on = 2;
  std::atomic<bool> done{false};
  std::atomic<int> free_seen{0};
  std::thread watcher([&] {
    const char *names[] = {NSEM_AI_TRACKSET, NSEM_AI_INFO, NSEM_AI_LASTMEM, NSEM_AI_TRACKCALI};
    sem_t *sems[4];
    for (int i = 0; i < 4; ++i) sems[i] = sem_open(names[i], 0);
    while (!done.load()) {
      // The watcher takes the first command (3) off the queue, which is why the main thread later
      // finds only 9 and 10.
      if (!TakeAiCommands().empty() || free_seen.load() > 0) {
        // The first command is out: the wait has begun; every AI lock must be free now.
        int free_now = 0;
        for (sem_t *s : sems) {
          // sem_trywait succeeds only on a free semaphore, and the post gives it straight back, so
          // the probe leaves every count as it was.
          if (sem_trywait(s) == 0) {
            ++free_now;
            sem_post(s);
          }
        }
        if (free_now == 4) free_seen.fetch_add(1);
        // A single snapshot is taken after the first command, so free_seen can only be 0 or 1.
        break;
      }
      usleep(1000);
    }
    for (sem_t *s : sems) sem_close(s);
  });
  // The enable slot carries 2 in param[0], 1 in param[1] and 2 in param[2]. Afterwards,
  // track-setting bytes 17..19 read 1, 2, 3.
  CmdSlot s = Slot(2);
  s.cmd.param[1] = 1;
  s.cmd.param[2] = 2;
  vFunc_TrackUserOffsetCALI_Enable(&s);
  done.store(true);
  watcher.join();
  EXPECT_EQ(free_seen.load(), 1);
  EXPECT_EQ(cali_.state, 2);
  EXPECT_EQ(ts_.tracking_on, 2);
  EXPECT_EQ(ts_.mode, 5);
  EXPECT_EQ(Ts(17), 1);
  EXPECT_EQ(Ts(18), 2);
  EXPECT_EQ(Ts(19), 3);
  EXPECT_EQ(ai_.tracking_on, 3);
  EXPECT_EQ(ts_.lost_ptz.zoom, 0);
  AiBox box;
  // The box is read as raw bytes at offset 117 of the track setting and compared field by field.
  memcpy(&box, reinterpret_cast<uint8_t *>(&ts_) + 117, sizeof box);
  EXPECT_EQ(box.x1, 528);
  EXPECT_EQ(box.y2, 421);
  std::vector<AiCmdMsg> rest = TakeAiCommands();
  ASSERT_EQ(rest.size(), 2u) << "3 (taken by the watcher), then 9 and 10";
  EXPECT_EQ(rest[0].command, 9);
  EXPECT_EQ(rest[1].command, 10);

  // Switching off sends only command 3, with value 3, and leaves the calibration state at 3.
  CmdSlot off = Slot(3);
  vFunc_TrackUserOffsetCALI_Enable(&off);
  rest = TakeAiCommands();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].command, 3);
  EXPECT_EQ(rest[0].values[0], 3u);
  EXPECT_EQ(cali_.state, 3);
}

// ---- The prompt, the start position and the image processor, through recorders ----

struct Prompt {
  uint8_t p[4];
};
// These recorders are filled by the link functions that AiLinkedHandlers installs, and are cleared
// in each SetUp.
std::vector<Prompt> g_prompts;
// Each entry is the request code in little-endian order followed by the 72-byte request, 74 bytes
// in all.
std::vector<std::vector<uint8_t>> g_isp;  // code (2 bytes) + the 72-byte record
std::vector<int> g_saved_presets;

void RecordPrompt(CmdSlot *slot) {
  EXPECT_EQ(slot->cmd.source, SRC_INTERNAL);
  g_prompts.push_back(
      Prompt{{slot->cmd.param[0], slot->cmd.param[1], slot->cmd.param[2], slot->cmd.param[3]}});
}
// Copies the code and the request, zeroes the 72-byte answer and returns 1 for every call.
int RecordIsp(void *answer, void *request, uint16_t code) {
  const uint8_t *r = static_cast<const uint8_t *>(request);
  std::vector<uint8_t> rec = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  rec.insert(rec.end(), r, r + 72);
  g_isp.push_back(rec);
  memset(answer, 0, 72);
  return 1;
}
int RecordPresetSave(int n) {
  g_saved_presets.push_back(n);
  return 1;
}
const AiHandlerLinks kRecorders = {RecordPrompt, RecordIsp};

class AiLinkedHandlers : public AiHandlers {
 protected:
  // The recorders are installed after the base SetUp and emptied. TearDown removes the links and
  // the preset access again, so later tests see none installed.
  void SetUp() override {
    AiHandlers::SetUp();
    AiHandlers_SetLinks(&kRecorders);
    AiCfg_SetPresetAccess(nullptr, RecordPresetSave);
    g_prompts.clear();
    g_isp.clear();
    g_saved_presets.clear();
  }
  void TearDown() override {
    AiHandlers_SetLinks(nullptr);
    AiCfg_SetPresetAccess(nullptr, nullptr);
    AiHandlers::TearDown();
  }
};

// p0 is the value sent; tracking_on, track_mode and tracking_type give the starting state; state
// is the tracking_on expected when the command is accepted.
struct SwitchCase {
  const char *name;
  Handler handler;
  uint8_t source, ir_socket, p0;
  uint8_t tracking_on, track_mode, tracking_type;
  bool accepted;
  uint8_t state;  // new tracking_on (when accepted)
};

// Last modes: tracking 1, framing 4.
const SwitchCase kSwitches[] = {
    {"tracking on", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 2, 3, 4, 11, true, 2},
    {"tracking off", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 3, 2, 1, 10, true, 3},
    {"tracking on while it runs", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 2, 2, 1, 10, false, 0},
    {"tracking on while framing runs", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 2, 2, 3, 11, true,
     2},
    {"tracking bad value", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 4, 3, 0, 10, false, 0},
    {"tracking in CenterStage", Func_AI_AutoTrackingON, SRC_VISCA_IP, 0, 3, 3, 5, 10, false, 0},
    {"tracking remote while tracking", Func_AI_AutoTrackingON, SRC_IR, 1, 9, 2, 1, 10, true, 3},
    {"tracking remote while off", Func_AI_AutoTrackingON, SRC_IR, 1, 9, 3, 1, 10, true, 2},
    {"tracking remote other socket", Func_AI_AutoTrackingON, SRC_IR, 2, 2, 3, 0, 10, false, 0},
    {"framing on", Func_AI_AutoFramingON, SRC_VISCA_IP, 0, 2, 3, 0, 10, true, 2},
    {"framing on while it runs", Func_AI_AutoFramingON, SRC_VISCA_IP, 0, 2, 2, 4, 11, false, 0},
    {"framing on while tracking runs", Func_AI_AutoFramingON, SRC_VISCA_IP, 0, 2, 2, 0, 10, true,
     2},
    {"framing remote while tracking", Func_AI_AutoFramingON, SRC_IR, 1, 9, 2, 0, 10, true, 2},
    {"framing remote while framing", Func_AI_AutoFramingON, SRC_IR, 1, 9, 2, 3, 11, true, 3},
    {"framing in CenterStage", Func_AI_AutoFramingON, SRC_IR, 1, 9, 3, 5, 10, false, 0},
};

// Remote rows send p0 9, which is neither on nor off, and are still accepted because the state
// comes from the toggle rule. Refused rows must leave the state unchanged and produce no command
// and no prompt.
TEST_F(AiLinkedHandlers, TrackingAndFramingSwitches) {
  for (const SwitchCase &c : kSwitches) {
    SCOPED_TRACE(c.name);
    SetUp();
    const bool framing = c.handler == Func_AI_AutoFramingON;
    ai_.tracking_on = c.tracking_on;
    ai_.track_mode = c.track_mode;
    ai_.tracking_type = c.tracking_type;
    ai_.last_tracking_mode = 1;
    ai_.last_framing_mode = 4;
    for (uint8_t &a : ai_.lost_action) a = 2;  // a start position is kept when tracking starts
    // The marker 7 matches neither on nor off, so both active flags must be rewritten by the
    // switch.
    info_.tracking_active = 7;
    info_.framing_active = 7;
    ASSERT_EQ(Run(c.handler, Slot(c.p0, c.source, c.ir_socket)),
              c.accepted ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE);
    std::vector<AiCmdMsg> sent = TakeAiCommands();
    if (!c.accepted) {
      EXPECT_EQ(ai_.tracking_on, c.tracking_on);
      EXPECT_EQ(ai_.track_mode, c.track_mode);
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(g_prompts.empty());
      continue;
    }
    EXPECT_EQ(ai_.tracking_on, c.state);
    EXPECT_EQ(ai_.tracking_type, framing ? 11 : 10);
    EXPECT_EQ(ai_.track_mode, framing ? 4 : 1);
    EXPECT_EQ(info_.tracking_active, framing ? 3 : c.state);
    EXPECT_EQ(info_.framing_active, framing ? c.state : 3);
    EXPECT_EQ(ts_.mode, ai_.track_mode) << "track setting rebuilt";
    ASSERT_EQ(g_prompts.size(), 1u);
    // The prompt is 16 for tracking or 17 for framing, then the new state, 0 and the tail value
    // 20.
    const uint8_t want_prompt[4] = {static_cast<uint8_t>(framing ? 17 : 16), c.state, 0, 20};
    EXPECT_EQ(memcmp(g_prompts[0].p, want_prompt, 4), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 3);
    EXPECT_EQ(sent[0].count, 1);
    EXPECT_EQ(sent[0].values[0], c.state);
    // Saving the start position shows up as preset 110 through RecordPresetSave. It happens only
    // when switching on.
    EXPECT_EQ(g_saved_presets, c.state == 2 ? std::vector<int>{110} : std::vector<int>{});
  }
}

// Reads a little-endian 32-bit word at an offset within the 72-byte request, skipping the 2-byte
// code in front of it.
uint32_t Word(const std::vector<uint8_t> &rec, size_t offset) {
  const uint8_t *p = rec.data() + 2 + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The image-processor record: code, byte 3 = 1, the words from offset 4, zeros after them.
void ExpectIspRecord(const std::vector<uint8_t> &rec, uint16_t code,
                     const std::vector<uint32_t> &words) {
  ASSERT_EQ(rec.size(), 74u);
  EXPECT_EQ(rec[0] | rec[1] << 8, code);
  // Byte 3 of the request must be 1; the words begin at offset 4.
  EXPECT_EQ(rec[2 + 3], 1);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(Word(rec, 4 + 4 * i), words[i]) << i;
  // Every byte after the last expected word, up to 72, must be zero.
  for (size_t off = 4 + 4 * words.size(); off < 72; ++off) EXPECT_EQ(rec[2 + off], 0) << off;
}

// Values 0 and 1 are accepted only while tracking is off (3); 2 is out of range. An accepted value
// is stored and sent as code 58 with the words 1 and p0.
TEST_F(AiLinkedHandlers, TrackingDistanceGoesToTheImageProcessor) {
  struct {
    uint8_t p0, tracking_on;
    bool accepted;
  } const cases[] = {{1, 3, true}, {0, 3, true}, {2, 3, false}, {1, 2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.p0) << " tracking " << int(c.tracking_on));
    SetUp();
    ai_.tracking_distance = 9;
    ai_.tracking_on = c.tracking_on;
    ASSERT_EQ(Run(Func_AI_TrackingDistance_Mode, c.p0),
              c.accepted ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE);
    if (!c.accepted) {
      EXPECT_EQ(ai_.tracking_distance, 9);
      EXPECT_TRUE(g_isp.empty());
      continue;
    }
    EXPECT_EQ(ai_.tracking_distance, c.p0);
    ASSERT_EQ(g_isp.size(), 1u);
    ExpectIspRecord(g_isp[0], 58, {1, c.p0});
  }
}

TEST_F(AiLinkedHandlers, PanoramaZoomGoesToTheImageProcessorAlways) {
  ai_.tracking_on = 2;
  CmdSlot s = Slot(1);
  for (uint8_t i = 1; i < 5; ++i) s.cmd.param[i] = static_cast<uint8_t>(0x0A + i);
  ASSERT_EQ(Run(Func_AI_PanoDZoom_Ctrl, s), ACK_STATE_ACCEPT);
  ASSERT_EQ(g_isp.size(), 1u);
  ExpectIspRecord(g_isp[0], 57, {5, 1, 0x0B, 0x0C, 0x0D, 0x0E});
  EXPECT_TRUE(TakeAiCommands().empty());
}

}  // namespace
