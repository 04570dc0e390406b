// The camera's own links of the audio handlers, replaceable by tests.
#include <semaphore.h>
#include <stdio.h>

#include <mutex>

#include "audio_internal.h"
#include "board/gpio.h"
#include "camctl_locks.h"
#include "isp_link.h"
#include "net/stream_ctl.h"
#include "runtime/msgq.h"
#include "runtime/shm.h"

namespace {

// The acknowledgement goes into a local buffer that is not passed on; only the result is returned.
int Isp2Ack(void *request, uint16_t code) {
  uint8_t answer[MSGSIZE_ISP];
  return SendISPCmdWithAck2(answer, request, code);
}

std::once_flag g_mode_once;
sem_t *g_mode_sem = nullptr;

// "/Mode_change" exists from the start-up on; opened once here (the wait is bounded).
int ModeTake() {
  // Opened on the first take from any thread; a failed open leaves the pointer null, is not
  // retried, and every later take answers -1.
  std::call_once(g_mode_once, [] {
    if (Posix_mutex_init(&g_mode_sem, NSEM_MODE_CHANGE) != 0) g_mode_sem = nullptr;
  });
  if (g_mode_sem == nullptr) return -1;
  return Posix_mutex_lock(g_mode_sem);
}

void ModeGive() {
  // Without an opened semaphore a give does nothing.
  if (g_mode_sem != nullptr) Posix_mutex_unlock(g_mode_sem);
}

int MenuOp(uint8_t operation, uint8_t argument) {
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  const int ok = SendOSDOperation(operation, &argument, 1, true);
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  return ok;
}

}  // namespace

// The order must follow the field order of AudioPort.
const AudioPort kAudioCameraPort = {Isp2Ack,  Stream_StopAll,           Stream_StartAll, ModeTake,
                                    ModeGive, gpio_set_GS2972_Audio_En, MenuOp};
AudioPort g_audio_port = kAudioCameraPort;

const AudioPort &AudioPortInUse() {
  return g_audio_port;
}

int Audio_SendIsp(uint16_t code, uint32_t value) {
  uint8_t request[MSGSIZE_ISP] = {};
  request[3] = 1;
  // The value goes low byte first into bytes 8..11: 0x0A puts 0x0A at byte 8 and zeros after it.
  for (int i = 0; i < 4; ++i) request[8 + i] = static_cast<uint8_t>(value >> (8 * i));
  // Sent through g_audio_port, so a port installed by the test seam is used.
  if (g_audio_port.isp2_ack(request, code) == 1) return 1;
  printf("audio: image processor did not answer command %u\n", code);
  fflush(stdout);
  return 0;
}
