// The camera's own links of the encoder handlers, replaceable by tests.
#include <errno.h>
#include <string.h>
#include <sys/msg.h>
#include <unistd.h>

#include "board/gpio.h"
#include "encoder_internal.h"
#include "handlers.h"
#include "isp_link.h"
#include "net/stream_ctl.h"
#include "runtime/log.h"
#include "runtime/msgq.h"
#include "runtime/os.h"
#include "settings/last_mem_store.h"
#include "system/reboot.h"

namespace {

int IspAck(void *request, uint16_t code) {
  uint8_t answer[MSGSIZE_ISP];
  return SendISPCmdWithAck(answer, request, code);
}

void RunSync() {
  sync();
}

// Never waits: an AI process that stopped reading loses the record (logged).
int AiSend(const void *record, size_t size) {
  struct {
    long type;
    uint8_t body[MSGSIZE_AI];
  } wire{};
  wire.type = MSGTYPE_AI_CMD;
  memcpy(wire.body, record, size < sizeof wire.body ? size : sizeof wire.body);
  int id = OrvaneMsgId(MSGKEY_AI);
  if (id < 0) id = OrvaneMsgEnable(MSGKEY_AI) == 1 ? OrvaneMsgId(MSGKEY_AI) : -1;
  int rc = -1;
  if (id >= 0) {
    do {
      rc = msgsnd(id, &wire, sizeof wire.body, IPC_NOWAIT);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) CAM_ERROR("AI command record dropped");
  return rc == 0 ? 1 : 0;
}

constexpr EncoderPort kCameraPort = {
    IspAck,
    vKill_Main_Stream,
    vKill_Sub1_Stream,
    Stream_StartAll,
    update_stream_overlay,
    OS_msleep,
    SendOSDCmd,
    gpio_set_GS2972_Mode_Set,
    CAM_AE_Shutter_Direct,
    u8SaveLastMem,
    RunSync,
    FUNCT_Sys_Reboot,
    AiSend,
};

EncoderPort g_port = kCameraPort;

template <typename T>
void Take(T *slot, T given, T fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

const EncoderPort &EncoderPortInUse() {
  return g_port;
}

void Encoder_SetPortForTest(const EncoderPort *port) {
  const EncoderPort &d = kCameraPort;
  if (port == nullptr) {
    g_port = d;
    return;
  }
  Take(&g_port.isp_ack, port->isp_ack, d.isp_ack);
  Take(&g_port.kill_main, port->kill_main, d.kill_main);
  Take(&g_port.kill_sub1, port->kill_sub1, d.kill_sub1);
  Take(&g_port.start_all, port->start_all, d.start_all);
  Take(&g_port.overlay, port->overlay, d.overlay);
  Take(&g_port.sleep_ms, port->sleep_ms, d.sleep_ms);
  Take(&g_port.osd_cmd, port->osd_cmd, d.osd_cmd);
  Take(&g_port.sdi_mode, port->sdi_mode, d.sdi_mode);
  Take(&g_port.shutter, port->shutter, d.shutter);
  Take(&g_port.save, port->save, d.save);
  Take(&g_port.sync, port->sync, d.sync);
  Take(&g_port.reboot, port->reboot, d.reboot);
  Take(&g_port.ai_send, port->ai_send, d.ai_send);
}

int Encoder_SendReconfigure(uint8_t stream) {
  uint8_t request[MSGSIZE_ISP] = {};
  request[3] = 1;
  request[4] = 2;
  request[8] = stream;
  request[12] = 1;
  if (g_port.isp_ack(request, ISP_REQ_STREAM_RECONFIGURE) == 1) return 1;
  CAM_ERROR("stream %u: image processor did not take the new encoder parameters", stream);
  return 0;
}

int Encoder_OverlayMenuSend(char code, const void *payload, size_t length) {
  const int n = static_cast<int>(length);
  return SendOSDOperation(static_cast<uint8_t>(code), static_cast<const uint8_t *>(payload), n,
                          true) == 1
             ? 0
             : -1;
}
