// The simulated camera's picture: a procedural world around the camera (an equirectangular
// panorama built once per process) and the view of it that the camera's pan, tilt, zoom, focus
// and image settings give. A view is a pure function of SceneParams; only the frozen picture
// keeps state (SceneRenderer).
#pragma once

#include <stdint.h>

#include <vector>

// Picture effects the image processor applies.
enum class SceneEffect : uint8_t { kNone, kNegative, kBlackWhite };

struct SceneParams {
  double pan_deg = 0;         // view centre; positive is right
  double tilt_deg = 0;        // positive is up
  double hfov_deg = 60;       // horizontal field of view
  double blur_px = 0;         // focus blur radius, pixels of a 1280-wide picture
  double exposure_ev = 0;     // stops above the normal exposure
  int brightness = 0;         // added to the luma
  double noise = 0;           // noise amplitude in luma levels (grows with gain)
  double wb_r = 1, wb_b = 1;  // red and blue gains (colour cast)
  bool mirror = false, flip = false;
  SceneEffect effect = SceneEffect::kNone;
  uint32_t time_ms = 0;  // position of the moving subject on its path
};

// An 8-bit YUV 4:2:0 picture (planes Y, then U and V of (w/2) x (h/2)); w and h are even.
struct SceneImage {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  void Resize(int width, int height);
};

// The landmarks of the world: distinct shapes and colours at known angles.
enum class SceneShape : uint8_t { kDisc, kSquare, kDiamond };
struct SceneLandmark {
  double pan_deg, tilt_deg, radius_deg;
  uint8_t y, u, v;
  SceneShape shape;
};
// The first landmark is the magenta disc at pan 30, tilt 0 (the one tests locate: the only
// place in the world with both chroma values above 170 outside the colour bars).
extern const SceneLandmark kSceneLandmarks[];
extern const int kSceneLandmarkCount;
// The colour bars stand between these pans (tilt -5..+15).
constexpr double kSceneBarsPanFrom = -135, kSceneBarsPanTo = -100;

// Where the moving subject (a green disc, radius kSceneSubjectRadiusDeg) is at a time.
constexpr double kSceneSubjectRadiusDeg = 1.5;
void SceneSubjectAt(uint32_t time_ms, double *pan_deg, double *tilt_deg);

// Renders the view into out (sized by the caller with Resize).
void SceneRender(const SceneParams &p, SceneImage *out);

// Keeps the last picture for freeze: a frozen renderer returns the picture it made last.
class SceneRenderer {
 public:
  const SceneImage &Render(const SceneParams &p, bool frozen, int w, int h);

 private:
  SceneImage img_;
  bool have_ = false;
};

// Picture measures (tests and the benchmark).
double SceneMeanLuma(const SceneImage &img);
// Mean absolute difference of horizontally adjacent luma samples.
double SceneSharpness(const SceneImage &img);
// Largest absolute chroma offset from 128.
int SceneMaxChroma(const SceneImage &img);
// Centre and width in pixels of the pixels whose chroma is (u > 170, v > 170) (the magenta
// landmark). False when there are none.
bool SceneFindMagenta(const SceneImage &img, double *cx, double *cy, double *width);
