// Shared pieces of the encoder, video-format and maintenance handlers.
#pragma once

#include <stdint.h>

#include "net/encoder.h"

const EncoderPort &EncoderPortInUse();
// The camera's own links, and the port in use (replaced only by the test seam).
extern const EncoderPort kEncoderCameraPort;
extern EncoderPort g_encoder_port;

// Image-processor command 47 for a stream (1 main, 2 second): byte 3 = 1, byte 4 = 2, the
// stream at 8 and 1 at 12. 1 when answered.
int Encoder_SendReconfigure(uint8_t stream);
