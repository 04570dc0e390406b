// Frames per second of one core for the simulated camera's picture at each channel's size:
// a frame copy of the same size (the floor), the render alone, render + JPEG (the snapshot
// channels, as venc_sim does it), render + H.264 (x264 ultrafast, one thread, as the RTSP
// servers' encoder is set). Then the encoder stand-in's share of one core at the default
// settings (snapshot channel 2 at 1280x720 and 3 at 640x360, one frame each every 200 ms), and
// the picture's share with one player on the main stream (1280x720 at 15 fps) on top.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <vector>

#include "scene/scene.h"
#include "venc_scene.h"

#ifdef SCENE_BENCH_X264
#include <stdint.h>
extern "C" {
#include <x264.h>
}
#endif

namespace {

constexpr double kRunS = 1.0;          // measuring time per figure
constexpr double kSnapshotFps = 5;     // venc_sim --interval-ms 200
constexpr double kMainStreamFps = 15;  // the RTSP server's frame rate ceiling

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Frames per second of fn, run for about kRunS.
double Fps(const std::function<void(int)> &fn) {
  fn(0);  // warm-up (the panorama is built on first use)
  int n = 0;
  const double t0 = Now();
  double t = t0;
  while (t - t0 < kRunS) {
    fn(++n);
    t = Now();
  }
  return n / (t - t0);
}

SceneParams View(int frame) {
  SceneParams p;
  p.pan_deg = -10 + (frame % 40) * 0.5;  // a slow pan, as a controller would drive it
  p.tilt_deg = -3;
  p.hfov_deg = 40;
  p.time_ms = static_cast<uint32_t>(frame * 66);
  return p;
}

#ifdef SCENE_BENCH_X264
struct H264 {
  x264_t *enc = nullptr;
  x264_picture_t in, out;
  H264(int w, int h, int fps) {
    x264_param_t p;
    x264_param_default_preset(&p, "ultrafast", "zerolatency");
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_threads = 1;
    p.i_log_level = X264_LOG_NONE;
    p.i_fps_num = static_cast<uint32_t>(fps);
    p.i_fps_den = 1;
    p.i_keyint_max = 2 * fps;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 2000;
    x264_param_apply_profile(&p, "baseline");
    enc = x264_encoder_open(&p);
    x264_picture_alloc(&in, X264_CSP_I420, w, h);
  }
  ~H264() {
    x264_picture_clean(&in);
    if (enc != nullptr) x264_encoder_close(enc);
  }
  size_t Encode(const SceneImage &img, int frame) {
    memcpy(in.img.plane[0], img.y.data(), img.y.size());
    memcpy(in.img.plane[1], img.u.data(), img.u.size());
    memcpy(in.img.plane[2], img.v.data(), img.v.size());
    in.i_pts = frame;
    x264_nal_t *nal = nullptr;
    int nnal = 0;
    const int bytes = x264_encoder_encode(enc, &nal, &nnal, &in, &out);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
  }
};
#endif

struct Figures {
  double copy = 0, render = 0, jpeg = 0, h264 = 0;
};

Figures Measure(int w, int h) {
  Figures f;
  SceneImage img;
  img.Resize(w, h);
  const size_t bytes = img.y.size() + img.u.size() + img.v.size();
  std::vector<uint8_t> src(bytes, 77), dst(bytes);
  volatile uint8_t sink = 0;
  f.copy = Fps([&](int i) {
    src[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
    memcpy(dst.data(), src.data(), bytes);
    sink = sink + dst[static_cast<size_t>(i) % bytes];
  });
  f.render = Fps([&](int i) { SceneRender(View(i), &img); });
  f.jpeg = Fps([&](int i) {
    SceneRender(View(i), &img);
    sink = sink + static_cast<uint8_t>(VencEncodeJpeg(img, 0x93000).size());
  });
#ifdef SCENE_BENCH_X264
  H264 enc(w, h, static_cast<int>(kMainStreamFps));
  f.h264 = Fps([&](int i) {
    SceneRender(View(i), &img);
    sink = sink + static_cast<uint8_t>(enc.Encode(img, i));
  });
#endif
  (void)sink;
  return f;
}

void Print(const char *what, double fps, double floor) {
  printf("  %-16s %9.1f fps  ratio to copy %.4f\n", what, fps, fps / floor);
}

}  // namespace

int main() {
  struct Size {
    const char *channels;
    int w, h;
  } sizes[] = {{"main / snapshot 2 (code 4)", 1280, 720},
               {"second, panorama / snapshot 3 (code 5)", 640, 360}};
  Figures big, small;
  for (const Size &s : sizes) {
    const Figures f = Measure(s.w, s.h);
    printf("%dx%d, %s:\n", s.w, s.h, s.channels);
    Print("frame copy", f.copy, f.copy);
    Print("render", f.render, f.copy);
    Print("render + JPEG", f.jpeg, f.copy);
    if (f.h264 > 0) Print("render + H.264", f.h264, f.copy);
    (s.w == 1280 ? big : small) = f;
  }
  // Share of one core: frames asked per second over frames one core makes per second.
  const double idle = kSnapshotFps / big.jpeg + kSnapshotFps / small.jpeg;
  printf(
      "encoder stand-in at the defaults (snapshots only, no player): %.1f %% of one core "
      "(limit 25 %%)\n",
      100 * idle);
  if (big.h264 > 0) {
    printf("with one player on the main stream (1280x720, %.0f fps): %.1f %% of one core\n",
           kMainStreamFps, 100 * (idle + kMainStreamFps / big.h264));
  }
  return idle < 0.25 ? 0 : 1;
}
