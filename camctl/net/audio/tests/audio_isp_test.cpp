// Audio handlers that reach the image processor, the SDI serializer's audio and the stream
// programs, against a recording port: what is sent, in which order, and what is stored.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "camctl_locks.h"
#include "dispatch.h"
#include "handler_contract.h"
#include "image/image.h"
#include "net/audio.h"
#include "settings/last_mem_store.h"

void CAM_Audio_OnOff(CmdSlot *slot);
void CAM_Audio_In_Type(CmdSlot *slot);
void CAM_Audio_Volume(CmdSlot *slot);
void CAM_Audio_Mute(CmdSlot *slot);
void CAM_Image_Audio_Mute(CmdSlot *slot);

namespace {

// Every recorder call appends one line here; tests compare the whole sequence, so order matters as
// much as content.
std::vector<std::string> g_events;
// Switch the recorder's answers: image processor answered or silent, mode semaphore free or busy.
bool g_isp_answers = true;
bool g_mode_free = true;

void Ev(const std::string &e) {
  g_events.push_back(e);
}

// Records the request code and the 32-bit little-endian value at bytes 8..11, e.g. "isp 53=3"; a
// byte 3 other than 1 is flagged " bad". Returns 1 only while g_isp_answers is set.
int Isp2(void *request, uint16_t code) {
  const auto *r = static_cast<const uint8_t *>(request);
  const uint32_t v = r[8] | r[9] << 8 | r[10] << 16 | uint32_t(r[11]) << 24;
  Ev("isp " + std::to_string(code) + "=" + std::to_string(v) + (r[3] == 1 ? "" : " bad"));
  return g_isp_answers ? 1 : 0;
}

// mode_take returns 0 when free and -1 when busy; the menu operation always answers 1.
const AudioPort kRecorder = {
    Isp2,
    [] { Ev("stop-all"); },
    [] { Ev("start-all"); },
    [] {
      Ev(g_mode_free ? "mode taken" : "mode busy");
      return g_mode_free ? 0 : -1;
    },
    [] { Ev("mode given"); },
    [](int mode) { Ev("sdi audio " + std::to_string(mode)); },
    [](uint8_t op, uint8_t arg) {
      Ev("menu " + std::to_string(op) + " " + std::to_string(arg));
      return 1;
    },
};

class AudioIspTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(CamctlCreateLocks(), 1);
    Dispatch_InitSockets();
  }
  void SetUp() override {
    lm_ = kLastMemFactoryDefault;
    // Baseline the tests rely on: volume 7 comes back when a remote mute is lifted, mute 3 is the
    // unmuted state, and camera mode 40 is what an audio switch moves to 8.
    lm_.audio_volume = 7;
    lm_.audio_mute = 3;
    lm_.camera_mode = 40;
    pOrvane_LastMemroy = &lm_;
    g_events.clear();
    g_isp_answers = true;
    g_mode_free = true;
    // The remote mute state lives outside the record, so it is reset here rather than by the
    // record copy.
    g8ImageAdio_Mute = 3;
    Audio_SetPortForTest(&kRecorder);
  }
  void TearDown() override {
    Audio_SetPortForTest(nullptr);
    pOrvane_LastMemroy = nullptr;
  }
  // One command in a socket of its own, accepted and executed in one call (the system is not
  // ready): the refusal (ack state 8) or the completion code (2, or 8 when not carried out).
  int Run(void (*handler)(CmdSlot *), std::vector<uint8_t> params, uint16_t queued = 1) {
    CmdSlot *slot = &TableIPMSg[0];
    memset(slot, 0, sizeof *slot);
    slot->cmd.source = SRC_VISCA_IP;
    // A 0 here makes a direct call, which the OnOff test shows takes no mode semaphore.
    slot->from_dispatcher = queued;
    for (size_t i = 0; i < params.size(); ++i) slot->cmd.param[i] = params[i];
    slot->cmd.ack_state = ACK_STATE_UNSET;
    // Clears any completion left by an earlier run on the same slot.
    HandlerResetCompletion(slot);
    handler(slot);
    if (slot->cmd.ack_state != ACK_STATE_ACCEPT) return slot->cmd.ack_state;
    return HandlerCompletion(slot);
  }
  LastMemRecord lm_;
};

