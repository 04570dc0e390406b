// Preset handlers of the function table: store, delete and recall in two banks of 128, the
// web pages' store and delete, and the recall settings (zoom out first, motion sync,
// motionless recall).
#include <stdio.h>
#include <string.h>

#include "ai/ai_handlers.h"
#include "ai/ai_memory.h"
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "preset/preset.h"
#include "preset_internal.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// Written into parameter byte 1 before the web variants run the same Store or Delete path as the
// function table, so parameter byte 0 (the preset number) is left as sent.
constexpr uint8_t kWebMark = 16;  // parameter byte 1 of the web pages' store and delete
// Compared with the AI last memory's tracking type, so that the 80/81 switch turns auto-framing
// rather than auto-tracking on or off.
constexpr uint8_t kFramingType = 11;

// Bank two adds PRESET_BANK_SIZE to the number sent: with banks of 128, parameter 5 in bank two is
// preset 133.
enum class Bank { kOne, kTwo };
// Selects the acceptance rules: set and reset in bank one ask whether the tracking side allows the
// preset, and recall asks whether it may be recalled.
enum class Op { kSet, kReset, kRecall };

// While the pt_bits privacy flag is set, Acceptable refuses every store, delete and recall in both
// banks.
bool Privacy() {
  return (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_PRIVACY) != 0;
}

// No range check here: every caller first passes Acceptable, which refuses param[0] at or above
// PRESET_BANK_SIZE.
int PresetNumber(const CmdSlot *slot, Bank bank) {
  return slot->cmd.param[0] + (bank == Bank::kTwo ? PRESET_BANK_SIZE : 0);
}

// The acceptance shared by store, delete and recall.
bool Acceptable(const CmdSlot *slot, Bank bank, Op op) {
  const uint8_t p = slot->cmd.param[0];
  if (Privacy() || p >= PRESET_BANK_SIZE) return false;
  if (bank == Bank::kOne) {
    // IR commands from socket 1 are refused in bank one only; bank two takes them.
    if (slot->cmd.source == SRC_IR && slot->cmd.ir_socket == 1) return false;
    // 80 and 81 belong to the AI tracking switches.
    if (op != Op::kRecall && s32Func_TrackingPresetAvailable(p) == 0) return false;
  }
  // Recall availability is asked with the absolute number (bank two offset added), while the
  // bank-one set and reset test above uses the bank-relative p.
  if (op == Op::kRecall && s32Func_TrackingPresetRecallAvailable(PresetNumber(slot, bank)) == 0) {
    return false;
  }
  return true;
}

// The ack state is written before HandlerAcceptOnly runs so that it can see it; callers go on only
// when this returns true.
bool Accept(CmdSlot *slot, bool ok) {
  slot->cmd.ack_state = ok ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  return !HandlerAcceptOnly(slot);
}

