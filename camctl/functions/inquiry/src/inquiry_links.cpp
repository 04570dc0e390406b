// The inquiries answered by other processes: the camera module (through the camera-module
// bridge), the image processor and the pan/tilt process. Each link is reached through the peer
// entry start-up installs; while a link is not built, its inquiries are logged and get no answer.
#include <string.h>

#include "inquiry_internal.h"
#include "runtime/log.h"

InquiryResult Inq_NotBuilt(const char *what, const FuncCmdMsg &inquiry) {
  CAM_LOG("%s not built yet: inquiry %u from source %u not answered", what,
          static_cast<unsigned>(inquiry.func_id), static_cast<unsigned>(inquiry.source));
  return INQ_NOT_ANSWERED;
}

InquiryResult Inq_AskCameraModule(uint16_t code, const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const InquiryPeers &peers = Inq_Peers();
  if (peers.camera_module == nullptr) {
    // NOT BUILT YET: the camera-module link (its inquiry round trip).
    return Inq_NotBuilt("camera-module link", inquiry);
  }
  if (peers.camera_module(code, reply) != 1) {
    // The module did not answer within its second: 16 zero bytes.
    reply->reply_len = 0;
    memset(reply->answer, 0, sizeof reply->answer);
  }
  return INQ_ANSWERED;
}

InquiryResult Inq_AskImageProcessor(uint16_t number, const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const InquiryPeers &peers = Inq_Peers();
  if (peers.image_processor == nullptr) {
    // NOT BUILT YET: the image-processor link (its inquiry exchange).
    return Inq_NotBuilt("image-processor link", inquiry);
  }
  reply->inq_id = number;
  if (peers.image_processor(reply) != 1) {
    // No answer within its bound: answered like a silent module, 16 zero bytes.
    reply->inq_id = number;
    reply->reply_len = 0;
    memset(reply->answer, 0, sizeof reply->answer);
  }
  return INQ_ANSWERED;
}

InquiryResult Inq_AskPanTilt(const FuncCmdMsg &inquiry, FuncAckMsg *reply) {
  const InquiryPeers &peers = Inq_Peers();
  if (peers.pan_tilt == nullptr) {
    // NOT BUILT YET: the pan/tilt link (its inquiry exchange).
    return Inq_NotBuilt("pan/tilt link", inquiry);
  }
  return peers.pan_tilt(&inquiry, reply) == 1 ? INQ_ANSWERED : INQ_NOT_ANSWERED;
}
