// What the tracking switches and the image-processor settings of the tracking reach outside the
// AI area: the on-screen prompt and the image processor's command channel. camctl's start-up
// installs the camera's own (the prompt message handler, SendISPCmdWithAck); tests install
// recorders.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

struct AiHandlerLinks {
  // The prompt message handler (FuncId 276), called with an internal slot whose parameter bytes
  // 0..3 are the prompt's.
  void (*prompt)(CmdSlot *slot);
  // An image-processor command of 72 bytes on channel 1 and its answer; 1 when answered.
  int (*isp_with_ack)(void *answer, void *request, uint16_t code);
};
// nullptr: no prompts, and the image-processor settings fail as not executable.
void AiHandlers_SetLinks(const AiHandlerLinks *links);

// The prompts of the two tracking switches (prompt parameter byte 0) and the prompt's last byte.
constexpr uint8_t AI_PROMPT_TRACKING = 16;
constexpr uint8_t AI_PROMPT_FRAMING = 17;
constexpr uint8_t AI_PROMPT_TAIL = 20;
// Image-processor commands of the tracking.
constexpr uint16_t AI_ISP_PANO_DZOOM = 57;
constexpr uint16_t AI_ISP_TRACKING_DISTANCE = 58;