void Store(CmdSlot *slot, Bank bank) {
  if (!Accept(slot, Acceptable(slot, bank, Op::kSet))) return;
  const int n = PresetNumber(slot, bank);
  // Preset_StoreCurrent returns 1 only when both the preset and image files were written; anything
  // else completes the command as not executable, with no prompt and no tracking save.
  if (Preset_StoreCurrent(n) != 1) {
    CAM_ERROR("preset %d not stored", n);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  Preset_Prompt(PRESET_PROMPT_STORED, n);
  s32Func_TrackingPresetSave(n, 1, 1);
}

void Delete(CmdSlot *slot, Bank bank) {
  if (!Accept(slot, Acceptable(slot, bank, Op::kReset))) return;
  const int n = PresetNumber(slot, bank);
  // Both removals always run, so a failed user-preset removal does not stop the image removal;
  // either result other than 1 fails the delete.
  const uint8_t a = RemoveUserPreset(n);
  const uint8_t b = RemoveImagePreset(n);
  if (a != 1 || b != 1) {
    CAM_ERROR("preset %d files not removed", n);
    HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
    return;
  }
  Preset_Prompt(PRESET_PROMPT_DELETED, n);
  // The tracking data for n is cleared only after both files are gone.
  s32Func_TrackingPresetClear(n);
}

// Read without the semaphore (also on the dispatcher's main thread), as the AI part's own
// availability test does: a hung AI program must not stall the dispatcher.
uint8_t AiTrackingType() {
  // With no AI memory mapped the result is 0, which is not kFramingType, so the 80/81 switch falls
  // to auto-tracking.
  if (g_pAI_LastMem == nullptr) return 0;
  return __atomic_load_n(&g_pAI_LastMem->tracking_type, __ATOMIC_ACQUIRE);
}

void Recall(CmdSlot *slot, Bank bank) {
  // Acceptance is worked out before Accept is called so that the 80/81 switch can skip Accept and
  // pass the slot on to the AI handler as it stands.
  const bool ok = Acceptable(slot, bank, Op::kRecall);
  const uint8_t p = slot->cmd.param[0];
  // Only an acceptable recall of 80 or 81 in bank one becomes the switch; a refused one goes
  // through Accept below as not executable.
  if (ok && bank == Bank::kOne && (p == 80 || p == 81)) {
    // The AI auto-tracking (or auto-framing) switch: 80 on, 81 off; nothing is recalled.
    slot->cmd.param[0] = p == 80 ? 2 : 3;
    if (AiTrackingType() == kFramingType) {
      Func_AI_AutoFramingON(slot);
    } else {
      Func_AI_AutoTrackingON(slot);
    }
    return;
  }
  if (!Accept(slot, ok)) return;
  const int n = PresetNumber(slot, bank);
  // The recalling prompt is shown before the move and the recalled prompt after it, with the
  // last-memory save request between them and the tracking load last.
  Preset_Prompt(PRESET_PROMPT_RECALLING, n);
  PresetRecall(slot, n);
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  Preset_Prompt(PRESET_PROMPT_RECALLED, n);
  s32Func_TrackingPresetLoad(n);
}

// Only 2 (on) and 3 (off) are accepted. The value goes through a member pointer, so one body
// serves all five settings, and it is written under Last_mem_mutex like the other last-memory
// writers.
void OnOffSetting(CmdSlot *slot, uint8_t LastMemRecord::*field, bool save_now) {
  const uint8_t v = slot->cmd.param[0];
  if (!Accept(slot, v == 2 || v == 3)) return;
  // With no last memory mapped the command is still accepted, but the value is not kept.
  if (pOrvane_LastMemroy != nullptr) {
    OSMutexLock(&Last_mem_mutex);
    pOrvane_LastMemroy->*field = v;
    OSMutexUnlock(&Last_mem_mutex);
  }
  // Only the three zoom-out-first settings pass save_now; motion sync and motionless recall leave
  // the save counter as it is.
  if (save_now) LAST_MEM_Count = LAST_MEM_SAVE_NOW;
}

}  // namespace

void vFunTb_Preset1_Set(CmdSlot *slot) {
  Store(slot, Bank::kOne);
}
void vFunTb_Preset2_Set(CmdSlot *slot) {
  Store(slot, Bank::kTwo);
}
// The web variants differ from the function-table ones only by the mark in parameter byte 1.
void vCGI_Preset1_Set(CmdSlot *slot) {
  slot->cmd.param[1] = kWebMark;
  Store(slot, Bank::kOne);
}
void vCGI_Preset2_Set(CmdSlot *slot) {
  slot->cmd.param[1] = kWebMark;
  Store(slot, Bank::kTwo);
}

void vFunTb_Preset1_Reset(CmdSlot *slot) {
  Delete(slot, Bank::kOne);
}
void vFunTb_Preset2_Reset(CmdSlot *slot) {
  Delete(slot, Bank::kTwo);
}
void vCGI_Preset1_Reset(CmdSlot *slot) {
  slot->cmd.param[1] = kWebMark;
  Delete(slot, Bank::kOne);
}
void vCGI_Preset2_Reset(CmdSlot *slot) {
  slot->cmd.param[1] = kWebMark;
  Delete(slot, Bank::kTwo);
}

void vFunTb_Preset1_Recall(CmdSlot *slot) {
  Recall(slot, Bank::kOne);
}
void vFunTb_Preset2_Recall(CmdSlot *slot) {
  Recall(slot, Bank::kTwo);
}

void vFunTb_ZoomOutFirstEnable(CmdSlot *slot) {
  OnOffSetting(slot, &LastMemRecord::zoom_out_first, true);
}
void vFunTb_Preset1_ZoomOutFirst(CmdSlot *slot) {
  OnOffSetting(slot, &LastMemRecord::preset1_zoom_out_first, true);
}
void vFunTb_Preset2_ZoomOutFirst(CmdSlot *slot) {
  OnOffSetting(slot, &LastMemRecord::preset2_zoom_out_first, true);
}
void CAM_PTZ_Motion_Sync(CmdSlot *slot) {
  OnOffSetting(slot, &LastMemRecord::ptz_motion_sync, false);
}
void vMotioness_Preset(CmdSlot *slot) {
  OnOffSetting(slot, &LastMemRecord::motionless_preset, false);
}
