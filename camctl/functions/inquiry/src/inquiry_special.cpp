// The inquiries with an answer of their own that come from the last memory, the
// SystemInfoRecord and the values of other areas of camctl. The EEPROM, error-log, file, AI and
// image-quality answers are in inquiry_stores.cpp.
#include <stdio.h>
#include <string.h>

#include "inquiry_internal.h"
#include "runtime/log.h"
#include "runtime/system_info.h"
#include "sysinfo_access.h"

// Twenty-four bytes with external linkage. Inquiry 242 copies 4 bytes from offset 8 or 12 bytes
// from offset 12, so every byte of it, not only the leading characters, shapes that answer.
const uint8_t u8Project_Name[24] = {'Z', 'V', '-', 'K', '7', '0', '0'};

namespace {

// sizeof gives 7, so when inquiry 242 copies this it leaves a[7] to be written separately before
// the bytes at a[8].
constexpr uint8_t kModelName[] = {'Z', 'V', '-', 'K', '7', '0', '0'};

// Lets every answer index the snapshot by raw byte offset, matching the table's arguments. For
// example, the 16-bit value at lm[58] is reported by inquiries 8, 163 and 239.
const uint8_t *lm_bytes(const LastMemRecord &lm) {
  return reinterpret_cast<const uint8_t *>(&lm);
}

// Answer bytes carry one nibble each, so only the low four bits are kept: 0x3A gives 0x0A.
uint8_t low(uint8_t v) {
  return static_cast<uint8_t>(v & 0x0F);
}

// Reads through SysInfoGet one byte at a time, starting at a SystemInfoRecord offset. out must
// hold length bytes.
void sysinfo_copy(size_t offset, uint8_t *out, size_t length) {
  for (size_t i = 0; i < length; ++i) out[i] = SysInfoGet(offset + i);
}

// Four consecutive SystemInfoRecord bytes, combined by Inq_U32 in whatever byte order it uses.
uint32_t sysinfo_u32(size_t offset) {
  uint8_t b[4];
  sysinfo_copy(offset, b, sizeof b);
  return Inq_U32(b);
}

// A complete VISCA reply held from byte 9, its length at byte 8.
void message(FuncAckMsg *reply, const uint8_t *bytes, uint8_t length) {
  // The callers here pass 4, 7 or 11 bytes, and reply_len tells the sender how many answer bytes
  // form the message.
  memcpy(reply->answer, bytes, length);
  reply->reply_len = length;
}

// 90 50, four nibbles of value, FF.
void message_four_nibbles(FuncAckMsg *reply, uint16_t value) {
  // For example, value 0x1234 gives 90 50 01 02 03 04 FF.
  uint8_t m[7] = {0x90, 0x50, 0, 0, 0, 0, 0xFF};
  Inq_PutNibbles(&m[2], value, 4);
  message(reply, m, sizeof m);
}

// Inquiry 239: 90 50 00, three nibbles of the zoom ratio step, FF.
void zoom_ratio_message(FuncAckMsg *reply, uint16_t zoom) {
  uint8_t m[7] = {0x90, 0x50, 0x00, 0, 0, 0, 0xFF};
  // Divides by 32 in tenths and rounds to the nearest whole step. Zoom 100 gives 1000>>5 = 31,
  // then (31+5)/10 = 3. Zoom 112 gives 35, then 40/10 = 4.
  const uint32_t n = ((((static_cast<uint32_t>(zoom) * 10) >> 5) + 5) / 10);
  // Below 32, or with n of 512 or more, the three nibbles stay 0. So zoom 20 gives 90 50 00 00 00
  // 00 FF.
  if (zoom >= 32 && n < 512) Inq_PutNibbles(&m[3], n, 3);
  message(reply, m, sizeof m);
}

// Inquiry 151: 61 50, the eight nibbles of the inverted run-in cycle count while a run-in runs
// (zeros otherwise), FF.
void run_in_message(FuncAckMsg *reply) {
  // The initializer zeroes bytes 2..10, so the nibbles stay 0 unless run_in_mode is 1.
  uint8_t m[11] = {0x61, 0x50};
  if (SysInfoGet(offsetof(SystemInfoRecord, run_in_mode)) == 1) {
    // The count is inverted before it is split. A stored 0xFFFFFFF0 becomes 0x0000000F and is
    // reported as seven 00 nibbles followed by 0F.
    Inq_PutNibbles(&m[2], ~sysinfo_u32(offsetof(SystemInfoRecord, run_in_cycles)), 8);
  }
  // Set after the optional nibbles so the terminator sits at byte 10 in both cases.
  m[10] = 0xFF;
  message(reply, m, sizeof m);
}

// Inquiry 163 puts 16-bit lm[58] at 0..3 and 16-bit lm[60] at 6..9. Byte 10 is a mask: 1 for
// lm[62] at 2, plus 2 for lm[67] at 2, so both set give 3.
void lens_block(const uint8_t *lm, uint8_t *a) {
  Inq_PutNibbles(&a[0], Inq_U16(&lm[58]), 4);
  a[4] = a[5] = 0;
  Inq_PutNibbles(&a[6], Inq_U16(&lm[60]), 4);
  a[10] = static_cast<uint8_t>((lm[62] == 2 ? 1 : 0) + (lm[67] == 2 ? 2 : 0));
  a[11] = a[12] = 0;
}

// Inquiry 164: the exposure values the image processor holds are asked for first.
InquiryResult camera_block(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  // Image-processor inquiry numbers. Their answers land in value[0], value[1] and value[2], read
  // below as gain, iris and shutter.
  const uint16_t asked[3] = {21, 34, 27};
  uint8_t value[3];
  for (int i = 0; i < 3; ++i) {
    // Each exchange gets its own zeroed reply carrying the caller's source and kind, so the outer
    // reply is untouched. Any failed exchange abandons the whole inquiry.
    FuncAckMsg answer;
    memset(&answer, 0, sizeof answer);
    answer.source = inquiry.source;
    answer.kind = inquiry.kind;
    if (Inq_AskImageProcessor(asked[i], inquiry, &answer) != INQ_ANSWERED) {
      return INQ_NOT_ANSWERED;
    }
    // The first two answer bytes hold the two nibbles of one byte: 0x03 and 0x0C give 0x3C.
    value[i] = static_cast<uint8_t>((low(answer.answer[0]) << 4) | low(answer.answer[1]));
  }
  const uint8_t gain = value[0], iris = value[1], shutter = value[2];
  LastMemRecord snapshot;
  // Taken only after all three exchanges succeed, so a missing image-processor link leaves the
  // reply exactly as pre-filled.
  if (!Inq_LastMemSnapshot(&snapshot, inquiry)) return INQ_NOT_ANSWERED;
  const uint8_t *lm = lm_bytes(snapshot);
  uint8_t *a = reply->answer;
  Inq_PutNibbles(&a[0], lm[23], 2);
  Inq_PutNibbles(&a[2], lm[24], 2);
  a[4] = low(lm[22]);
  a[5] = low(lm[27]);
  a[6] = low(lm[0]);
  // Each flag byte equal to 2 sets one bit: lm[21] sets 0x01, lm[4] 0x02, lm[18] 0x04, lm[1] 0x08
  // and lm[16] 0x10. With only lm[4] and lm[16] at 2 the byte is 0x12.
  a[7] = static_cast<uint8_t>((lm[21] == 2 ? 0x01 : 0) | (lm[4] == 2 ? 0x02 : 0) |
                              (lm[18] == 2 ? 0x04 : 0) | (lm[1] == 2 ? 0x08 : 0) |
                              (lm[16] == 2 ? 0x10 : 0));
  // lm[0] decides which of bytes 8..10 come from the record and which are live. Mode 3 takes
  // lm[9], lm[10] and lm[8]. Mode 10 replaces gain with lm[6]. Mode 11 replaces shutter with
  // lm[7]. Any other mode uses the live gain, shutter and iris.
  switch (lm[0]) {
    case 3:
      a[8] = lm[9], a[9] = lm[10], a[10] = lm[8];
      break;
    case 10:
      a[8] = lm[6], a[9] = shutter, a[10] = iris;
      break;
    case 11:
      a[8] = gain, a[9] = lm[7], a[10] = iris;
      break;
    default:
      a[8] = gain, a[9] = shutter, a[10] = iris;
      break;
  }
  a[11] = 0;
  a[12] = low(lm[5]);
  return INQ_ANSWERED;
}

void other_block(const uint8_t *lm, uint8_t *a) {
  // Power equal to 1 adds 1 and lm[78] at 2 adds 4, giving 0, 1, 4 or 5.
  a[0] = static_cast<uint8_t>((SysInfoGet(offsetof(SystemInfoRecord, power)) == 1 ? 1 : 0) +
                              (lm[78] == 2 ? 4 : 0));
  // lm[267] at 2 adds 4 and lm[77] at 2 adds 0x10.
  a[1] = static_cast<uint8_t>((lm[267] == 2 ? 4 : 0) + (lm[77] == 2 ? 0x10 : 0));
  a[2] = 0;
  a[3] = low(lm[26]);
  memset(&a[4], 0, 6);
  const uint8_t format = lm[328];
  // Format codes 9, 12, 15, 18 and 22 give 0x15 at byte 10; any other value gives 0x14.
  const bool wide = format == 9 || format == 12 || format == 15 || format == 18 || format == 22;
  a[10] = wide ? 0x15 : 0x14;
  a[11] = a[12] = 0;
}

void enlargement_block(const uint8_t *lm, uint8_t *a) {
  memset(&a[0], 0, 6);
  a[6] = low(lm[2]);
  a[7] = low(lm[3]);
  a[8] = lm[268] == 2 ? 1 : 0;
  // A low nibble of 3 in lm[259] gives 3*8+1 = 25.
  a[9] = static_cast<uint8_t>(low(lm[259]) * 8 + 1);
  a[10] = 0;
  // Only the low three bits move to the high nibble: lm[260] of 5 gives 0x50.
  a[11] = static_cast<uint8_t>((lm[260] & 7) * 16);
  a[12] = low(lm[11]);
}

// Inquiries that report a value of another area: answered only when start-up installed it.
InquiryResult peer_value(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const InquiryPeers &peers = Inq_Peers();
  uint8_t *a = reply->answer;
  switch (inquiry.func_id) {
    case 1:
      if (peers.initial_processing == nullptr) return Inq_NotBuilt("start-up state", inquiry);
      // An acquire load, because the installed byte can change while the inquiry runs. The pointer
      // stays owned by whoever installed it.
      a[0] = __atomic_load_n(peers.initial_processing, __ATOMIC_ACQUIRE);
      return INQ_ANSWERED;
    case 57:
      if (peers.freeze_state == nullptr) return Inq_NotBuilt("picture freeze", inquiry);
      a[0] = __atomic_load_n(peers.freeze_state, __ATOMIC_ACQUIRE);
      return INQ_ANSWERED;
    case 109:
      if (peers.audio_mute == nullptr) return Inq_NotBuilt("picture-and-audio mute", inquiry);
      a[0] = __atomic_load_n(peers.audio_mute, __ATOMIC_ACQUIRE);
      return INQ_ANSWERED;
    case 157:
      if (peers.wb_calibration == nullptr) {
        return Inq_NotBuilt("white-balance calibration service", inquiry);
      }
      // The service fills the reply itself. Nothing it returns is checked, so the inquiry always
      // counts as answered.
      peers.wb_calibration(&inquiry, reply);
      return INQ_ANSWERED;
    case 227:
    case 229: {
      // 227 and 229 share one path but call different getters, so a missing getter stops only its
      // own inquiry.
      void (*get)(uint8_t *) =
          inquiry.func_id == 227 ? peers.optical_zoom_get : peers.resolution_limit_get;
      if (get == nullptr) return Inq_NotBuilt("identity getters", inquiry);
      uint8_t value = 0;
      get(&value);
      // The single byte goes out as two nibbles: 0x2A becomes 02 0A.
      Inq_PutNibbles(&a[0], value, 2);
      return INQ_ANSWERED;
    }
    case 228:
    case 293: {
      if (peers.model_name_get == nullptr) return Inq_NotBuilt("identity getters", inquiry);
      // Zero-initialized, so a getter that writes fewer than 12 bytes leaves zeros in the rest of
      // the answer.
      uint8_t name[12] = {};
      peers.model_name_get(name);
      memcpy(&a[0], name, sizeof name);
      return INQ_ANSWERED;
    }
    case 253:
      if (peers.video_chip_read == nullptr) {
        return Inq_NotBuilt("video output chip register access", inquiry);
      }
      // The 16-bit register value becomes a complete 90 50 message with four nibbles.
      message_four_nibbles(reply, peers.video_chip_read(&inquiry));
      return INQ_ANSWERED;
    default:
      // Numbers matched nowhere above go to the stores, which also answer numbers they do not
      // know, with zeros.
      return Inq_AnswerStores(inquiry, reply);
  }
}

}  // namespace

