// The installed links of the tracking handlers.
#pragma once

#include <stdint.h>

// Shows a prompt through the prompt message handler (its own checks decide; nothing without
// links).
void AiLinks_Prompt(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3);
// A zeroed 72-byte image-processor record, byte 3 = 1 and the 32-bit words from offset 4, sent
// as code with its answer awaited. 1 when answered.
int AiLinks_IspCommand(uint16_t code, const uint32_t *words, int n_words);
