// The view: per-column and per-row lookups into the panorama, the moving subject, focus blur,
// exposure, white balance and effects.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "scene/scene.h"
#include "scene_world.h"

namespace {

// Blur radii in SceneParams are scaled by W/1280; for example, 6 px on a 640-wide picture gives
// 6*640/1280+0.5 = 3.5, which truncates to 3.
constexpr double kReferenceWidth = 1280;  // blur radii are given for this width
constexpr double kWbShift = 90;           // chroma shift of a gain of 2
constexpr int kDetailAmp = 9;             // luma swing of the ground's fine detail
constexpr double kDetailMinPx = 3;        // smallest detail cell on the picture

uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Horizontal then vertical running-sum box blur of one plane.
void BoxBlur(uint8_t *p, int w, int h, int r) {
  // One scratch buffer serves both passes, so it is sized to the longer of a row or a column.
  std::vector<uint8_t> line(static_cast<size_t>(w > h ? w : h));
  const int n = 2 * r + 1;
  for (int y = 0; y < h; ++y) {
    uint8_t *row = p + static_cast<size_t>(y) * w;
    memcpy(line.data(), row, static_cast<size_t>(w));
    int sum = 0;
    // Primes the window sum for output 0; taps outside the line repeat the edge pixel, so borders
    // are not darkened. Dividing by n = 2r+1 truncates.
    for (int k = -r; k <= r; ++k) sum += line[k < 0 ? 0 : (k >= w ? w - 1 : k)];
    for (int x = 0; x < w; ++x) {
      row[x] = static_cast<uint8_t>(sum / n);
      const int add = x + r + 1, sub = x - r;
      // Slides the window one pixel by adding the tap that enters and dropping the tap that
      // leaves, both clamped to the edges. With r=1, at x=0 the sum is line[0]+line[0]+line[1];
      // the next step adds line[2] and drops line[0].
      sum += line[add >= w ? w - 1 : add] - line[sub < 0 ? 0 : sub];
    }
  }
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) line[y] = p[static_cast<size_t>(y) * w + x];
    int sum = 0;
    for (int k = -r; k <= r; ++k) sum += line[k < 0 ? 0 : (k >= h ? h - 1 : k)];
    for (int y = 0; y < h; ++y) {
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / n);
      const int add = y + r + 1, sub = y - r;
      sum += line[add >= h ? h - 1 : add] - line[sub < 0 ? 0 : sub];
    }
  }
}

void DrawSubject(const SceneParams &p, double scale, SceneImage *out) {
  double span, stilt;
  SceneSubjectAt(p.time_ms, &span, &stilt);
  // Wraps the pan difference into -180..180. For a subject at 170 seen from pan -170:
  // (170+170+540) mod 360 - 180 = -20, which places the subject left of centre.
  double dpan = fmod(span - p.pan_deg + 540.0, 360.0) - 180.0;
  double cx = dpan / scale + out->w / 2.0;
  // Tilt grows upward while rows grow downward, so the view's tilt minus the subject's tilt gives
  // the row offset. Both axes use the same scale.
  double cy = (p.tilt_deg - stilt) / scale + out->h / 2.0;
  if (p.mirror) cx = out->w - cx;
  if (p.flip) cy = out->h - cy;
  const double r = kSceneSubjectRadiusDeg / scale;
  const int x0 = static_cast<int>(floor(cx - r)), x1 = static_cast<int>(ceil(cx + r));
  const int y0 = static_cast<int>(floor(cy - r)), y1 = static_cast<int>(ceil(cy + r));
  // Nothing is drawn when the subject's bounding box lies wholly outside the picture.
  if (x1 < 0 || y1 < 0 || x0 >= out->w || y0 >= out->h) return;
  const SceneYuv ink = SceneRgbToYuv(40, 200, 60);
  for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < out->h; ++y) {
    for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < out->w; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy > r * r) continue;
      out->y[static_cast<size_t>(y) * out->w + x] = ink.y;
      // Chroma is half size in each direction, so only pixels with even x and y write their 2x2
      // block's u and v.
      if ((x & 1) == 0 && (y & 1) == 0) {
        const size_t c = static_cast<size_t>(y / 2) * (out->w / 2) + x / 2;
        out->u[c] = ink.u;
        out->v[c] = ink.v;
      }
    }
  }
}

}  // namespace

void SceneImage::Resize(int width, int height) {
  // Width and height are rounded down to even so that the half-size chroma planes cover the luma
  // exactly; for example, 641x361 becomes 640x360 with 320x180 chroma.
  w = width & ~1;
  h = height & ~1;
  y.resize(static_cast<size_t>(w) * h);
  u.resize(static_cast<size_t>(w / 2) * (h / 2));
  v.resize(u.size());
}

