// The shared records visca_netd reads and writes: SystemInfoRecord (readiness, upgrade state,
// camera address, module busy) and two bytes of the LastMemRecord (camera id mode, joystick
// reply mode).
#pragma once

#include <stdint.h>

#include "visca_decode.h"
#include "visca_reply.h"

// Byte offsets in the 768-byte LastMemRecord (segment 0x00123456).
constexpr uint32_t LASTMEM_SIZE = 768;
constexpr uint32_t LASTMEM_VISCA_ID = 332;     // 0 = the address follows Address Set
constexpr uint32_t LASTMEM_ZQ_JOYSTICK = 398;  // non-zero = joystick reply mode

// Creates or attaches both segments; 1 when both are attached.
int NetdAttachShared();

// A snapshot of what one decoding decision reads.
ViscaDecodeState NetdDecodeState();

// The state the locally answered inquiries report; upgrade state and progress are read as a
// pair under the process's upgrade lock.
ViscaLocalAnswerState NetdLocalAnswerState();

// The joystick reply mode: true only when the LastMemRecord is attached and the byte is set.
bool NetdJoystickMode();

// Applies the writes a decoding decision asks for.
void NetdApplyDecodeEffects(const ViscaDecodeResult &result);
