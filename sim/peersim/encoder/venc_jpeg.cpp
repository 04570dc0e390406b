#include "venc_jpeg.h"

#include <stdio.h>

namespace {

// Luminance DC Huffman table: code counts per length 1..16, symbols 0..11.
constexpr uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr int kDcSymbols = 12;
// The AC table holds one code: end of block. Blocks are flat, so no other AC symbol occurs.
constexpr uint8_t kAcBits[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct BitWriter {
  std::vector<uint8_t> *out;
  uint32_t acc = 0;
  int n = 0;

  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1u);
      if (++n == 8) Flush();
    }
  }
  void Flush() {
    uint8_t b = static_cast<uint8_t>(acc);
    out->push_back(b);
    if (b == 0xFF) out->push_back(0x00);
    acc = 0;
    n = 0;
  }
  void Finish() {
    while (n != 0) Put(1, 1);
  }
};

void Marker(std::vector<uint8_t> &v, uint8_t m) {
  v.push_back(0xFF);
  v.push_back(m);
}
void Word(std::vector<uint8_t> &v, uint32_t w) {
  v.push_back(static_cast<uint8_t>(w >> 8));
  v.push_back(static_cast<uint8_t>(w));
}

int Category(int v) {
  int a = v < 0 ? -v : v;
  int c = 0;
  while (a > 0) {
    ++c;
    a >>= 1;
  }
  return c;
}

}  // namespace

std::vector<uint8_t> VencFrameJpeg(uint32_t seq, uint8_t channel) {
  std::vector<uint8_t> v;
  v.reserve(512);
  Marker(v, 0xD8);  // SOI

  // APP0 JFIF 1.01, no density, no thumbnail.
  Marker(v, 0xE0);
  const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Word(v, 2 + sizeof jfif);
  v.insert(v.end(), jfif, jfif + sizeof jfif);

  // Comment naming the frame, padded so that lengths differ from frame to frame.
  char text[64];
  int tn = snprintf(text, sizeof text, "venc_sim channel %u frame %u ", channel, seq);
  const uint32_t pad = seq % 61;
  Marker(v, 0xFE);
  Word(v, 2 + static_cast<uint32_t>(tn) + pad);
  v.insert(v.end(), text, text + tn);
  v.insert(v.end(), pad, static_cast<uint8_t>('.'));

  // Quantisation table 0: all ones.
  Marker(v, 0xDB);
  Word(v, 2 + 1 + 64);
  v.push_back(0x00);
  v.insert(v.end(), 64, 1);

  // Baseline frame, one 8-bit component, 1x1 sampling, table 0.
  Marker(v, 0xC0);
  Word(v, 11);
  v.push_back(8);
  Word(v, VENC_JPEG_HEIGHT);
  Word(v, VENC_JPEG_WIDTH);
  v.push_back(1);
  v.push_back(1);
  v.push_back(0x11);
  v.push_back(0);

  // Huffman tables: DC 0 and AC 0.
  Marker(v, 0xC4);
  Word(v, 2 + 1 + 16 + kDcSymbols);
  v.push_back(0x00);
  v.insert(v.end(), kDcBits, kDcBits + 16);
  for (int s = 0; s < kDcSymbols; ++s) v.push_back(static_cast<uint8_t>(s));
  Marker(v, 0xC4);
  Word(v, 2 + 1 + 16 + 1);
  v.push_back(0x10);
  v.insert(v.end(), kAcBits, kAcBits + 16);
  v.push_back(0x00);

  // Start of scan.
  Marker(v, 0xDA);
  Word(v, 8);
  const uint8_t sos[] = {1, 1, 0x00, 0, 63, 0};
  v.insert(v.end(), sos, sos + sizeof sos);

  // Canonical DC codes.
  uint16_t dc_code[kDcSymbols];
  uint8_t dc_len[kDcSymbols];
  {
    uint16_t code = 0;
    int sym = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < kDcBits[len - 1]; ++i) {
        dc_code[sym] = code++;
        dc_len[sym] = static_cast<uint8_t>(len);
        ++sym;
      }
      code = static_cast<uint16_t>(code << 1);
    }
  }

  BitWriter bw{&v};
  int prev = 0;
  for (int by = 0; by < VENC_JPEG_HEIGHT / 8; ++by) {
    for (int bx = 0; bx < VENC_JPEG_WIDTH / 8; ++bx) {
      const int level = static_cast<int>((seq * 37u + bx * 16u + by * 24u + channel * 50u) & 0xFFu);
      const int dc = 8 * (level - 128);  // DC of a flat block
      const int diff = dc - prev;
      prev = dc;
      const int cat = Category(diff);
      bw.Put(dc_code[cat], dc_len[cat]);
      if (cat > 0) {
        const int extra = diff > 0 ? diff : diff + (1 << cat) - 1;
        bw.Put(static_cast<uint32_t>(extra), cat);
      }
      bw.Put(0, 1);  // end of block
    }
  }
  bw.Finish();
  Marker(v, 0xD9);  // EOI
  return v;
}