// 0x13 stores 3: the stream programs are stopped around the image-processor request and the SDI
// audio, and the semaphore is given back before the SDI step.
TEST_F(AudioIspTest, OnOffStopsStoresTellsAndStartsInOrder) {
  Run(CAM_Audio_OnOff, {0x13});
  EXPECT_EQ(g_events, (std::vector<std::string>{"mode taken", "stop-all", "isp 53=3", "mode given",
                                                "sdi audio 3", "start-all"}));
  EXPECT_EQ(lm_.audio_enable, 3);
  EXPECT_EQ(lm_.camera_mode, 8);
  // Camera mode 2 stays; a direct call (not queued) takes no semaphore.
  lm_.camera_mode = 2;
  g_events.clear();
  Run(CAM_Audio_OnOff, {0x02}, 0);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"stop-all", "isp 53=2", "sdi audio 2", "start-all"}));
  EXPECT_EQ(lm_.camera_mode, 2);
}

// A busy semaphore ends the command before anything is stopped or stored: completion not
// executable, audio_enable and camera mode unchanged.
TEST_F(AudioIspTest, OnOffWithoutTheModeSemaphoreChangesNothing) {
  g_mode_free = false;
  lm_.audio_enable = 2;
  EXPECT_EQ(Run(CAM_Audio_OnOff, {0x03}), REPLY_NOT_EXECUTABLE);
  EXPECT_EQ(g_events, std::vector<std::string>{"mode busy"});
  EXPECT_EQ(lm_.audio_enable, 2);
  EXPECT_EQ(lm_.camera_mode, 40);
}

TEST_F(AudioIspTest, RefusedValuesSendNothing) {
  struct Case {
    void (*handler)(CmdSlot *);
    uint8_t p0;
  } cases[] = {{CAM_Audio_OnOff, 0x04}, {CAM_Audio_In_Type, 0x12}, {CAM_Audio_Volume, 11},
               {CAM_Audio_Mute, 0x04},  {CAM_Image_Audio_Mute, 4}, {CAM_Image_Audio_Mute, 17}};
  // Each value is refused at acceptance with ack state 8, so no request is sent and the volume
  // stays 7.
  for (const auto &c : cases) EXPECT_EQ(Run(c.handler, {c.p0}), 8) << int(c.p0);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(lm_.audio_volume, 7);
}

// Mute 2 is sent as volume 0 once; the repeated mute sends nothing. Volume 5 both sends 5 and
// clears the mute back to 3.
TEST_F(AudioIspTest, VolumeClearsTheMuteAndMuteSendsOnlyChanges) {
  Run(CAM_Audio_In_Type, {3});
  EXPECT_EQ(lm_.audio_in_type, 3);
  Run(CAM_Audio_Mute, {2});
  Run(CAM_Audio_Mute, {2});
  EXPECT_EQ(lm_.audio_mute, 2);
  Run(CAM_Audio_Volume, {5});
  EXPECT_EQ(lm_.audio_mute, 3);
  EXPECT_EQ(lm_.audio_volume, 5);
  Run(CAM_Audio_Mute, {3});  // already not muted: nothing sent
  EXPECT_EQ(g_events, (std::vector<std::string>{"isp 51=3", "isp 52=0", "isp 52=5"}));
}

// 16 mutes (volume 0, menu 2), a second 16 toggles back to the stored volume 7 with menu 3, and 3
// sends the volume again; only g8ImageAdio_Mute changes, the record's mute does not.
TEST_F(AudioIspTest, RemoteMuteTogglesBackToTheVolume) {
  Run(CAM_Image_Audio_Mute, {16});
  Run(CAM_Image_Audio_Mute, {16});
  Run(CAM_Image_Audio_Mute, {3});
  EXPECT_EQ(g_events, (std::vector<std::string>{"isp 52=0", "menu 52 2", "isp 52=7", "menu 52 3",
                                                "isp 52=7", "menu 52 3"}));
  EXPECT_EQ(g8ImageAdio_Mute, 3);
  EXPECT_EQ(lm_.audio_mute, 3);  // not saved
}

// The silent image processor fails only the completion: acceptance passed and volume 5 is still
// stored.
TEST_F(AudioIspTest, UnansweredImageProcessorFailsTheCompletion) {
  g_isp_answers = false;
  EXPECT_EQ(Run(CAM_Audio_Volume, {5}), REPLY_NOT_EXECUTABLE);
  EXPECT_EQ(lm_.audio_volume, 5);
  g_isp_answers = true;
  EXPECT_EQ(Run(CAM_Audio_Volume, {6}), REPLY_COMPLETION);
}

}  // namespace
