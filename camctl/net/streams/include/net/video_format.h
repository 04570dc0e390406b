// Output video formats: which codes the video-format command takes, and the stream parameters
// each format implies.
#pragma once

#include <stdint.h>

#include "runtime/last_mem.h"

// Acceptance of a video-format code: refused below the resolution limit (255 = none) and
// outside the list 7, 9, 10, 12, 13, 15, 19, 23. Returns the acknowledgement state (1 or 8).
int s32InputResolutionExeCheck(uint8_t code, uint8_t resolution_limit);

// Sets resolution, frame rate and GOP of the main stream and its copy, and of the second
// stream, its copy and the panorama stream, for the video format. The caller holds
// Last_mem_mutex when lm is the live record.
void UpdateStreamParam_ByResolution(LastMemRecord *lm, uint8_t video_format);

// Frame rates 25 and 30 of the formats that need no shutter limit raise.
bool VideoFormat_IsLowFrameRate(uint8_t video_format);
// SDI serializer mode of a format: 1 for codes 10..15 and 23, else 0.
uint8_t VideoFormat_SdiMode(uint8_t video_format);
