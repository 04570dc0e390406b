// Test seam: a recording port in place of the camera's links (linked only into tests).
#include "audio_internal.h"

namespace {

template <typename T>
void Take(T *slot, T given, T fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

void Audio_SetPortForTest(const AudioPort *port) {
  const AudioPort &d = kAudioCameraPort;
  if (port == nullptr) {
    g_audio_port = d;
    return;
  }
  Take(&g_audio_port.isp2_ack, port->isp2_ack, d.isp2_ack);
  Take(&g_audio_port.stop_all, port->stop_all, d.stop_all);
  Take(&g_audio_port.start_all, port->start_all, d.start_all);
  Take(&g_audio_port.mode_take, port->mode_take, d.mode_take);
  Take(&g_audio_port.mode_give, port->mode_give, d.mode_give);
  Take(&g_audio_port.sdi_audio, port->sdi_audio, d.sdi_audio);
  Take(&g_audio_port.menu_op, port->menu_op, d.menu_op);
}
