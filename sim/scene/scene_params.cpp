// The view the simulated camera's live state gives.
#include "scene/scene_params.h"

#include "ptz/tmc5041_regs.h"
#include "scene/scene_lens.h"

namespace {

// Image-processor command codes the picture follows, and their values.
constexpr int kAeMode = 4, kShutter = 5, kGain = 6, kIris = 7, kExpComp = 11;
constexpr int kWbMode = 17, kWbRGain = 19, kWbBGain = 20, kBrightness = 24;
constexpr int kEffect = 28, kMirrorFlip = 39, kFreeze = 40;
constexpr uint32_t kAeManual = 3, kAeShutter = 10, kAeIris = 11;
constexpr uint32_t kWbManual = 5;
constexpr uint32_t kOn = 2;
constexpr uint32_t kEffectNegative = 2, kEffectBlackWhite = 4;
// Normal exposure: the factory shutter and iris indices at gain 0; each index is half a stop.
constexpr double kShutterNormal = 6, kIrisNormal = 14, kStopsPerIndex = 0.5;
constexpr double kExpCompNormal = 5, kBrightnessNormal = 7;
constexpr double kNoisePerGain = 1.5;  // luma levels of noise per gain index
constexpr double kWbUnity = 64;

uint32_t Field(const SceneFeedRecord &s, int code, int i) {
  return s.isp[code][i];
}

bool Seen(const SceneFeedRecord &s, int code) {
  return (s.isp_seen[code / 32] >> (code % 32) & 1u) != 0;
}

}  // namespace

SceneParams SceneParamsFromFeed(const SceneFeedRecord &s, uint32_t time_ms, bool *frozen) {
  SceneParams p;
  p.time_ms = time_ms;
  *frozen = false;
  if ((s.flags & SCENE_FEED_HEAD) != 0) {
    // A positive VISCA pan (right) drives the shaft to negative positions at the default
    // direction setting.
    p.pan_deg = -s.pan_pos / PT_PAN_USTEPS_PER_DEG;
    p.tilt_deg = s.tilt_pos / PT_TILT_USTEPS_PER_DEG;
  }
  if ((s.flags & SCENE_FEED_LENS) != 0) {
    p.hfov_deg = SceneHfovForZoom(s.zoom);
    // In auto focus the module keeps the picture sharp; in manual the position decides.
    p.blur_px = s.focus_mode == 2 ? 0 : SceneBlurForFocus(s.zoom, s.focus);
  }
  if ((s.flags & SCENE_FEED_ISP) == 0) return p;

  const uint32_t ae = Field(s, kAeMode, 1);
  double ev = (static_cast<double>(Field(s, kExpComp, 1)) - kExpCompNormal) * kStopsPerIndex;
  double gain = 0;
  if (ae == kAeManual) {
    gain = Field(s, kGain, 1);
    ev = gain * kStopsPerIndex + (kShutterNormal - Field(s, kShutter, 1)) * kStopsPerIndex +
         (static_cast<double>(Field(s, kIris, 1)) - kIrisNormal) * kStopsPerIndex;
  } else if (ae == kAeShutter) {
    ev += (kShutterNormal - Field(s, kShutter, 1)) * kStopsPerIndex * 0.25;
  } else if (ae == kAeIris) {
    ev += (static_cast<double>(Field(s, kIris, 1)) - kIrisNormal) * kStopsPerIndex * 0.25;
  }
  p.exposure_ev = ev;
  p.noise = gain * kNoisePerGain;
  if (Seen(s, kBrightness)) {
    p.brightness =
        static_cast<int>((static_cast<double>(Field(s, kBrightness, 1)) - kBrightnessNormal) * 6);
  }
  if (Field(s, kWbMode, 1) == kWbManual) {
    p.wb_r = Field(s, kWbRGain, 1) / kWbUnity;
    p.wb_b = Field(s, kWbBGain, 1) / kWbUnity;
  }
  p.mirror = Field(s, kMirrorFlip, 1) == kOn;
  p.flip = Field(s, kMirrorFlip, 2) == kOn;
  const uint32_t effect = Field(s, kEffect, 1);
  p.effect = effect == kEffectBlackWhite ? SceneEffect::kBlackWhite
             : effect == kEffectNegative ? SceneEffect::kNegative
                                         : SceneEffect::kNone;
  *frozen = Field(s, kFreeze, 1) == kOn;
  return p;
}
