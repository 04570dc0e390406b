/*
 * Maps a video format code to the resolution, frame rate and GOP of the main and second streams in
 * the last memory, and answers whether a code is accepted, low-frame-rate or in SDI mode. Lookup
 * goes through a small table whose rows each list up to three codes sharing one main and one
 * second setting. Codes found in no row fall back to kOtherFormats.
 */
#include "net/video_format.h"

namespace {

constexpr uint8_t kAccepted[] = {7, 9, 10, 12, 13, 15, 19, 23};
constexpr uint8_t kNoLimit = 255;

struct StreamParams {
  uint8_t resolution, frame_rate, gop;
};
struct FormatRow {
  uint8_t formats[3];  // 0 ends the list
  StreamParams main, second;
};
constexpr FormatRow kFormatTable[] = {
    {{9, 0, 0}, {4, 3, 25}, {5, 6, 25}},   {{10, 11, 0}, {4, 17, 15}, {5, 17, 15}},
    {{12, 0, 0}, {4, 6, 25}, {5, 6, 25}},  {{13, 14, 19}, {5, 16, 30}, {5, 17, 15}},
    {{15, 23, 0}, {5, 3, 25}, {5, 6, 25}}, {{16, 17, 0}, {5, 17, 15}, {5, 17, 15}},
    {{18, 0, 0}, {5, 6, 25}, {5, 6, 25}},
};
constexpr FormatRow kOtherFormats = {{0, 0, 0}, {4, 16, 30}, {5, 17, 15}};

const FormatRow &row_of(uint8_t format) {
  for (const FormatRow &r : kFormatTable) {
    for (uint8_t f : r.formats) {
      // The f != 0 test skips the list terminators, so format 0 never matches a row and gets the
      // fallback.
      if (f != 0 && f == format) return r;
    }
  }
  return kOtherFormats;
}

}  // namespace

int s32InputResolutionExeCheck(uint8_t code, uint8_t resolution_limit) {
  // Returns 1 for accepted and 8 for refused. A limit of 255 turns the floor off. Otherwise codes
  // below it are refused before the list is checked; for example, limit 10 refuses 9 even though 9
  // is listed.
  if (resolution_limit != kNoLimit && code < resolution_limit) return 8;
  for (uint8_t a : kAccepted) {
    if (a == code) return 1;
  }
  return 8;
}

void UpdateStreamParam_ByResolution(LastMemRecord *lm, uint8_t video_format) {
  const FormatRow &r = row_of(video_format);
  lm->main_resolution = lm->main_copy_resolution = r.main.resolution;
  lm->main_frame_rate = lm->main_copy_frame_rate = r.main.frame_rate;
  lm->main_gop = lm->main_copy_gop = r.main.gop;
  // The second-stream values are written to sub1, to its copy and to the panorama fields, so all
  // of them always agree.
  lm->sub1_resolution = lm->sub1_copy_resolution = lm->pano_resolution = r.second.resolution;
  lm->sub1_frame_rate = lm->sub1_copy_frame_rate = lm->pano_frame_rate = r.second.frame_rate;
  lm->sub1_gop = lm->sub1_copy_gop = lm->pano_gop = r.second.gop;
}

bool VideoFormat_IsLowFrameRate(uint8_t video_format) {
  switch (video_format) {
    case 10:
    case 11:
    case 12:
    case 16:
    case 17:
    case 18:
      return true;
    default:
      return false;
  }
}

uint8_t VideoFormat_SdiMode(uint8_t video_format) {
  return (video_format >= 10 && video_format <= 15) || video_format == 23 ? 1 : 0;
}
