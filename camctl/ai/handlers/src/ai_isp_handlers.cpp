// The tracking settings carried out by the image processor: the tracking distance (FuncId 417)
// and the panorama digital zoom (418).
#include <stdio.h>

#include "ai/ai_handlers.h"
#include "ai/ai_links.h"
#include "ai/ai_memory.h"
#include "ai_handler_util.h"
#include "ai_links_internal.h"
#include "handler_contract.h"

namespace {

constexpr uint32_t kDistanceWord = 1;
constexpr uint32_t kPanoDZoomWord = 5;
// The panorama zoom request carries P0..P4, one parameter byte per 32-bit word, after its leading
// word.
constexpr int kPanoDZoomValues = 5;

}  // namespace

void Func_AI_TrackingDistance_Mode(CmdSlot *slot) {
  const uint8_t p0 = slot->cmd.param[0];
  bool ok = false;
  // Accepted only with P0 0 or 1 while tracking is off, as read from the unlocked snapshot.
  if (AiSegmentsReady() && p0 <= 1) ok = AiPeekLastMem().tracking_on == AI_OFF;
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  printf("%s = %u\n", __func__, p0);
  fflush(stdout);
  {
    AiLock lock(AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    // The value is stored before the image processor is asked, so an unanswered command still
    // leaves it in the last memory.
    g_pAI_LastMem->tracking_distance = p0;
  }
  const uint32_t words[] = {kDistanceWord, p0};
  if (AiLinks_IspCommand(AI_ISP_TRACKING_DISTANCE, words, 2) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}

void Func_AI_PanoDZoom_Ctrl(CmdSlot *slot) {
  // Always accepted, without the segments check, since no AI memory is touched.
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t *p = slot->cmd.param;
  printf("%s = %d %d\n", __func__, p[0], (p[1] << 4) | p[2]);
  fflush(stdout);
  uint32_t words[1 + kPanoDZoomValues] = {kPanoDZoomWord};
  // For example parameters {2, 0, 1, 3, 4} send the words {5, 2, 0, 1, 3, 4}.
  for (int i = 0; i < kPanoDZoomValues; ++i) words[1 + i] = p[i];
  if (AiLinks_IspCommand(AI_ISP_PANO_DZOOM, words, 1 + kPanoDZoomValues) != 1) {
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  }
}