// Works in three passes. SystemInfoRecord answers return at once. Next, a number is either listed
// for the snapshot, answered from fixed data, or passed to peer_value. Listed numbers are then
// answered by the third switch from one locked snapshot.
InquiryResult Inq_AnswerSpecial(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  uint8_t *a = reply->answer;
  const uint16_t number = inquiry.func_id;

  // Answers from the SystemInfoRecord alone.
  switch (number) {
    case 0:
      // A non-zero power byte reports 2; zero reports 3.
      a[0] = SysInfoGet(offsetof(SystemInfoRecord, power)) != 0 ? 2 : 3;
      return INQ_ANSWERED;
    case 113:
      a[0] = SysInfoGet(offsetof(SystemInfoRecord, menu_state));
      return INQ_ANSWERED;
    case 123:
      sysinfo_copy(offsetof(SystemInfoRecord, product_code), a, 8);
      return INQ_ANSWERED;
    case 124:
      sysinfo_copy(offsetof(SystemInfoRecord, cm_version), a, 8);
      return INQ_ANSWERED;
    case 127:
      sysinfo_copy(offsetof(SystemInfoRecord, ir_version), a, 8);
      return INQ_ANSWERED;
    case 151:
      run_in_message(reply);
      return INQ_ANSWERED;
    case 164:
      return camera_block(inquiry, reply);
    case 261:
      a[0] = SysInfoGet(offsetof(SystemInfoRecord, freed_output));
      return INQ_ANSWERED;
    case 298: {
      // Raw SystemInfoRecord byte offsets rather than named fields. a[0..5] take them and a[6..9]
      // are cleared.
      const size_t bytes[] = {91, 92, 94, 95, 112, 113};
      for (size_t i = 0; i < 6; ++i) a[i] = SysInfoGet(bytes[i]);
      memset(&a[6], 0, 4);
      return INQ_ANSWERED;
    }
    default:
      break;
  }

  // Answers from the last memory.
  switch (number) {
    case 5:
    case 6:
    case 8:
    case 38:
    case 86:
    case 292:
    case 106:
    case 163:
    case 165:
    case 166:
    case 167:
    case 168:
    case 192:
    case 197:
    case 198:
    case 232:
    case 239:
    case 241:
    case 252:
      // Listing a number here is what lets it reach the snapshot. A case added only to the third
      // switch is sent to peer_value instead.
      break;
    case 189: {
      const InquiryPeers &peers = Inq_Peers();
      if (peers.camera_name_refresh != nullptr) {
        // Called before the snapshot is taken, so any change it makes to the last memory is seen
        // by the name copied from lm[431] below.
        peers.camera_name_refresh();
      } else {
        CAM_LOG("camera-name refresh not built yet: inquiry 189 answers the stored name");
      }
      break;
    }
    case 85: {
      // Constant bytes, the same whatever the stored state.
      const uint8_t fixed[7] = {0, 0, 0, 0, 1, 4, 2};
      memcpy(a, fixed, sizeof fixed);
      return INQ_ANSWERED;
    }
    case 242:
      // Parameter 0 gives the seven bytes of kModelName, a zero at a[7], then four bytes of
      // u8Project_Name. Any other value gives twelve bytes from u8Project_Name[12].
      if (inquiry.param[0] == 0) {
        memcpy(&a[0], kModelName, sizeof kModelName);
        a[7] = 0;
        memcpy(&a[8], &u8Project_Name[8], 4);
      } else {
        memcpy(&a[0], &u8Project_Name[12], 12);
      }
      return INQ_ANSWERED;
    default:
      return peer_value(inquiry, reply);
  }

  LastMemRecord snapshot;
  // One copy under the last-memory lock serves every answer below, so their bytes agree with each
  // other.
  if (!Inq_LastMemSnapshot(&snapshot, inquiry)) return INQ_NOT_ANSWERED;
  const uint8_t *lm = lm_bytes(snapshot);
  switch (number) {
    case 5: {
      const uint8_t m[4] = {0x61, 0x50, lm[67], 0xFF};
      message(reply, m, sizeof m);
      break;
    }
    case 6:
      // A stored 0 wraps to 0xFF.
      a[0] = static_cast<uint8_t>(lm[404] - 1);
      break;
    case 8:
      message_four_nibbles(reply, Inq_U16(&lm[58]));
      break;
    case 38:
      Inq_PutNibbles(&a[0], lm[2], 2);
      Inq_PutNibbles(&a[2], lm[3], 2);
      break;
    case 86:
    case 292:
      memcpy(&a[0], &lm[422], 9);
      break;
    case 106: {
      // Only the low 12 bits are reported, one nibble per byte: 0x1A3 gives 01 0A 03.
      const uint32_t delay = Inq_U32(&lm[306]);
      a[0] = static_cast<uint8_t>((delay >> 8) & 0x0F);
      a[1] = static_cast<uint8_t>((delay >> 4) & 0x0F);
      a[2] = static_cast<uint8_t>(delay & 0x0F);
      break;
    }
    case 163:
      lens_block(lm, a);
      break;
    case 165:
      other_block(lm, a);
      break;
    case 166:
      enlargement_block(lm, a);
      break;
    case 167:
    case 168:
      // 167 reports the low three bits of lm[17] and 168 the low nibble of lm[261]. Both clear
      // bytes 1..12.
      a[0] = number == 167 ? static_cast<uint8_t>(lm[17] & 7) : low(lm[261]);
      memset(&a[1], 0, 12);
      break;
    case 189:
      memcpy(&a[0], &lm[431], 12);
      break;
    case 192:
      // Any non-zero first parameter reports 0.
      a[0] = inquiry.param[0] == 0 ? lm[337] : 0;
      break;
    case 197:
      a[0] = lm[262] == 2 ? 1 : 0;
      break;
    case 198:
      a[0] = lm[263] == 2 ? 1 : 0;
      break;
    case 232:
      // Each pair is written in reverse order: lm[386] before lm[385], and lm[388] before lm[387].
      a[0] = lm[386], a[1] = lm[385];
      a[2] = lm[388], a[3] = lm[387];
      break;
    case 239:
      zoom_ratio_message(reply, Inq_U16(&lm[58]));
      break;
    case 241: {
      const uint8_t m[4] = {0x90, 0x50, lm[57], 0xFF};
      message(reply, m, sizeof m);
      break;
    }
    case 252:
      // Two 16-bit values, with the later one in the record (lm[401]) first.
      Inq_PutNibbles(&a[0], Inq_U16(&lm[401]), 4);
      Inq_PutNibbles(&a[4], Inq_U16(&lm[399]), 4);
      break;
    default:
      break;
  }
  // Every number listed for the snapshot counts as answered, including any the third switch does
  // not fill.
  return INQ_ANSWERED;
}
