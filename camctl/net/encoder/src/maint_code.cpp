// Maintenance code (FuncId 421): stream stops and restarts by hand, an AI command record, and
// codes 128..255 passed through to the image processor as its request codes.
#include <stdio.h>
#include <string.h>

#include "encoder_internal.h"
#include "handler_contract.h"
#include "runtime/ai_records.h"
#include "runtime/log.h"

namespace {

// Codes 4..127 match no branch: accepted and completed with nothing done.
constexpr uint8_t kKillMain = 0, kKillSub1 = 1, kRestart = 2, kAiCommand = 3;
constexpr uint8_t kPassThroughFirst = 128;

// Low nibbles of four bytes, high first: 1, 2, 3, 4 gives 0x1234 = 4660.
uint32_t FourNibbles(const uint8_t *p) {
  return static_cast<uint32_t>((p[0] & 15) << 12 | (p[1] & 15) << 8 | (p[2] & 15) << 4 |
                               (p[3] & 15));
}

// Little-endian, byte by byte.
void Put32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void FUNC_CMMD_Ctrl(CmdSlot *slot) {
  const uint8_t *p = slot->cmd.param;
  // Only P0's low nibble survives the shift into 8 bits: P0 = 8, P1 = 0 gives 128.
  const uint8_t code = static_cast<uint8_t>(p[0] << 4 | (p[1] & 0x0F));
  // Every code is accepted; failures show only in the completion.
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const EncoderPort &port = EncoderPortInUse();
  bool done = true;
  if (code == kKillMain) {
    printf("Kill main stream\n");
    fflush(stdout);
    port.kill_main();
  } else if (code == kKillSub1) {
    printf("Kill sub1 stream\n");
    fflush(stdout);
    port.kill_sub1();
  } else if (code == kRestart) {
    printf("Restert Stream\n");
    fflush(stdout);
    port.start_all();
  } else if (code == kAiCommand) {
    AiCmdMsg record;
    memset(&record, 0, sizeof record);
    record.one = 1;
    done = port.ai_send(&record, sizeof record) == 1;
  } else if (code >= kPassThroughFirst) {
    // The code is both the request code and the word at 8; P2..P5 go to 12 and P6..P9 to 16, e.g.
    // 0xF, 0, 0, 1 gives 61441.
    uint8_t request[72] = {};
    request[3] = 1;
    Put32(request + 8, code);
    Put32(request + 12, FourNibbles(p + 2));
    Put32(request + 16, FourNibbles(p + 6));
    done = port.isp_ack(request, code) == 1;
    if (!done) CAM_ERROR("image processor did not answer maintenance code %u", code);
  }
  // done stays true for the stream stops, the restart and unmatched codes.
  if (!done) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}
