// Encoder parameters of the main and second network streams. Every value is accepted as sent
// (the image processor and the stream programs judge them) and stored under Last_mem_mutex;
// command 47 tells the image processor. Resolution and frame rate of the main stream, and the
// frame rate of the second, re-open the stream: its programs are stopped and started again,
// only when the value changed.
#include <stddef.h>
#include <string.h>

#include "camctl_locks.h"
#include "encoder_internal.h"
#include "handler_contract.h"
#include "settings/last_mem_store.h"

namespace {

enum class Restart { kNone, kMain, kSub1 };

uint8_t LowNibble(const CmdSlot *slot) {
  return slot->cmd.param[0] & 0x0F;
}
uint8_t TwoNibbles(const CmdSlot *slot) {
  return static_cast<uint8_t>(slot->cmd.param[0] << 4 | (slot->cmd.param[1] & 0x0F));
}
uint32_t EightNibbles(const CmdSlot *slot) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 4 | (slot->cmd.param[i] & 0x0F);
  return v;
}

// Stores value (little-endian, size bytes) at offset of the last memory; true when it differs
// from what was stored. Byte copies: the 32-bit fields of the packed record are not aligned.
bool Store(size_t offset, uint32_t value, size_t size) {
  if (pOrvane_LastMemroy == nullptr) return false;
  uint8_t bytes[4];
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  auto *lm = reinterpret_cast<uint8_t *>(pOrvane_LastMemroy);
  OSMutexLock(&Last_mem_mutex);
  const bool changed = memcmp(lm + offset, bytes, size) != 0;
  memcpy(lm + offset, bytes, size);
  OSMutexUnlock(&Last_mem_mutex);
  return changed;
}

#define LM_FIELD(name) offsetof(LastMemRecord, name), sizeof(LastMemRecord::name)

// Acceptance (always) and, in the execution phase, the store and its consequences.
void Apply(CmdSlot *slot, size_t offset, size_t size, uint32_t value, uint8_t stream,
           bool only_if_changed, Restart restart, bool overlay) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const bool changed = Store(offset, value, size);
  if (only_if_changed && !changed) return;
  const EncoderPort &port = EncoderPortInUse();
  const bool taken = Encoder_SendReconfigure(stream) == 1;
  if (restart == Restart::kMain) port.kill_main();
  if (restart == Restart::kSub1) port.kill_sub1();
  if (restart != Restart::kNone) port.start_all();
  if (overlay) port.overlay();
  if (!taken) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}

}  // namespace

void Func_VISCA_Set_Main_Stream_Resolution(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_resolution), LowNibble(slot), ENCODER_STREAM_MAIN, true, Restart::kMain,
        true);
}
void Func_VISCA_Set_Main_Stream_FrameRate(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_frame_rate), TwoNibbles(slot), ENCODER_STREAM_MAIN, true,
        Restart::kMain, false);
}
void Func_VISCA_Set_Main_Stream_Bitrate(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_bitrate), EightNibbles(slot), ENCODER_STREAM_MAIN, false,
        Restart::kNone, false);
}
void Func_VISCA_Set_Main_Stream_Bitrate_Algorithm(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_bitrate_mode), LowNibble(slot), ENCODER_STREAM_MAIN, false,
        Restart::kNone, false);
}
void Func_VISCA_Set_Main_Stream_GOP(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_gop), TwoNibbles(slot), ENCODER_STREAM_MAIN, false, Restart::kNone,
        false);
}
void Func_VISCA_Set_Main_EncodeType(CmdSlot *slot) {
  Apply(slot, LM_FIELD(main_encode_type), LowNibble(slot), ENCODER_STREAM_MAIN, false,
        Restart::kNone, false);
}

void Func_VISCA_Set_Sub1_Stream_Resolution(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_resolution), LowNibble(slot), ENCODER_STREAM_SUB1, false,
        Restart::kNone, true);
}
void Func_VISCA_Set_Sub1_Stream_FrameRate(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_frame_rate), TwoNibbles(slot), ENCODER_STREAM_SUB1, true,
        Restart::kSub1, false);
}
void Func_VISCA_Set_Sub1_Stream_Bitrate(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_bitrate), EightNibbles(slot), ENCODER_STREAM_SUB1, false,
        Restart::kNone, false);
}
void Func_VISCA_Set_Sub1_Stream_Bitrate_Algorithm(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_bitrate_mode), LowNibble(slot), ENCODER_STREAM_SUB1, false,
        Restart::kNone, false);
}
void Func_VISCA_Set_Sub1_Stream_GOP(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_gop), TwoNibbles(slot), ENCODER_STREAM_SUB1, false, Restart::kNone,
        false);
}
void Func_VISCA_Set_Sub1_EncodeType(CmdSlot *slot) {
  Apply(slot, LM_FIELD(sub1_encode_type), LowNibble(slot), ENCODER_STREAM_SUB1, false,
        Restart::kNone, false);
}
