// Shared pieces of the lens handlers.
#include <string.h>

#include "camctl_locks.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "isp_link.h"
#include "lens/lens.h"
#include "lens_internal.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {
// Stays null until Lens_SetAiTrackingProbe is called. Null makes LensAiTracking false.
int32_t (*g_ai_probe)() = nullptr;
}

void Lens_SetAiTrackingProbe(int32_t (*probe)()) {
  g_ai_probe = probe;
}

// Thin wrappers over the LastMem byte and 16-bit accessors.
uint8_t LensLmGet(size_t offset) {
  return LastMem_GetByte(offset);
}

void LensLmSet(size_t offset, uint8_t value) {
  LastMem_SetByte(offset, value);
}

uint16_t LensLmGet16(size_t offset) {
  return LastMem_GetU16(offset);
}

// Only the low nibble of each byte counts: 0x17 0x0A 0x30 0xF2 gives 0x7A02.
uint16_t LensNibbles(const uint8_t *p) {
  return static_cast<uint16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x0F) << 8 | (p[2] & 0x0F) << 4 |
                               (p[3] & 0x0F));
}

bool LensPrivacyActive() {
  return (SysInfoGet(SYSINFO_OFF(pt_bits)) & SYSINFO_PT_PRIVACY) != 0;
}

bool LensAiTracking() {
  // Only a probe result of exactly 1 counts as tracking.
  return g_ai_probe != nullptr && g_ai_probe() == 1;
}

bool LensFromIrSocket1(const CmdSlot *slot) {
  return slot->cmd.source == SRC_IR && slot->cmd.ir_socket == 1;
}

// Manual focus is focus_mode 3, the same value the handlers call kOff.
bool LensManualFocus() {
  return LensLmGet(LM_FIELD(focus_mode)) == 3;
}

bool LensPresetRecall() {
  return SysInfoGet(SYSINFO_OFF(preset_recall)) != 0;
}

void LensPrompt(bool moving) {
  const uint16_t zoom_pos = LensLmGet16(LM_FIELD(zoom_pos));
  CmdSlot slot;
  // The slot is zeroed and built locally. Its zoom position goes high byte first in param 1..2,
  // with the moving flag in param 3. Example: position 0x4000 gives 0x40, 0x00.
  memset(&slot, 0, sizeof slot);
  slot.cmd.source = SRC_INTERNAL;
  slot.cmd.kind = KIND_COMMAND;
  slot.cmd.param[0] = OSD_PROMPT_ZOOM_POSITION;
  slot.cmd.param[1] = static_cast<uint8_t>(zoom_pos >> 8);
  slot.cmd.param[2] = static_cast<uint8_t>(zoom_pos);
  slot.cmd.param[3] = moving ? 1 : 0;
  // From a socket task the prompt handler's acceptance decides (prompts off, standby, menu open:
  // skipped) and it acts in the same call.
  vOSD_DrawPromptMessage(&slot);
}

void LensZoomWaitAndPrompt(CmdSlot *slot, int kind) {
  LensPrompt(true);
  Wait_CM_Complete(kind, slot, CM_WAIT_ZOOM_MS);
  // With prompts on (2), the final stopped prompt waits LENS_PROMPT_HOLD_MS after the module wait.
  if (LensLmGet(LM_FIELD(osd_prompt)) == 2) OS_msleep(LENS_PROMPT_HOLD_MS);
  LensPrompt(false);
}

int Lens_ZoomControl(CmdSlot *slot, uint32_t target, uint32_t speed, uint32_t focus,
                     uint32_t mode) {
  IspZoomControlMsg request;
  memset(&request, 0, sizeof request);
  request.version = ISP_ZOOM_CONTROL_VERSION;
  request.target = target;
  request.speed = speed;
  request.focus = focus;
  request.mode = mode;
  // Raw-speed requests are not awaited. The no-ack send's result is returned as is, and completion
  // is never touched.
  if (mode == ISP_ZOOM_RAW_SPEED) return SendISPCmdNoAck(&request, ISP_REQ_ZOOM_CONTROL);
  IspZoomControlMsg answer;
  // The answer is not inspected; only a result of 1 counts. Otherwise completion fails when a slot
  // is given, and a null slot just returns 0.
  if (SendISPCmdWithAck(&answer, &request, ISP_REQ_ZOOM_CONTROL) == 1) return 1;
  if (slot != nullptr) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
  return 0;
}
