// The procedural world: sky and ground, a degree grid with labels every 10 degrees, colour bars
// and landmarks at known angles.
#include "scene_world.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "scene/scene.h"

namespace {

// 5x7 glyphs of the label characters, one byte a row, bit 4 leftmost.
constexpr uint8_t kGlyphs[11][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
};
// Each glyph bit becomes a 2x2 block, and characters step 6 glyph columns apart, so each character
// advances 12 texels.
constexpr int kGlyphScale = 2;

// 75 % colour bars: white, yellow, cyan, green, magenta, red, blue.
constexpr uint8_t kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                 {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

// Clamps first, then rounds to the nearest value; 191.4 gives 191.
uint8_t Clamp8(double v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v + 0.5));
}

// Owns the three full-size planes; view carries raw pointers into them for callers.
struct Pano {
  std::vector<uint8_t> y, u, v;
  ScenePano view;

  void Put(int c, int r, SceneYuv p) {
    // Columns wrap across the pan ±180 seam, so shapes and text near it continue on the other
    // side; rows beyond the top or bottom are dropped.
    c = ((c % kScenePanoW) + kScenePanoW) % kScenePanoW;
    if (r < 0 || r >= kScenePanoH) return;
    const size_t i = static_cast<size_t>(r) * kScenePanoW + c;
    y[i] = p.y;
    u[i] = p.u;
    v[i] = p.v;
  }
};

// Pan -180 is column 0 and pan 0 is column 1440; RowOf puts tilt 90 at row 0 and the horizon at
// row 720.
int ColOf(double pan) {
  return static_cast<int>(floor((pan + 180.0) * kScenePxPerDeg));
}
int RowOf(double tilt) {
  return static_cast<int>(floor((90.0 - tilt) * kScenePxPerDeg));
}

void Background(Pano &p) {
  // Per-column terms: the sky's wave and the ground's shading follow the direction.
  std::vector<double> wave(kScenePanoW), shade(kScenePanoW);
  std::vector<int> tile_col(kScenePanoW);
  std::vector<uint8_t> col_line(kScenePanoW);  // 2: 10-degree line, 1: 5-degree line
  for (int c = 0; c < kScenePanoW; ++c) {
    // Pan is taken at the texel's centre.
    const double pan = -180.0 + (c + 0.5) / kScenePxPerDeg;
    wave[c] = 12 * sin(pan * M_PI / 60.0);
    shade[c] = 10 * cos(pan * M_PI / 90.0);
    tile_col[c] = static_cast<int>(floor(pan / 2));
    const int m10 = c % (10 * kScenePxPerDeg), m5 = c % (5 * kScenePxPerDeg);
    // Both edge columns of each 10-degree band are strong lines, making those lines two texels
    // wide; the first column of each 5-degree band is a weak line. Columns 79 and 80 are strong,
    // and column 40 is weak.
    col_line[c] = m10 == 0 || m10 == 10 * kScenePxPerDeg - 1 ? 2 : (m5 == 0 ? 1 : 0);
  }
  for (int r = 0; r < kScenePanoH; ++r) {
    const double tilt = 90.0 - (r + 0.5) / kScenePxPerDeg;
    const int m10 = r % (10 * kScenePxPerDeg), m5 = r % (5 * kScenePxPerDeg);
    // Rows follow the same rule. In addition, rows within a quarter degree of the horizon (rows
    // 718..721) form a strong line.
    const int row_line =
        m10 == 0 || m10 == 10 * kScenePxPerDeg - 1 || fabs(tilt) < 0.25 ? 2 : (m5 == 0 ? 1 : 0);
    // Ground tiles are 2 degrees square; floor keeps their parity alternating across tilt 0 and
    // pan 0.
    const int tile_row = static_cast<int>(floor(tilt / 2));
    const double f = tilt / 90.0;
    for (int c = 0; c < kScenePanoW; ++c) {
      double R, G, B;
      if (tilt >= 0) {  // sky: light at the horizon, deep blue above
        R = 150 - 100 * f + wave[c];
        G = 185 - 85 * f + wave[c];
        B = 235 - 40 * f;
      } else {  // ground: tiles of two degrees
        // Tile parity gives ±14 and the pan-dependent shading adds up to ±10, so the checker
        // varies around the circle.
        const double s = (((tile_col[c] + tile_row) & 1) != 0 ? 14 : -14) + shade[c];
        R = 105 + s;
        G = 100 + s;
        B = 70 + s;
      }
      // The stronger of the row and column lines wins: 2 paints 235, and 1 blends halfway toward
      // 235.
      const int line = row_line > col_line[c] ? row_line : col_line[c];
      if (line == 2) {
        R = G = B = 235;
      } else if (line == 1) {
        R = (R + 235) / 2;
        G = (G + 235) / 2;
        B = (B + 235) / 2;
      }
      p.Put(c, r, SceneRgbToYuv(Clamp8(R), Clamp8(G), Clamp8(B)));
    }
  }
}

