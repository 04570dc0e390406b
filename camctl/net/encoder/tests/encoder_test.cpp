// Encoder, video-format and maintenance handlers against a recording port: the image-processor
// records they send, which stream programs they restart, and what reaches the last memory.
#include "net/encoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "runtime/ai_records.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

// Handlers under test, declared with the one signature all of them share.
#define DECLARE(name) void name(CmdSlot *slot);
DECLARE(Func_VISCA_Set_Main_Stream_Resolution)
DECLARE(Func_VISCA_Set_Main_Stream_FrameRate)
DECLARE(Func_VISCA_Set_Main_Stream_Bitrate)
DECLARE(Func_VISCA_Set_Main_Stream_Bitrate_Algorithm)
DECLARE(Func_VISCA_Set_Main_Stream_GOP)
DECLARE(Func_VISCA_Set_Main_EncodeType)
DECLARE(Func_VISCA_Set_Sub1_Stream_Resolution)
DECLARE(Func_VISCA_Set_Sub1_Stream_FrameRate)
DECLARE(Func_VISCA_Set_Sub1_Stream_Bitrate)
DECLARE(Func_VISCA_Set_Sub1_Stream_GOP)
DECLARE(Input_Resolution)
DECLARE(FUNC_CMMD_Ctrl)
#undef DECLARE

namespace {

using Events = std::vector<std::string>;
Events g_events;
// The record last handed to save, so the test inspects what would be written; g_save_ok picks
// save's result.
LastMemRecord g_saved;
bool g_save_ok = true;

// 32-bit little-endian word starting at byte at.
uint32_t Word(const uint8_t *r, int at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t(r[at + 3]) << 24;
}

// Records the code, bytes 3 and 4 and the words at 8, 12 and 16; it always answers 1.
int IspAck(void *request, uint16_t code) {
  const auto *r = static_cast<const uint8_t *>(request);
  g_events.push_back("isp " + std::to_string(code) + " [" + std::to_string(r[3]) + " " +
                     std::to_string(r[4]) + " " + std::to_string(Word(r, 8)) + " " +
                     std::to_string(Word(r, 12)) + " " + std::to_string(Word(r, 16)) + "]");
  return 1;
}

// Positional, in EncoderPort's field order; each link records one event line.
const EncoderPort kRecorder = {
    IspAck,
    [] { g_events.push_back("kill main"); },
    [] { g_events.push_back("kill sub1"); },
    [] { g_events.push_back("start-all"); },
    [] { g_events.push_back("overlay"); },
    [](uint32_t ms) { g_events.push_back("sleep " + std::to_string(ms)); },
    [](CmdSlot *, uint8_t arg) {
      g_events.push_back("menu 9 " + std::to_string(arg));
      return 1;
    },
    [](int mode) { g_events.push_back("sdi " + std::to_string(mode)); },
    [](CmdSlot *s) {
      g_events.push_back("shutter " + std::to_string(s->cmd.param[0]) + " " +
                         std::to_string(s->cmd.param[1]));
    },
    [](LastMemRecord *r) -> uint8_t {
      g_events.push_back("save");
      g_saved = *r;
      return g_save_ok ? 1 : 0;
    },
    [] { g_events.push_back("sync"); },
    [](CmdSlot *) { g_events.push_back("reboot"); },
    [](const void *rec, size_t size) {
      const auto *r = static_cast<const uint8_t *>(rec);
      std::string hex;
      for (size_t i = 0; i < 8 && i < size; ++i) hex += std::to_string(r[i]) + ",";
      g_events.push_back("ai " + hex + " size " + std::to_string(size));
      return 1;
    },
};

class EncoderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(CamctlCreateLocks(), 1);
    ASSERT_EQ(SysInfo_Attach(), 1);  // a segment of the test's own IPC namespace
    Dispatch_InitSockets();
  }
  void SetUp() override {
    // No format is refused by the limit unless a test lowers it.
    SysInfoSet(SYSINFO_OFF(resolution_limit), 255);
    lm_ = kLastMemFactoryDefault;
    pOrvane_LastMemroy = &lm_;
    g_events.clear();
    g_save_ok = true;
    Encoder_SetPortForTest(&kRecorder);
  }
  void TearDown() override {
    Encoder_SetPortForTest(nullptr);
    pOrvane_LastMemroy = nullptr;
  }
  // One command in a socket of its own, accepted and executed in one call (the system is not
  // ready): the refusal (ack state 8) or the completion code.
  int Run(void (*handler)(CmdSlot *), std::vector<uint8_t> params) {
    // Reuses the first table slot, zeroed for each command.
    CmdSlot *slot = &TableIPMSg[0];
    memset(slot, 0, sizeof *slot);
    slot->cmd.source = SRC_VISCA_IP;
    for (size_t i = 0; i < params.size(); ++i) slot->cmd.param[i] = params[i];
    slot->cmd.ack_state = ACK_STATE_UNSET;
    HandlerResetCompletion(slot);
    handler(slot);
    if (slot->cmd.ack_state != ACK_STATE_ACCEPT) return slot->cmd.ack_state;
    return HandlerCompletion(slot);
  }
  // Hands over the events so far and leaves the list empty for the next step.
  Events Take() {
    Events e;
    e.swap(g_events);
    return e;
  }
  LastMemRecord lm_;
};

