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

int Isp2Ack(void *request, uint16_t code) {
  uint8_t answer[MSGSIZE_ISP];
  return SendISPCmdWithAck2(answer, request, code);
}

std::once_flag g_mode_once;
sem_t *g_mode_sem = nullptr;

// "/Mode_change" exists from the start-up on; opened once here (the wait is bounded).
int ModeTake() {
  std::call_once(g_mode_once, [] {
    if (Posix_mutex_init(&g_mode_sem, NSEM_MODE_CHANGE) != 0) g_mode_sem = nullptr;
  });
  if (g_mode_sem == nullptr) return -1;
  return Posix_mutex_lock(g_mode_sem);
}

void ModeGive() {
  if (g_mode_sem != nullptr) Posix_mutex_unlock(g_mode_sem);
}

int MenuOp(uint8_t operation, uint8_t argument) {
  OSMutexLock(&g_OsdMenuOpertingLockKey);
  const int ok = SendOSDOperation(operation, &argument, 1, true);
  OSMutexUnlock(&g_OsdMenuOpertingLockKey);
  return ok;
}

constexpr AudioPort kCameraPort = {Isp2Ack,  Stream_StopAll,           Stream_StartAll, ModeTake,
                                   ModeGive, gpio_set_GS2972_Audio_En, MenuOp};
AudioPort g_port = kCameraPort;

template <typename T>
void Take(T *slot, T given, T fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

const AudioPort &AudioPortInUse() {
  return g_port;
}

void Audio_SetPortForTest(const AudioPort *port) {
  const AudioPort &d = kCameraPort;
  if (port == nullptr) {
    g_port = d;
    return;
  }
  Take(&g_port.isp2_ack, port->isp2_ack, d.isp2_ack);
  Take(&g_port.stop_all, port->stop_all, d.stop_all);
  Take(&g_port.start_all, port->start_all, d.start_all);
  Take(&g_port.mode_take, port->mode_take, d.mode_take);
  Take(&g_port.mode_give, port->mode_give, d.mode_give);
  Take(&g_port.sdi_audio, port->sdi_audio, d.sdi_audio);
  Take(&g_port.menu_op, port->menu_op, d.menu_op);
}

int Audio_SendIsp(uint16_t code, uint32_t value) {
  uint8_t request[MSGSIZE_ISP] = {};
  request[3] = 1;
  for (int i = 0; i < 4; ++i) request[8 + i] = static_cast<uint8_t>(value >> (8 * i));
  if (g_port.isp2_ack(request, code) == 1) return 1;
  printf("audio: image processor did not answer command %u\n", code);
  fflush(stdout);
  return 0;
}
