// Encoder parameters of the network streams, the output video format and the maintenance code:
// what they send to the image processor (command 47 re-configures a stream) and which stream
// programs they restart. The outside world is reached through EncoderPort, which tests
// replace.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"

constexpr uint16_t ISP_REQ_STREAM_RECONFIGURE = 47;  // channel 1, acknowledged
constexpr uint16_t ISP_REQ_SETTINGS_SAVE = 52;       // channel 1 before a video-format reboot
constexpr uint8_t ENCODER_STREAM_MAIN = 1;
constexpr uint8_t ENCODER_STREAM_SUB1 = 2;

// Pauses of the video-format change: after stopping the streams, before and after the save.
constexpr uint32_t VIDEO_FORMAT_STOP_PAUSE_MS = 2000;
constexpr uint32_t VIDEO_FORMAT_SAVE_PAUSE_MS = 500;
constexpr uint32_t VIDEO_FORMAT_SYNC_PAUSE_MS = 150;
// Menu operation the video-format change sends (operation 9) and its argument.
constexpr uint8_t VIDEO_FORMAT_OSD_ARGUMENT = 4;

struct EncoderPort {
  // 72-byte image-processor request on channel 1 with acknowledgement; 1 when answered.
  int (*isp_ack)(void *request, uint16_t code);
  void (*kill_main)();
  void (*kill_sub1)();
  void (*start_all)();
  void (*overlay)();
  void (*sleep_ms)(uint32_t ms);
  int (*osd_cmd)(CmdSlot *slot, uint8_t argument);
  void (*sdi_mode)(int mode);
  // The exposure handler that applies a shutter index (two nibbles in P0, P1).
  void (*shutter)(CmdSlot *slot);
  uint8_t (*save)(LastMemRecord *record);
  void (*sync)();
  void (*reboot)(CmdSlot *slot);
  // Maintenance code 3: the AI command record; 1 when queued.
  int (*ai_send)(const void *record, size_t size);
};
// nullptr restores the camera's own links; empty entries keep them. Seam:
// cam_net_encoder_test_seams.
void Encoder_SetPortForTest(const EncoderPort *port);

// The overlay's menu sender (update_stream_overlay): one menu operation with up to 15 payload
// bytes, answered within the menu link's bound. 0 when answered.
int Encoder_OverlayMenuSend(char code, const void *payload, size_t length);
