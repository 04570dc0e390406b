// Shared pieces of the audio handlers.
#pragma once

#include <stdint.h>

#include "net/audio.h"

const AudioPort &AudioPortInUse();
// The camera's own links, and the port in use (replaced only by the test seam).
extern const AudioPort kAudioCameraPort;
extern AudioPort g_audio_port;
// Audio command code with value as the 32-bit word at 8 (byte 3 = 1) on the second channel,
// acknowledged. 1 when answered.
int Audio_SendIsp(uint16_t code, uint32_t value);
