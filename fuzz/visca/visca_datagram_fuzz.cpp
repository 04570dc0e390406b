// Fuzzes one received datagram through everything the server does with it without IPC: the
// receive checks, the decoder with a fuzzed shared state, the reply record and reply datagram,
// and camctl's answer to a forwarded record (status and inquiry layouts) built from the rest
// of the input.
//
// Input: byte 0 = flags (bit 0 loopback sender, bit 1 failed receive, bits 2-3 readiness and
// upgrade, bit 4 fixed camera id, bit 5 LastMemRecord missing), byte 1 = upgrade progress,
// then the datagram (at most 24 bytes are read, as the server does), then up to 48 bytes of
// camctl's answer and 80 bytes of a raw reply record.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "visca_decode.h"
#include "visca_reply.h"
#include "visca_tables.h"
#include "visca_wire.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckDatagram(const ViscaReplyRecord &rec) {
  uint8_t out[VISCA_TX_MAX];
  const int n = ViscaBuildReplyDatagram(rec.kind, rec.seq, rec.reply, rec.length, out);
  Check(n == -1 || (n >= VISCA_HEADER_LEN && n <= VISCA_TX_MAX));
  if (n > VISCA_HEADER_LEN && rec.kind != VREPLY_INQUIRY) Check(out[n - 1] == 0xFF);
  if (n >= VISCA_HEADER_LEN) Check(out[3] == n - VISCA_HEADER_LEN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t progress = data[1];
  data += 2;
  size -= 2;

  uint8_t buffer[VISCA_RX_BUFFER] = {};
  const size_t dgram = size < sizeof(buffer) ? size : sizeof(buffer);
  memcpy(buffer, data, dgram);
  const int rx_length = (flags & 0x02) ? -1 : static_cast<int>(dgram);
  const uint8_t *rest = data + dgram;
  size_t rest_size = size - dgram;

  const ViscaRxVerdict verdict = ViscaClassifyDatagram(buffer, rx_length, flags & 0x01);
  if (verdict == VISCA_RX_CONTROL) {
    uint8_t reply[VISCA_CONTROL_REPLY_LEN];
    ViscaBuildControlReply(buffer, reply);
    Check(memcmp(reply + 4, buffer + 4, 4) == 0);
  }
  if (verdict != VISCA_RX_MESSAGE) return 0;
  Check(rx_length >= VISCA_DGRAM_MIN && rx_length <= VISCA_RX_BUFFER);

  uint8_t client[VISCA_CLIENT_LEN] = {2, 0, 0xC3, 0x50, 198, 18, 0, 2};
  ViscaPacket packet;
  ViscaBuildPacket(buffer, rx_length, client, &packet);
  ViscaDecodeState state{};
  state.sysinfo_attached = true;
  state.system_ready = (flags & 0x04) ? 1 : 0;
  state.upgrade_state = (flags & 0x08) ? 1 : 0;
  state.lastmem_attached = !(flags & 0x20);
  state.visca_id = (flags & 0x10) ? 2 : 0;

  ViscaDecodeResult r;
  ViscaDecode(SRC_VISCA_IP, packet, state, &r);
  const int rows = r.inquiry ? CAM_INQ_TABLE_ROWS : CAM_TABLE_ROWS;
  Check(r.row >= -1 && r.row < rows);
  Check(r.set_visca_address == -1 || (r.set_visca_address >= 1 && r.set_visca_address <= 7));

  ViscaReplyRecord rec;
  if (r.outcome == VISCA_OUT_REPLY) {
    if (ViscaBuildReplyRecord(r.socket, r.reply_code, packet.seq, packet.client,
                              state.upgrade_state, progress, &rec) == 1) {
      CheckDatagram(rec);
    }
  }
  if (r.outcome == VISCA_OUT_FORWARD) {
    Check(r.cmd.source == SRC_VISCA_IP);
    Check(memcmp(&r.cmd.seq, packet.seq, 4) == 0);
    // camctl's answer: the forwarded record's fields, the rest from the input.
    FuncAckMsg ack{};
    const size_t n = rest_size < sizeof(ack) ? rest_size : sizeof(ack);
    memcpy(&ack, rest, n);
    rest += n;
    rest_size -= n;
    ack.kind = r.cmd.kind;
    if (ack.kind == KIND_INQUIRY && !(flags & 0x40)) ack.inq_id = r.cmd.func_id;
    if (ack.kind == KIND_INQUIRY) {
      const ViscaLocalAnswerState local{ViscaIsReady(state), state.upgrade_state, progress};
      ViscaBuildInquiryReply(ack, local, &rec);
      Check(rec.length <= 16);
      CheckDatagram(rec);
    } else if (ViscaBuildReplyRecord(ack.socket, ack.reply, packet.seq, packet.client, 0, 0,
                                     &rec) == 1) {
      CheckDatagram(rec);
    }
  }
  // A reply record as it might come off the queue.
  if (rest_size > 0) {
    memset(&rec, 0, sizeof(rec));
    memcpy(&rec, rest, rest_size < sizeof(rec) ? rest_size : sizeof(rec));
    CheckDatagram(rec);
  }
  return 0;
}
