/*
 * Renders the simulated camera's view for a channel and encodes it as a JPEG that fits a byte
 * limit. VencSceneRender reads the shared scene feed, derives scene parameters from it and the
 * time since first use, takes the frame size from the camera's stored resolution setting in shared
 * memory, and renders with one persistent renderer per channel. VencEncodeJpeg hands the rendered
 * YCbCr planes to libjpeg at falling qualities until one result fits.
 */
#include "venc_scene.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

// libjpeg's header needs stdio's FILE first.
#include <jpeglib.h>

#include "jpegsnap/video_queue.h"
#include "runtime/last_mem.h"
#include "runtime/shm.h"
#include "scene/scene_params.h"

namespace {

constexpr uint8_t kDefaultResolution = 4;
// Tried in order, highest first; the first encode within the byte limit is kept.
constexpr int kQualities[] = {80, 55, 30, 15};

// Attaches read-only once the segment exists and caches the pointer for good. Failed lookups are
// retried at most once per wall-clock second, so calls in between get null and callers fall back
// to the default resolution.
const LastMemRecord *LastMem() {
  static const LastMemRecord *lm = nullptr;
  static time_t last_try = 0;
  if (lm != nullptr) return lm;
  const time_t now = time(nullptr);
  if (now == last_try) return nullptr;  // the camera creates it at boot: look once a second
  last_try = now;
  const int id = shmget(static_cast<key_t>(SHMKEY_LAST_MEMORY), 0, 0);
  if (id < 0) return nullptr;
  void *p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void *>(-1)) return nullptr;
  lm = static_cast<const LastMemRecord *>(p);
  return lm;
}

// Relaxed atomic load: the camera may write this byte at the same time, and only a whole byte is
// needed, not ordering.
uint8_t Byte(const uint8_t *p) {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}

uint32_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Wraps after 2^32 ms, but the unsigned subtraction NowMs() - start still yields the right
  // elapsed time across one wrap.
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// The default error_exit terminates the process; jumping back to the setjmp in Encode turns any
// libjpeg failure into a false return.
void OnJpegError(j_common_ptr c) {
  longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}

// One encode at a quality; false on a libjpeg error.
bool Encode(const SceneImage &img, int quality, std::vector<uint8_t> *out) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  // On the error path the compressor and any memory buffer libjpeg had already allocated are
  // released.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&c);
    free(buf);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(img.w);
  c.image_height = static_cast<JDIMENSION>(img.h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  jpeg_set_quality(&c, quality, TRUE);
  // Raw input means the planes are passed already downsampled: luma 2x2 against chroma 1x1 is
  // 4:2:0, so u and v are w/2 by h/2, and each jpeg_write_raw_data call takes one 16-row luma
  // band.
  c.raw_data_in = TRUE;
  c.dct_method = JDCT_IFAST;
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  const int cw = img.w / 2, ch = img.h / 2;
  JSAMPROW yrows[16], urows[8], vrows[8];
  JSAMPARRAY planes[3] = {yrows, urows, vrows};
  // Height 360: the last band starts at 352, rows 360 to 367 repeat row 359, and chroma rows 180
  // to 183 repeat row 179.
  for (int y0 = 0; y0 < img.h; y0 += 16) {
    // Rows past the bottom repeat the last one (the encoder takes whole 16-row bands).
    for (int i = 0; i < 16; ++i) {
      const int y = y0 + i < img.h ? y0 + i : img.h - 1;
      yrows[i] = const_cast<JSAMPROW>(img.y.data() + static_cast<size_t>(y) * img.w);
    }
    for (int i = 0; i < 8; ++i) {
      const int y = y0 / 2 + i < ch ? y0 / 2 + i : ch - 1;
      urows[i] = const_cast<JSAMPROW>(img.u.data() + static_cast<size_t>(y) * cw);
      vrows[i] = const_cast<JSAMPROW>(img.v.data() + static_cast<size_t>(y) * cw);
    }
    jpeg_write_raw_data(&c, planes, 16);
  }
  jpeg_finish_compress(&c);
  out->assign(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return true;
}

}  // namespace

uint8_t VencChannelResolution(int channel) {
  const LastMemRecord *lm = LastMem();
  if (lm == nullptr) return kDefaultResolution;
  switch (channel) {
    case 0:
    case 2:
      return Byte(&lm->main_resolution);
    case 1:
    case 3:
      return Byte(&lm->sub1_resolution);
    default:
      return Byte(&lm->pano_resolution);
  }
}

const SceneImage &VencSceneRender(int channel) {
  static SceneRenderer renderers[kVideoChannelCount];
  static SceneFeedRecord *feed = SceneFeedOpen();
  static const uint32_t start = NowMs();
  SceneFeedRecord state{};
  if (feed != nullptr) state = SceneFeedRead(feed);
  bool frozen = false;
  const SceneParams p = SceneParamsFromFeed(state, NowMs() - start, &frozen);
  const StreamSize size = StreamResolutionSize(VencChannelResolution(channel));
  // Channels outside the table share renderer 0.
  const int i = channel >= 0 && channel < kVideoChannelCount ? channel : 0;
  return renderers[i].Render(p, frozen, size.w, size.h);
}

std::vector<uint8_t> VencEncodeJpeg(const SceneImage &img, size_t max_bytes) {
  std::vector<uint8_t> out;
  for (int q : kQualities) {
    if (Encode(img, q, &out) && out.size() <= max_bytes) return out;
  }
  // Empty when every quality fails or exceeds max_bytes; VencWriteFrame then falls back to the
  // test pattern.
  out.clear();
  return out;
}
