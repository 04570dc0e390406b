// Audio handlers that only check or store: codec, encoding type and sample rate (set by other
// means on this camera), and the audio delay.
#include "camctl_locks.h"
#include "handler_contract.h"
#include "settings/last_mem_store.h"

namespace {

constexpr uint8_t kCameraModeUvc = 40;  // camera-mode byte while the UVC host streams
constexpr uint32_t kDelayMaxMs = 500;

template <typename Fn>
bool lm_access(Fn fn) {
  if (pOrvane_LastMemroy == nullptr) return false;
  OSMutexLock(&Last_mem_mutex);
  fn(*pOrvane_LastMemroy);
  OSMutexUnlock(&Last_mem_mutex);
  return true;
}

}  // namespace

void CAM_Audio_Codec(CmdSlot *slot) {
  uint8_t codec = slot->cmd.param[0] & 0x0F;
  slot->cmd.ack_state = codec >= 1 && codec <= 3 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void CAM_Audio_Encode_Type(CmdSlot *slot) {
  slot->cmd.ack_state = slot->cmd.param[0] == 2 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void CAM_Audio_Encode_Sample_Rate(CmdSlot *slot) {
  uint8_t rate = slot->cmd.param[0] & 0x0F;
  uint8_t mode = 0;
  uint8_t stored = 0;
  lm_access([&](LastMemRecord &r) {
    mode = r.camera_mode;
    stored = r.audio_sample_rate;
  });
  const bool from_uvc = slot->cmd.source == SRC_UVC_NOREPLY;
  bool ok = rate == 0 && !(mode == kCameraModeUvc && !from_uvc) && !(from_uvc && rate == stored);
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  HandlerAcceptOnly(slot);
}

void CAM_Audio_Delay_Enable(CmdSlot *slot) {
  uint8_t value = slot->cmd.param[0];
  bool ok = value == 2 || value == 3;
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  // Stored at once, in the acceptance phase already.
  if (ok) lm_access([value](LastMemRecord &r) { r.audio_delay_enable = value; });
  HandlerAcceptOnly(slot);
}

void CAM_Audio_Delay_Time(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  uint32_t ms = static_cast<uint32_t>((p[0] & 15) << 8 | (p[1] & 15) << 4 | (p[2] & 15));
  slot->cmd.ack_state = ms >= 1 && ms <= kDelayMaxMs ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  lm_access([ms](LastMemRecord &r) { r.audio_delay_time = ms; });
}
