// The prompt and image-processor links of the tracking handlers.
#include "ai/ai_links.h"

#include <string.h>

#include "ai_links_internal.h"
#include "runtime/log.h"
#include "runtime/msgq.h"

namespace {

constexpr size_t kIspRecordSize = 72;
constexpr size_t kIspKindAt = 3;
constexpr uint8_t kIspKindCommand = 1;
constexpr size_t kIspWordsAt = 4;
constexpr int kIspMaxWords = static_cast<int>((kIspRecordSize - kIspWordsAt) / 4);
static_assert(kIspRecordSize == MSGSIZE_ISP, "image-processor record size");

const AiHandlerLinks *g_links = nullptr;

}  // namespace

void AiHandlers_SetLinks(const AiHandlerLinks *links) {
  g_links = links;
}

void AiLinks_Prompt(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
  if (g_links == nullptr || g_links->prompt == nullptr) return;
  CmdSlot slot;
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.param[0] = p0;
  slot.cmd.param[1] = p1;
  slot.cmd.param[2] = p2;
  slot.cmd.param[3] = p3;
  // From a socket task the prompt handler's acceptance decides (prompts off, standby, menu
  // open: no prompt) and it acts in the same call.
  g_links->prompt(&slot);
}

int AiLinks_IspCommand(uint16_t code, const uint32_t *words, int n_words) {
  if (g_links == nullptr || g_links->isp_with_ack == nullptr) {
    CAM_ERROR("image-processor command %u: no image-processor link", static_cast<unsigned>(code));
    return 0;
  }
  uint8_t request[kIspRecordSize] = {};
  uint8_t answer[kIspRecordSize] = {};
  request[kIspKindAt] = kIspKindCommand;
  if (n_words > kIspMaxWords) n_words = kIspMaxWords;
  for (int i = 0; i < n_words; ++i) {
    for (int b = 0; b < 4; ++b) {
      request[kIspWordsAt + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
  }
  return g_links->isp_with_ack(answer, request, code) == 1 ? 1 : 0;
}