// Reconfigure records for streams 1 and 2: byte 3 = 1, byte 4 = 2, the stream word, then 1, then
// 0.
const std::string kMain47 = "isp 47 [1 2 1 1 0]";
const std::string kSub47 = "isp 47 [1 2 2 1 0]";

// Cases run in order on one record, so later values build on earlier stores. An unchanged
// resolution or frame rate sends nothing, while the second stream's resolution is sent and
// refreshes the overlay even when unchanged.
TEST_F(EncoderTest, StoredValuesAndTheRequestsAndRestartsTheyCause) {
  struct Case {
    const char *name;
    void (*handler)(CmdSlot *);
    std::vector<uint8_t> params;
    Events events;
  } cases[] = {
      {"main resolution unchanged", Func_VISCA_Set_Main_Stream_Resolution, {0x14}, {}},
      {"main resolution",
       Func_VISCA_Set_Main_Stream_Resolution,
       {0x05},
       {kMain47, "kill main", "start-all", "overlay"}},
      {"main frame rate unchanged", Func_VISCA_Set_Main_Stream_FrameRate, {1, 0}, {}},
      {"main frame rate",
       Func_VISCA_Set_Main_Stream_FrameRate,
       {0, 6},
       {kMain47, "kill main", "start-all"}},
      {"main bit rate",
       Func_VISCA_Set_Main_Stream_Bitrate,
       {0, 0, 6, 10, 12, 15, 12, 0},
       {kMain47}},
      {"main control", Func_VISCA_Set_Main_Stream_Bitrate_Algorithm, {0}, {kMain47}},
      {"main GOP", Func_VISCA_Set_Main_Stream_GOP, {1, 0xE}, {kMain47}},
      {"main codec", Func_VISCA_Set_Main_EncodeType, {0x12}, {kMain47}},
      {"second resolution, unchanged too",
       Func_VISCA_Set_Sub1_Stream_Resolution,
       {5},
       {kSub47, "overlay"}},
      {"second frame rate unchanged", Func_VISCA_Set_Sub1_Stream_FrameRate, {1, 1}, {}},
      {"second frame rate",
       Func_VISCA_Set_Sub1_Stream_FrameRate,
       {0, 5},
       {kSub47, "kill sub1", "start-all"}},
      {"second bit rate", Func_VISCA_Set_Sub1_Stream_Bitrate, {0, 0, 3, 13, 0, 9, 0, 0}, {kSub47}},
      {"second GOP", Func_VISCA_Set_Sub1_Stream_GOP, {0, 5}, {kSub47}},
  };
  // Each case must complete and produce exactly its events, nothing more.
  for (const auto &c : cases) {
    EXPECT_EQ(Run(c.handler, c.params), REPLY_COMPLETION) << c.name;
    EXPECT_EQ(Take(), c.events) << c.name;
  }
  EXPECT_EQ(lm_.main_resolution, 5);
  EXPECT_EQ(lm_.main_frame_rate, 6);
  // Eight nibbles 0,0,6,A,C,F,C,0 make 0x006ACFC0 = 7000000; the second stream's 0,0,3,D,0,9,0,0
  // make 0x003D0900 = 4000000.
  EXPECT_EQ(lm_.main_bitrate, 7000000u);
  // GOP nibbles 1, 0xE give 0x1E = 30.
  EXPECT_EQ(lm_.main_gop, 30);
  EXPECT_EQ(lm_.main_encode_type, 2);
  EXPECT_EQ(lm_.sub1_frame_rate, 5);
  EXPECT_EQ(lm_.sub1_bitrate, 4000000u);
  EXPECT_EQ(lm_.sub1_gop, 5);
  const auto *raw = reinterpret_cast<const uint8_t *>(&lm_);
  // 4000000 must sit little-endian at bytes 358..361 of the packed record, pinning the second
  // stream's bit-rate offset.
  EXPECT_EQ(std::vector<uint8_t>(raw + 358, raw + 362), (std::vector<uint8_t>{0, 9, 0x3D, 0}));
}

