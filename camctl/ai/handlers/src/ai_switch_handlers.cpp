// Auto tracking and auto framing on and off (FuncIds 392, 393): the switch in the AI last memory
// and the AI information, the prompt, the tracking start position, the track setting and the AI
// command that tells the AI process.
#include <stdio.h>

#include "ai/ai_handlers.h"
#include "ai/ai_links.h"
#include "ai/ai_memory.h"
#include "ai_handler_util.h"
#include "ai_links_internal.h"
#include "handler_contract.h"

namespace {

struct SwitchKind {
  const char *name;
  uint8_t type;  // tracking type this switch selects
  uint8_t prompt;
};
constexpr SwitchKind kTracking = {"Func_AI_AutoTrackingON", AI_TYPE_TRACKING, AI_PROMPT_TRACKING};
constexpr SwitchKind kFraming = {"Func_AI_AutoFramingON", AI_TYPE_FRAMING, AI_PROMPT_FRAMING};

bool Framing(const SwitchKind &k) {
  return k.type == AI_TYPE_FRAMING;
}

// The kind is already running: tracking on in one of its modes (0..2 tracking, 3..4 framing).
bool Running(const AiLastMemRecord &lm, const SwitchKind &k) {
  if (lm.tracking_on != AI_ON) return false;
  return Framing(k) ? (lm.track_mode == 3 || lm.track_mode == 4) : lm.track_mode <= 2;
}

// A remote key toggles: off when this kind is on, else on (which also switches the other kind
// over to this one).
uint8_t RemoteState(const AiLastMemRecord &lm, const SwitchKind &k) {
  return lm.tracking_on == AI_ON && lm.tracking_type == k.type ? AI_OFF : AI_ON;
}

void Switch(CmdSlot *slot, const SwitchKind &k) {
  const uint8_t p0 = slot->cmd.param[0];
  const bool remote = slot->cmd.source == SRC_IR;
  bool ok = false;
  if (AiSegmentsReady() && AiIrRuleOk(slot)) {
    const AiLastMemRecord snap = AiPeekLastMem();
    if (snap.track_mode != AI_MODE_CENTERSTAGE) {
      ok = remote || p0 == AI_OFF || (p0 == AI_ON && !Running(snap, k));
    }
  }
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  uint8_t state = p0;
  {
    AiLock lock(AI_LOCK_INFO | AI_LOCK_LASTMEM);
    if (!lock.ok()) {
      HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
      return;
    }
    AiLastMemRecord *lm = g_pAI_LastMem;
    if (remote) state = RemoteState(*lm, k);
    lm->tracking_type = k.type;
    lm->track_mode = Framing(k) ? lm->last_framing_mode : lm->last_tracking_mode;
    g_pAI_Info->tracking_active = Framing(k) ? AI_OFF : state;
    g_pAI_Info->framing_active = Framing(k) ? state : AI_OFF;
    lm->tracking_on = state;
  }
  printf("%s = %u\n", k.name, state);
  fflush(stdout);
  AiLinks_Prompt(k.prompt, state, 0, AI_PROMPT_TAIL);
  if (state == AI_ON) vFunc_TrackingStartPosSave();
  s32AICfg_SyncTrackSetting();
  AiCfg_SendCommand1(AI_CMD_TRACKING, state);
}

}  // namespace

void Func_AI_AutoTrackingON(CmdSlot *slot) {
  Switch(slot, kTracking);
}

void Func_AI_AutoFramingON(CmdSlot *slot) {
  Switch(slot, kFraming);
}
