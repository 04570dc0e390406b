/*
 * Decodes an in-memory JPEG with libjpeg into a SceneImage as full-size luma and 2x2-subsampled
 * chroma. Fatal libjpeg errors longjmp back so the decoder is destroyed and false returned.
 */
#include "scene_jpeg.h"

#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>

#include <vector>

namespace {

struct Error {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's error_exit must not return; the jump lands at DecodeJpeg's setjmp. The cast holds
// because mgr is Error's first member.
void OnError(j_common_ptr c) {
  longjmp(reinterpret_cast<Error *>(c->err)->jump, 1);
}

}  // namespace

bool DecodeJpeg(const std::string &bytes, SceneImage *img) {
  jpeg_decompress_struct d;
  Error err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  // YCbCr output gives Y, Cb, Cr triplets copied without conversion.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  img->Resize(static_cast<int>(d.output_width), static_cast<int>(d.output_height));
  std::vector<uint8_t> line(static_cast<size_t>(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    const int y = static_cast<int>(d.output_scanline);
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&d, &row, 1);
    // Rows beyond img->h are still read so output_scanline reaches output_height.
    if (y >= img->h) continue;
    for (int x = 0; x < img->w; ++x) {
      img->y[static_cast<size_t>(y) * img->w + x] = line[3 * x];
      // Chroma comes from each 2x2 block's top-left pixel: with w 8, pixel (4,2) writes index
      // 1*4+2 = 6.
      if ((x & 1) == 0 && (y & 1) == 0) {
        const size_t c = static_cast<size_t>(y / 2) * (img->w / 2) + x / 2;
        img->u[c] = line[3 * x + 1];
        img->v[c] = line[3 * x + 2];
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}
