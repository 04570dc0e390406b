/*
 * Serves the menu refresh that a socket task asks for after a handler ran in menu mode for a
 * source other than the menu itself, unless the FuncId is listed below. The request holds
 * g_OsdMenuOpertingLockKey from sending to answer, so no other menu request can take this answer.
 */
#include "menu_refresh.h"

#include <string.h>

#include "camctl_locks.h"
#include "runtime/cmd_record.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"

// clang-format off
const uint16_t g_OSD_Menu_Refresh_Lock_Table[OSD_MENU_REFRESH_LOCK_COUNT] = {
    58, 62, 63, 61, 26, 27, 28, 17, 18, 19, 20, 25, 154, 155, 156, 157, 258, 259, 260, 261, 262,
    162, 239, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 60, 154, 155, 156, 157, 158, 159, 160, 161,
    163, 164, 423, 424,
};
// clang-format on

namespace {

constexpr uint16_t MENU_REQUEST_CLASS_MENU = 1;
constexpr uint8_t MENU_OP_REFRESH = 14;
constexpr uint32_t kReplyPollMs = 1;

}  // namespace

// A linear scan of all 46 entries. The ids 154..157 appear twice in the table, which does not
// change the result.
bool MenuRefreshSuppressed(uint16_t func_id) {
  for (uint16_t id : g_OSD_Menu_Refresh_Lock_Table) {
    if (id == func_id) return true;
  }
  return false;
}

int OsdMenuRefreshRequest() {
  FuncCmdMsg req;
  memset(&req, 0, sizeof req);
  req.func_id = MENU_REQUEST_CLASS_MENU;
  req.param[0] = MENU_OP_REFRESH;
  int answered = 0;
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  if (OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REQ, &req, MSGSIZE_FUNC_CMD) == 1) {
    uint8_t answer[MSGSIZE_FUNC_ACK];
    const uint64_t start = OS_GetTimeusc();
    // The times are in microseconds, so the limit is 2000 * 1000 = 2,000,000 µs. Polling every 1
    // ms means about 2000 tries before the timeout is logged.
    while (OS_GetTimeusc() - start < uint64_t{kMenuReplyTimeoutMs} * 1000) {
      if (OrvaneMsgGet_NonBlocking(MSGKEY_CONTROL, MSGTYPE_CTRL_ISP_REPLY, answer,
                                   MSGSIZE_FUNC_ACK) == 1) {
        answered = 1;
        break;
      }
      OS_msleep(kReplyPollMs);
    }
    if (!answered) CAM_ERROR("image processor did not answer the menu refresh");
  } else {
    CAM_ERROR("menu refresh request failed");
  }
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  return answered;
}