void SceneRender(const SceneParams &p, SceneImage *out) {
  const ScenePano &pano = ScenePanoGet();
  const int W = out->w, H = out->h;
  if (W <= 0 || H <= 0) return;
  // A field of view below 0.01 degree, including zero or a negative value, is raised to 0.01 so
  // the scale stays positive.
  const double hfov = p.hfov_deg > 0.01 ? p.hfov_deg : 0.01;
  const double scale = hfov / W;  // degrees per pixel

  // Fine detail cell: the smallest power of two of 1/256 degree that is kDetailMinPx wide.
  int shift = 0;
  while ((1 << shift) / 256.0 < kDetailMinPx * scale && shift < 20) ++shift;

  std::vector<int> col(static_cast<size_t>(W));
  std::vector<uint8_t> col_bit(static_cast<size_t>(W));
  for (int x = 0; x < W; ++x) {
    const int xs = p.mirror ? W - 1 - x : x;
    double pan = p.pan_deg + (xs + 0.5 - W / 2.0) * scale;
    // Shifts by 180 and wraps to 0..360 so the value indexes panorama columns, which start at pan
    // -180; fmod keeps the sign of its argument, hence the add for negatives.
    pan = fmod(pan + 180.0, 360.0);
    if (pan < 0) pan += 360.0;
    int c = static_cast<int>(pan * kScenePxPerDeg);
    // Clamped in case float rounding gives a column index equal to the width.
    col[x] = c >= kScenePanoW ? kScenePanoW - 1 : c;
    // Parity of the column's detail cell, taken on the wrapped pan in units of 1/256 degree.
    col_bit[x] = static_cast<uint8_t>((static_cast<long>(floor(pan * 256)) >> shift) & 1);
  }
  std::vector<int> row(static_cast<size_t>(H));
  std::vector<int> row_detail(static_cast<size_t>(H));
  for (int y = 0; y < H; ++y) {
    const int ys = p.flip ? H - 1 - y : y;
    // Rows below the centre look lower, so tilt falls as y rises; flip reverses which source row
    // each output row uses.
    const double tilt = p.tilt_deg - (ys + 0.5 - H / 2.0) * scale;
    int r = static_cast<int>(floor((90.0 - tilt) * kScenePxPerDeg));
    row[y] = r < 0 ? 0 : (r >= kScenePanoH ? kScenePanoH - 1 : r);
    // Below the horizon the ground carries the fine detail: +amp or -amp by the cell parity.
    const int bit = static_cast<int>((static_cast<long>(floor((tilt + 90) * 256)) >> shift) & 1);
    // Only rows more than half a degree below the horizon carry detail. The row's sign times the
    // column's parity below gives a checkerboard of cells.
    row_detail[y] = tilt < -0.5 ? (bit != 0 ? 1 : -1) : 0;
  }

  const int cw = W / 2;
  for (int y = 0; y < H; ++y) {
    const size_t src = static_cast<size_t>(row[y]) * kScenePanoW;
    const uint8_t *sy = pano.y + src;
    uint8_t *dy = out->y.data() + static_cast<size_t>(y) * W;
    const int d = row_detail[y];
    if (d == 0) {
      for (int x = 0; x < W; ++x) dy[x] = sy[col[x]];
    } else {
      for (int x = 0; x < W; ++x) {
        // A row sign of d and a column bit give +9 or -9, so neighbouring cells alternate in
        // brightness.
        const int amp = col_bit[x] != 0 ? d * kDetailAmp : -d * kDetailAmp;
        dy[x] = Clamp8(sy[col[x]] + amp);
      }
    }
    // Chroma rows are written once per pair of luma rows, from the even row, and each sample takes
    // the panorama column of luma pixel 2x.
    if ((y & 1) != 0) continue;
    const uint8_t *su = pano.u + src, *sv = pano.v + src;
    uint8_t *du = out->u.data() + static_cast<size_t>(y / 2) * cw;
    uint8_t *dv = out->v.data() + static_cast<size_t>(y / 2) * cw;
    for (int x = 0; x < cw; ++x) {
      du[x] = su[col[2 * x]];
      dv[x] = sv[col[2 * x]];
    }
  }

  // The subject is drawn before blur and tone, so it is blurred, exposed and inverted along with
  // the background.
  DrawSubject(p, scale, out);

  const int blur = static_cast<int>(p.blur_px * W / kReferenceWidth + 0.5);
  // Only luma is blurred; chroma stays unblurred.
  if (blur >= 1) BoxBlur(out->y.data(), W, H, blur);

  // Luma: exposure, brightness, negative; noise from a generator seeded by the frame time.
  uint8_t lut[256];
  // Exposure is in stops: +1 EV doubles each level before brightness is added, so 100 becomes 200;
  // the result is then clamped.
  const double gain = pow(2.0, p.exposure_ev);
  for (int i = 0; i < 256; ++i) {
    int v = static_cast<int>(i * gain + p.brightness + 0.5);
    v = Clamp8(v);
    // Negative is applied after the clamp, so the full range 0..255 maps to 255..0.
    lut[i] = static_cast<uint8_t>(p.effect == SceneEffect::kNegative ? 255 - v : v);
  }
  const int noise = static_cast<int>(p.noise + 0.5);
  // The seed depends only on time_ms, so equal params give equal noise. At time 0 the seed is 1
  // rather than 0, a state that xorshift would never leave.
  uint32_t rnd = p.time_ms * 2654435761u + 1u;
  uint8_t *py = out->y.data();
  const size_t n = out->y.size();
  if (noise <= 0) {
    for (size_t i = 0; i < n; ++i) py[i] = lut[py[i]];
  } else {
    const uint32_t span = static_cast<uint32_t>(2 * noise + 1);
    for (size_t i = 0; i < n; ++i) {
      rnd ^= rnd << 13;
      rnd ^= rnd >> 17;
      rnd ^= rnd << 5;
      // Offsets are uniform in -noise..+noise: span is 2*noise+1, so noise 3 gives -3..3. They are
      // added after the tone lookup.
      py[i] = Clamp8(lut[py[i]] + static_cast<int>((rnd >> 8) % span) - noise);
    }
  }

  // Chroma: white-balance cast, then the effects.
  const int du = static_cast<int>((p.wb_b - 1.0) * kWbShift);
  // Each gain moves chroma by (gain-1)*90: wb_r 1.5 adds 45 to V, and wb_b 0.5 takes 45 from U.
  const int dv = static_cast<int>((p.wb_r - 1.0) * kWbShift);
  uint8_t *pu = out->u.data(), *pv = out->v.data();
  const size_t cn = out->u.size();
  if (p.effect == SceneEffect::kBlackWhite) {
    // Black and white writes neutral chroma and so discards any white-balance cast.
    memset(pu, 128, cn);
    memset(pv, 128, cn);
  } else if (du != 0 || dv != 0 || p.effect == SceneEffect::kNegative) {
    const bool neg = p.effect == SceneEffect::kNegative;
    for (size_t i = 0; i < cn; ++i) {
      const int u = Clamp8(pu[i] + du), v = Clamp8(pv[i] + dv);
      pu[i] = static_cast<uint8_t>(neg ? 255 - u : u);
      pv[i] = static_cast<uint8_t>(neg ? 255 - v : v);
    }
  }
}

