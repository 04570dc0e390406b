// isp_sim's on-screen menu: the menu state it owns in byte 11 of the SystemInfoRecord.
#pragma once

#include <stdint.h>

// Applies a menu operation to the menu state (before the operation is answered): 37 opens,
// 25 closes (3, "just closed"), the menu keys 8 and 16 toggle (0 counts as closed).
void IspMenu_Operate(uint8_t op);
// The state a menu in state `state` has after operation `op` (pure).
uint8_t IspMenu_Next(uint8_t state, uint8_t op);
