// The prompt message handler (FuncId 276): asks the image processor's overlay to show a prompt.
#include "camctl_locks.h"
#include "handler_contract.h"
#include "handlers.h"
#include "isp_link.h"
#include "lens_internal.h"
#include "sysinfo_access.h"

namespace {
constexpr uint8_t kPromptOn = 2;
constexpr uint8_t kMenuOpen = 2;
}  // namespace

void vOSD_DrawPromptMessage(CmdSlot *slot) {
  // Accepted only with prompts on (2), power state 1 and the menu not open. Anything else is not
  // executable.
  slot->cmd.ack_state = LensLmGet(LM_FIELD(osd_prompt)) == kPromptOn &&
                                SysInfoGet(SYSINFO_OFF(power)) == 1 &&
                                SysInfoGet(SYSINFO_OFF(menu_state)) != kMenuOpen
                            ? ACK_STATE_ACCEPT
                            : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  // The four parameter bytes are sent under the OSD menu lock. Any result other than 1 fails the
  // slot's completion.
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  const int ok = SendOSDOperation(OSD_OP_PROMPT, slot->cmd.param, 4, true);
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  if (ok != 1) HandlerSetCompletion(slot, REPLY_NOT_EXECUTABLE);
}