const SceneImage &SceneRenderer::Render(const SceneParams &p, bool frozen, int w, int h) {
  // When frozen, the cached picture is returned unchanged if its size, rounded down to even,
  // matches. Otherwise, or when nothing has been rendered yet, the picture is rendered anew.
  if (frozen && have_ && img_.w == (w & ~1) && img_.h == (h & ~1)) return img_;
  img_.Resize(w, h);
  SceneRender(p, &img_);
  have_ = true;
  return img_;
}

double SceneMeanLuma(const SceneImage &img) {
  double s = 0;
  for (uint8_t v : img.y) s += v;
  // An empty image gives 0 rather than dividing by zero.
  return img.y.empty() ? 0 : s / img.y.size();
}

double SceneSharpness(const SceneImage &img) {
  double s = 0;
  size_t n = 0;
  for (int y = 0; y < img.h; ++y) {
    const uint8_t *r = img.y.data() + static_cast<size_t>(y) * img.w;
    // Mean absolute difference of horizontal neighbours; blur lowers it.
    for (int x = 0; x + 1 < img.w; ++x, ++n) s += abs(r[x + 1] - r[x]);
  }
  return n == 0 ? 0 : s / n;
}

int SceneMaxChroma(const SceneImage &img) {
  int m = 0;
  for (size_t i = 0; i < img.u.size(); ++i) {
    // Largest distance of either chroma plane from neutral 128.
    m = std::max(m, abs(img.u[i] - 128));
    m = std::max(m, abs(img.v[i] - 128));
  }
  return m;
}

bool SceneFindMagenta(const SceneImage &img, double *cx, double *cy, double *width) {
  const int cw = img.w / 2, ch = img.h / 2;
  double sx = 0, sy = 0;
  long n = 0;
  int minx = cw, maxx = -1;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const size_t i = static_cast<size_t>(y) * cw + x;
      // A sample counts as magenta when both U and V exceed 170, checked on the half-size chroma
      // grid.
      if (img.u[i] > 170 && img.v[i] > 170) {
        // 2x+1 is the chroma sample's centre in luma pixels, so cx and cy come out in luma
        // coordinates.
        sx += 2 * x + 1;
        sy += 2 * y + 1;
        ++n;
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
      }
    }
  }
  // With no match the outputs are left untouched. The width spans the outermost matching chroma
  // columns in luma pixels; for example, columns 10..13 give 8.
  if (n == 0) return false;
  *cx = sx / n;
  *cy = sy / n;
  *width = 2.0 * (maxx - minx + 1);
  return true;
}
