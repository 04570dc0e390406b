// The menu refresh request to the image processor after a command ran while the on-screen menu
// was open.
#pragma once

#include <stdint.h>

constexpr int OSD_MENU_REFRESH_LOCK_COUNT = 46;
// FuncIds after which no refresh is requested.
extern const uint16_t g_OSD_Menu_Refresh_Lock_Table[OSD_MENU_REFRESH_LOCK_COUNT];

// The image processor answers a menu request within this time, or the wait ends and is logged.
constexpr uint32_t kMenuReplyTimeoutMs = 2000;

bool MenuRefreshSuppressed(uint16_t func_id);
// Under g_OsdMenuOpertingLockKey: sends the refresh request (type 18) and waits for the answer
// (type 9) at most kMenuReplyTimeoutMs. 1 when answered, 0 otherwise.
int OsdMenuRefreshRequest();
