// The on-screen menu: the menu-column handlers that turn direction, enter, number and menu keys
// into menu operations for the image processor, and the two menu settings.
#pragma once

#include <stdint.h>

// Menu operation codes (byte 14 of the menu request).
enum OsdMenuOp : uint8_t {
  OSD_OP_UP = 0,
  OSD_OP_DOWN = 1,
  OSD_OP_LEFT = 2,
  OSD_OP_RIGHT = 3,
  OSD_OP_ENTER = 4,
  OSD_OP_MENU_KEY = 8,
  OSD_OP_INFO = 10,
  OSD_OP_MENU_L2 = 16,
  OSD_OP_MENU_OFF = 25,
  OSD_OP_NUMBER_0 = 26,
  OSD_OP_MENU_ON = 37,
};

constexpr uint8_t OSD_MENU_OPEN = 2;
constexpr uint8_t OSD_MENU_JUST_CLOSED = 3;
constexpr uint64_t OSD_MOVE_INTERVAL_MS = 700;     // one menu step per interval (not infrared)
constexpr uint64_t OSD_IR_DIRECTION_GAP_MS = 300;  // infrared repeats of one direction key
constexpr uint64_t OSD_IR_NUMBER_GAP_MS = 200;     // infrared repeats of the number keys
constexpr uint8_t OSD_NUMBER_MAX = 10;

// Tests: the monotonic clock in ms (nullptr restores the real one), and the timers reset.
void Menu_SetClock(uint64_t (*now_ms)());
void Menu_ResetTimers();