// Characters other than digits and '-' are skipped, but they still take their slot because the
// position follows i.
void Text(Pano &p, int c0, int r0, const char *s, SceneYuv ink) {
  for (int i = 0; s[i] != '\0'; ++i) {
    const int g = s[i] == '-' ? 10 : s[i] - '0';
    if (g < 0 || g > 10) continue;
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        // Bit 4 is the leftmost glyph column, so column gx tests bit 4-gx.
        if ((kGlyphs[g][gy] >> (4 - gx) & 1) == 0) continue;
        for (int sy = 0; sy < kGlyphScale; ++sy) {
          for (int sx = 0; sx < kGlyphScale; ++sx) {
            p.Put(c0 + (i * 6 + gx) * kGlyphScale + sx, r0 + gy * kGlyphScale + sy, ink);
          }
        }
      }
    }
  }
}

// Every 10-degree crossing carries its pan above its tilt, just right of and below the crossing.
void Labels(Pano &p) {
  // Draws 36 pans by 17 tilts. Pan 180 is the same meridian as -180, so it is not repeated; tilts
  // ±90 are left unlabelled.
  for (int pan = -180; pan < 180; pan += 10) {
    for (int tilt = -80; tilt <= 80; tilt += 10) {
      // Dark ink is used above the horizon on the light sky, and light ink below it on the ground.
      const SceneYuv ink = tilt > 0 ? SceneRgbToYuv(20, 20, 40) : SceneRgbToYuv(245, 245, 245);
      char a[8], b[8];
      snprintf(a, sizeof a, "%d", pan);
      snprintf(b, sizeof b, "%d", tilt);
      Text(p, ColOf(pan) + 4, RowOf(tilt) + 4, a, ink);
      // The tilt line starts 9 glyph rows (18 texels) below the pan line, leaving two empty glyph
      // rows under the 7-row digits.
      Text(p, ColOf(pan) + 4, RowOf(tilt) + 4 + 9 * kGlyphScale, b, ink);
    }
  }
}

void Bars(Pano &p) {
  // Seven equal-width bars span kSceneBarsPanFrom..To, between tilt 15 and tilt -5.
  const double w = (kSceneBarsPanTo - kSceneBarsPanFrom) / 7;
  for (int r = RowOf(15); r < RowOf(-5); ++r) {
    for (int c = ColOf(kSceneBarsPanFrom); c < ColOf(kSceneBarsPanTo); ++c) {
      const double pan = -180.0 + (c + 0.5) / kScenePxPerDeg;
      int b = static_cast<int>((pan - kSceneBarsPanFrom) / w);
      // Keeps the last column on bar 6 if float rounding yields 7.
      if (b > 6) b = 6;
      p.Put(c, r, SceneRgbToYuv(kBars[b][0], kBars[b][1], kBars[b][2]));
    }
  }
}

