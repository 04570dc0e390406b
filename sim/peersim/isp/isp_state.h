// isp_sim's image-processor state: per channel the last four fields (bytes 4, 8, 12, 16) of
// every command code, from the camera's factory values; which codes it answers; its inquiry
// answers; and the test controls read from a control file.
//
// Control file (read at every request), one directive a line:
//   measure shutter|iris|gain N   the value the image processor measured; reported instead of
//                                 the commanded one where the exposure mode leaves it automatic
//   withhold cmd|inq CODE         never answer that command or inquiry
//   garble cmd|inq CODE           answer it with a short (wrong-sized) record
//   late cmd|inq CODE MS          answer it MS milliseconds late
//   stats B0 B1 B2 B3             the four bytes of inquiry 255
#pragma once

#include <stdint.h>

#include <string>

struct IspFields {
  uint32_t f[4];  // bytes 4, 8, 12, 16
};

enum class IspAnswerKind { kNormal, kWithhold, kGarble, kLate };
struct IspAnswerPlan {
  IspAnswerKind kind = IspAnswerKind::kNormal;
  int late_ms = 0;
};

void IspState_SetControlFile(const std::string &path);
// Records a command (channel 1 or 2). True when the image processor answers this code.
bool IspState_Command(int channel, const uint8_t *request);
// How to answer a command or an inquiry of this code (re-reads the control file).
IspAnswerPlan IspState_Plan(bool inquiry, uint16_t code);
// The 48-byte answer of an inquiry request (72 bytes); false for an inquiry it does not know
// (answered with zeros).
bool IspState_Inquiry(const uint8_t *request, uint8_t answer[48]);
// Publishes every channel-1 field to the picture's shared state (when this process publishes).
void IspState_Publish();
// The last fields of a code (for the log).
IspFields IspState_Get(int channel, uint16_t code);
