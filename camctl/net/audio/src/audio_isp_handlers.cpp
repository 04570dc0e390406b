// Audio handlers that reach the image processor: audio on/off (which also switches the SDI
// serializer's audio and restarts the stream programs), input type, volume, the audio mute
// and the picture-and-audio mute of the remote.
#include <stdio.h>

#include "audio_internal.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "image/image.h"
#include "settings/last_mem_store.h"

namespace {

constexpr uint8_t kOn = 2, kOff = 3;
constexpr uint8_t kMuted = 2, kNotMuted = 3;
constexpr uint8_t kToggle = 16;
constexpr uint8_t kVolumeTop = 10;

template <typename Fn>
void Lm(Fn fn) {
  if (pOrvane_LastMemroy == nullptr) return;
  OSMutexLock(&Last_mem_mutex);
  fn(*pOrvane_LastMemroy);
  OSMutexUnlock(&Last_mem_mutex);
}

uint8_t Volume() {
  uint8_t v = 0;
  Lm([&v](LastMemRecord &r) { v = r.audio_volume; });
  return v;
}

// Acceptance; true when the handler must return now.
bool Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return HandlerAcceptOnly(slot);
}

void Fail(CmdSlot *slot, bool answered) {
  if (!answered) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

}  // namespace

// The camera-mode semaphore is taken before anything changes: when it cannot be had the
// streams keep running and nothing is stored.
void CAM_Audio_OnOff(CmdSlot *slot) {
  const uint8_t value = slot->cmd.param[0] & 0x0F;
  if (Accept(slot, value == kOn || value == kOff)) return;
  const AudioPort &port = AudioPortInUse();
  const bool queued = slot->from_dispatcher != 0;
  if (queued && port.mode_take() != 0) {
    printf("IPC sempahotre Lock fail(%s,%d)\n", __FILE_NAME__, __LINE__);
    fflush(stdout);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  port.stop_all();
  uint8_t mode = 0;
  Lm([&](LastMemRecord &r) {
    mode = r.camera_mode;
    r.audio_enable = value;
  });
  const bool answered = Audio_SendIsp(ISP2_AUDIO_ENABLE, value) == 1;
  if (queued) {
    Lm([mode](LastMemRecord &r) {
      r.camera_mode = mode == AUDIO_CAMERA_MODE_KEPT ? mode : AUDIO_CAMERA_MODE_DEFAULT;
    });
    port.mode_give();
  }
  port.sdi_audio(value);
  port.start_all();
  Fail(slot, answered);
}

void CAM_Audio_In_Type(CmdSlot *slot) {
  const uint8_t value = slot->cmd.param[0];
  if (Accept(slot, value == 2 || value == 3)) return;
  Lm([value](LastMemRecord &r) { r.audio_in_type = value; });
  Fail(slot, Audio_SendIsp(ISP2_AUDIO_IN_TYPE, value) == 1);
}

void CAM_Audio_Volume(CmdSlot *slot) {
  const uint8_t value = slot->cmd.param[0];
  if (Accept(slot, value <= kVolumeTop)) return;
  Lm([value](LastMemRecord &r) {
    r.audio_volume = value;
    if (r.audio_mute == kMuted) r.audio_mute = kNotMuted;
  });
  Fail(slot, Audio_SendIsp(ISP2_AUDIO_OUTPUT_VOLUME, value) == 1);
}

void CAM_Audio_Mute(CmdSlot *slot) {
  const uint8_t value = slot->cmd.param[0];
  if (Accept(slot, value == kMuted || value == kNotMuted)) return;
  bool changed = false;
  uint8_t volume = 0;
  Lm([&](LastMemRecord &r) {
    changed = r.audio_mute != value;
    r.audio_mute = value;
    volume = r.audio_volume;
  });
  if (!changed) return;
  Fail(slot, Audio_SendIsp(ISP2_AUDIO_OUTPUT_VOLUME, value == kMuted ? 0 : volume) == 1);
}

// The remote's picture-and-audio mute: a process-wide state, not saved.
void CAM_Image_Audio_Mute(CmdSlot *slot) {
  const uint8_t value = slot->cmd.param[0];
  if (Accept(slot, value == kMuted || value == kNotMuted || value == kToggle)) return;
  uint8_t state = value;
  if (value == kToggle) {
    state = __atomic_load_n(&g8ImageAdio_Mute, __ATOMIC_ACQUIRE) == kMuted ? kNotMuted : kMuted;
  }
  __atomic_store_n(&g8ImageAdio_Mute, state, __ATOMIC_RELEASE);
  const bool answered =
      Audio_SendIsp(ISP2_AUDIO_OUTPUT_VOLUME, state == kMuted ? 0 : Volume()) == 1;
  const bool shown = AudioPortInUse().menu_op(OSD_OP_IMAGE_AUDIO_MUTE, state) == 1;
  Fail(slot, answered && shown);
}