void Landmarks(Pano &p) {
  for (int i = 0; i < kSceneLandmarkCount; ++i) {
    const SceneLandmark &l = kSceneLandmarks[i];
    // The radius is rounded up to texels, and the loops scan one texel further, so no texel whose
    // centre lies inside the shape is missed.
    const int rr = static_cast<int>(ceil(l.radius_deg * kScenePxPerDeg));
    const int c0 = ColOf(l.pan_deg), r0 = RowOf(l.tilt_deg);
    for (int dr = -rr - 1; dr <= rr + 1; ++dr) {
      for (int dc = -rr - 1; dc <= rr + 1; ++dc) {
        // Distances from the landmark's centre in degrees, at texel centres.
        const double dx = (c0 + dc + 0.5) / kScenePxPerDeg - (l.pan_deg + 180.0);
        const double dy = (r0 + dr + 0.5) / kScenePxPerDeg - (90.0 - l.tilt_deg);
        bool in = false;
        switch (l.shape) {
          case SceneShape::kDisc:
            in = dx * dx + dy * dy <= l.radius_deg * l.radius_deg;
            break;
          case SceneShape::kSquare:
            in = fabs(dx) <= l.radius_deg && fabs(dy) <= l.radius_deg;
            break;
          case SceneShape::kDiamond:
            in = fabs(dx) + fabs(dy) <= l.radius_deg;
            break;
        }
        if (in) p.Put(c0 + dc, r0 + dr, SceneYuv{l.y, l.u, l.v});
      }
    }
  }
}

}  // namespace

// Among these landmarks only the first has both U and V above 170, the test that SceneFindMagenta
// applies.
const SceneLandmark kSceneLandmarks[] = {
    {30, 0, 2.0, 113, 194, 212, SceneShape::kDisc},      // magenta disc
    {-60, 10, 3.0, 210, 16, 146, SceneShape::kSquare},   // yellow square
    {90, -10, 2.5, 170, 166, 16, SceneShape::kDiamond},  // cyan diamond
    {150, 20, 3.0, 76, 85, 255, SceneShape::kSquare},    // red square
    {-150, -5, 3.0, 29, 255, 107, SceneShape::kDisc},    // blue disc
    {0, 30, 2.0, 151, 44, 185, SceneShape::kDiamond},    // orange diamond
};
const int kSceneLandmarkCount = sizeof kSceneLandmarks / sizeof kSceneLandmarks[0];

SceneYuv SceneRgbToYuv(int r, int g, int b) {
  // Full-range BT.601 conversion with the JPEG coefficients, rounded and clamped; white
  // 255,255,255 gives 255,128,128.
  return SceneYuv{Clamp8(0.299 * r + 0.587 * g + 0.114 * b),
                  Clamp8(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                  Clamp8(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

const ScenePano &ScenePanoGet() {
  static Pano *pano = nullptr;
  static std::once_flag once;
  // call_once makes concurrent first callers wait for one build. The Pano is never freed, so the
  // returned pointers stay valid for the life of the process.
  std::call_once(once, [] {
    pano = new Pano;
    const size_t n = static_cast<size_t>(kScenePanoW) * kScenePanoH;
    pano->y.resize(n);
    pano->u.resize(n);
    pano->v.resize(n);
    // Each later layer overwrites the earlier ones: labels cover the grid, bars cover labels, and
    // landmarks cover everything.
    Background(*pano);
    Labels(*pano);
    Bars(*pano);
    Landmarks(*pano);
    // The view is filled in only after the planes are complete.
    pano->view = ScenePano{pano->y.data(), pano->u.data(), pano->v.data()};
  });
  return pano->view;
}

void SceneSubjectAt(uint32_t time_ms, double *pan_deg, double *tilt_deg) {
  // A walk back and forth in front of the camera: 20 s a lap, bobbing with 10 s.
  const double t = static_cast<double>(time_ms % 20000u) / 20000.0;
  const double t2 = static_cast<double>(time_ms % 10000u) / 10000.0;
  *pan_deg = -20.0 + 15.0 * sin(2 * M_PI * t);
  *tilt_deg = -6.0 + 2.0 * sin(2 * M_PI * t2);
}
