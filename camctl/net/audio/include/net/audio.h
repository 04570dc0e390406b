// Audio settings that reach the image processor (input type 51, output volume 52 and audio
// on/off 53 on its second channel, acknowledged), the SDI serializer's audio and the stream
// programs, which take audio as a start argument. The outside world is reached through
// AudioPort, which tests replace.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

constexpr uint16_t ISP2_AUDIO_IN_TYPE = 51;
constexpr uint16_t ISP2_AUDIO_OUTPUT_VOLUME = 52;
constexpr uint16_t ISP2_AUDIO_ENABLE = 53;
// Menu operation of the picture-and-audio mute ('4'), with the mute state as its argument.
constexpr uint8_t OSD_OP_IMAGE_AUDIO_MUTE = '4';
constexpr uint8_t AUDIO_CAMERA_MODE_DEFAULT = 8;
constexpr uint8_t AUDIO_CAMERA_MODE_KEPT = 2;

struct AudioPort {
  // 72-byte request on the image processor's second channel with acknowledgement; 1 when
  // answered.
  int (*isp2_ack)(void *request, uint16_t code);
  void (*stop_all)();
  void (*start_all)();
  // The camera-mode semaphore "/Mode_change": take (bounded) returns 0 when taken.
  int (*mode_take)();
  void (*mode_give)();
  void (*sdi_audio)(int mode);
  // Menu operation with one argument, under the menu lock, answered; 1 when answered.
  int (*menu_op)(uint8_t operation, uint8_t argument);
};
// nullptr restores the camera's own links; empty entries keep them. Seam: cam_net_audio_test_seams.
void Audio_SetPortForTest(const AudioPort *port);