TEST_F(EncoderTest, VideoFormatSavesTheFormatWithItsStreamsThenReboots) {
  lm_.ae_mode = 3;  // manual, its shutter index below the floor
  lm_.shutter_manual = 4;
  lm_.shutter_spriority = 8;
  // Format 9 is not a low-frame-rate format, so the manual shutter index 4 is raised to the floor
  // 6 and applied at once, while the shutter-priority 8 stays.
  EXPECT_EQ(Run(Input_Resolution, {0, 9}), REPLY_COMPLETION);
  // Order matters: streams stop first, the settings save request precedes the flash save, and the
  // reboot comes last after sync.
  EXPECT_EQ(Take(),
            (Events{"kill main", "kill sub1", "sleep 2000", "menu 9 4", "sdi 0", "shutter 0 6",
                    "isp 52 [1 1 0 0 0]", "sleep 500", "save", "sync", "sleep 150", "reboot"}));
  EXPECT_EQ(g_saved.video_format, 9);
  EXPECT_EQ(g_saved.shutter_manual, 6);
  EXPECT_EQ(g_saved.shutter_spriority, 8);
  // Format 9 implies these stream parameters, written into the main stream and its copy alike.
  EXPECT_EQ((std::vector<int>{g_saved.main_resolution, g_saved.main_frame_rate, g_saved.main_gop,
                              g_saved.main_copy_resolution, g_saved.main_copy_frame_rate,
                              g_saved.main_copy_gop}),
            (std::vector<int>{4, 3, 25, 4, 3, 25}));
  // The second stream and the pano entries get the same values.
  EXPECT_EQ((std::vector<int>{g_saved.sub1_resolution, g_saved.sub1_frame_rate, g_saved.sub1_gop,
                              g_saved.pano_resolution, g_saved.pano_frame_rate, g_saved.pano_gop}),
            (std::vector<int>{5, 6, 25, 5, 6, 25}));
  // The format change also asks for an immediate last-memory save.
  EXPECT_EQ(LAST_MEM_Count.load(), LAST_MEM_SAVE_NOW);
}

// Format 12 is a low-frame-rate format: no shutter floor, SDI mode 1. The failed flash save means
// no reboot; the streams are restarted and the completion fails.
TEST_F(EncoderTest, VideoFormatOfTwentyFiveFramesKeepsTheShutterAndAFailedSaveRestartsTheStreams) {
  lm_.ae_mode = 10;
  lm_.shutter_spriority = 4;
  g_save_ok = false;
  EXPECT_EQ(Run(Input_Resolution, {0, 12}), REPLY_NOT_EXECUTABLE);
  const Events e = Take();
  EXPECT_EQ(std::count(e.begin(), e.end(), "sdi 1"), 1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "shutter 0 6"), 0);
  EXPECT_EQ(std::count(e.begin(), e.end(), "reboot"), 0);
  EXPECT_EQ(Events(e.end() - 2, e.end()), (Events{"save", "start-all"}));
  // The floor is skipped entirely, so even the stored index keeps 4.
  EXPECT_EQ(lm_.shutter_spriority, 4);
}

TEST_F(EncoderTest, VideoFormatAcceptanceFollowsTheListAndTheLimit) {
  // With the limit at 10 both formats are refused at acceptance: nothing is sent and the stored
  // format stays the factory default.
  SysInfoSet(SYSINFO_OFF(resolution_limit), 10);
  EXPECT_EQ(Run(Input_Resolution, {0, 9}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_EQ(Run(Input_Resolution, {0, 8}), ACK_STATE_NOT_EXECUTABLE);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(lm_.video_format, kLastMemFactoryDefault.video_format);
  SysInfoSet(SYSINFO_OFF(resolution_limit), 255);
}

// {7, 0xF} is code 127, which does nothing; {0xF, 0xF} is 255 with all-zero nibble words.
TEST_F(EncoderTest, MaintenanceCodes) {
  struct Case {
    std::vector<uint8_t> params;
    Events events;
  } cases[] = {
      {{0, 0}, {"kill main"}},
      {{0, 1}, {"kill sub1"}},
      {{0, 2}, {"start-all"}},
      {{0, 3}, {"ai 0,0,1,0,0,0,0,0, size 72"}},
      {{7, 0xF}, {}},
      {{8, 0, 1, 2, 3, 4, 0xF, 0, 0, 1}, {"isp 128 [1 0 128 4660 61441]"}},
      {{0xF, 0xF}, {"isp 255 [1 0 255 0 0]"}},
  };
  // Every code completes, including the ones that do nothing.
  for (const auto &c : cases) {
    EXPECT_EQ(Run(FUNC_CMMD_Ctrl, c.params), REPLY_COMPLETION);
    EXPECT_EQ(Take(), c.events) << int(c.params[0]) << int(c.params[1]);
  }
}

}  // namespace
