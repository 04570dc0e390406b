// The box <-> position conversions with the camera's current settings: track view and lens
// vertical position of the AI last memory, picture mirror and flip, tracking calibration. The
// callers hold the AI semaphores.
#include <stdio.h>

#include "ai/ai_geometry.h"
#include "ai/ai_memory.h"
#include "ai_internal.h"

namespace {

AiGeoSettings current_settings() {
  AiGeoSettings g{};
  if (g_pAI_LastMem != nullptr) {
    g.track_view = g_pAI_LastMem->track_view;
    g.lens_vertical_pos = g_pAI_LastMem->lens_vertical_pos;
  }
  AiCfg_MirrorFlip(&g.pict_mirror, &g.pict_flip);
  if (g_pAI_TrackCali != nullptr) g.cali = *g_pAI_TrackCali;
  return g;
}

}  // namespace

void vFunc_BoxToPTZ(uint32_t low, uint32_t high, AiPtz *out, uint8_t fit) {
  const AiGeoSettings g = current_settings();
  *out = AiGeo_BoxToPtz(low, high, fit, g);
  const AiGeoOffsets off = AiGeo_BoxOffsets(g);
  printf("[%s] box  : %u, %u, %u, %u\n", __func__, low & 0xFFFF, low >> 16, high & 0xFFFF,
         high >> 16);
  printf("[%s] ptz  : 0x%04X, 0x%04X, 0x%04X\n", __func__, static_cast<uint16_t>(out->pan),
         static_cast<uint16_t>(out->tilt), out->zoom);
  printf("[%s] pann offset = 0x%04X, tilt offset = 0x%04X\n", __func__,
         static_cast<uint16_t>(static_cast<int32_t>(off.pan)),
         static_cast<uint16_t>(static_cast<int32_t>(off.tilt)));
  fflush(stdout);
}

void vFunc_PTZToBox(AiBox *out, const AiPtz *ptz) {
  *out = AiGeo_PtzToBox(*ptz, current_settings());
}
