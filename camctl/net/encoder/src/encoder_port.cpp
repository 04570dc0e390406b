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

// The answer buffer is local and dropped; only the success value of SendISPCmdWithAck is passed
// on.
int IspAck(void *request, uint16_t code) {
  uint8_t answer[MSGSIZE_ISP];
  return SendISPCmdWithAck(answer, request, code);
}

void RunSync() {
  sync();
}

// Never waits: an AI process that stopped reading loses the record (logged).
int AiSend(const void *record, size_t size) {
  // System V message layout: the long type comes first, then the body msgsnd sends.
  struct {
    long type;
    uint8_t body[MSGSIZE_AI];
  } wire{};
  wire.type = MSGTYPE_AI_CMD;
  // Copies at most MSGSIZE_AI bytes; a shorter record leaves the rest zero, and the full body is
  // always sent.
  memcpy(wire.body, record, size < sizeof wire.body ? size : sizeof wire.body);
  int id = OrvaneMsgId(MSGKEY_AI);
  // Missing queue: enable it once and look the id up again, or give up with -1.
  if (id < 0) id = OrvaneMsgEnable(MSGKEY_AI) == 1 ? OrvaneMsgId(MSGKEY_AI) : -1;
  int rc = -1;
  if (id >= 0) {
    // Only a signal interruption retries; with IPC_NOWAIT a full queue fails at once.
    do {
      rc = msgsnd(id, &wire, sizeof wire.body, IPC_NOWAIT);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) CAM_ERROR("AI command record dropped");
  return rc == 0 ? 1 : 0;
}

}  // namespace

// Positional: entries follow EncoderPort's field order, so a new field needs its link at the same
// place.
const EncoderPort kEncoderCameraPort = {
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

EncoderPort g_encoder_port = kEncoderCameraPort;

const EncoderPort &EncoderPortInUse() {
  return g_encoder_port;
}

// Logs and returns 0 on any answer other than 1.
int Encoder_SendReconfigure(uint8_t stream) {
  uint8_t request[MSGSIZE_ISP] = {};
  request[3] = 1;
  request[4] = 2;
  request[8] = stream;
  request[12] = 1;
  if (g_encoder_port.isp_ack(request, ISP_REQ_STREAM_RECONFIGURE) == 1) return 1;
  CAM_ERROR("stream %u: image processor did not take the new encoder parameters", stream);
  return 0;
}

// Maps the menu link's 1 to 0 and anything else to -1, the convention the header declares for this
// sender.
int Encoder_OverlayMenuSend(char code, const void *payload, size_t length) {
  const int n = static_cast<int>(length);
  return SendOSDOperation(static_cast<uint8_t>(code), static_cast<const uint8_t *>(payload), n,
                          true) == 1
             ? 0
             : -1;
}
