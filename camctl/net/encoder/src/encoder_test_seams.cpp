// Test seam: a recording port in place of the camera's links (linked only into tests).
#include "encoder_internal.h"

namespace {

// Keeps the given link unless it is null, then the camera's own.
template <typename T>
void Take(T *slot, T given, T fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

// Every field is reassigned on each call, so a link replaced by an earlier call reverts when the
// next port leaves it null; nullptr restores all of them at once.
void Encoder_SetPortForTest(const EncoderPort *port) {
  const EncoderPort &d = kEncoderCameraPort;
  if (port == nullptr) {
    g_encoder_port = d;
    return;
  }
  Take(&g_encoder_port.isp_ack, port->isp_ack, d.isp_ack);
  Take(&g_encoder_port.kill_main, port->kill_main, d.kill_main);
  Take(&g_encoder_port.kill_sub1, port->kill_sub1, d.kill_sub1);
  Take(&g_encoder_port.start_all, port->start_all, d.start_all);
  Take(&g_encoder_port.overlay, port->overlay, d.overlay);
  Take(&g_encoder_port.sleep_ms, port->sleep_ms, d.sleep_ms);
  Take(&g_encoder_port.osd_cmd, port->osd_cmd, d.osd_cmd);
  Take(&g_encoder_port.sdi_mode, port->sdi_mode, d.sdi_mode);
  Take(&g_encoder_port.shutter, port->shutter, d.shutter);
  Take(&g_encoder_port.save, port->save, d.save);
  Take(&g_encoder_port.sync, port->sync, d.sync);
  Take(&g_encoder_port.reboot, port->reboot, d.reboot);
  Take(&g_encoder_port.ai_send, port->ai_send, d.ai_send);
}
