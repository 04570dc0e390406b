// Video-format acceptance and the stream parameters a format implies.
#include "net/video_format.h"

#include <gtest/gtest.h>

#include "settings/last_mem_store.h"

namespace {

// With limit 255, codes 7, 9 and 23 give state 1 and codes 8, 11 and 24 give 8. With limit 10,
// code 9 and code 7 turn to 8, while 12 and 10 still give 1, so the limit can refuse a code that
// the list accepts.
TEST(VideoFormat, AcceptanceByListAndResolutionLimit) {
  struct Case {
    uint8_t code, limit;
    int state;
  } cases[] = {{7, 255, 1},  {9, 255, 1}, {23, 255, 1}, {8, 255, 8}, {11, 255, 8},
               {24, 255, 8}, {9, 10, 8},  {12, 10, 1},  {10, 10, 1}, {7, 10, 8}};
  for (const auto &c : cases) {
    EXPECT_EQ(s32InputResolutionExeCheck(c.code, c.limit), c.state)
        << int(c.code) << " limit " << int(c.limit);
  }
}

TEST(VideoFormat, StreamParametersOfEachFormat) {
  struct Case {
    uint8_t format;
    uint8_t main[3], second[3];
  } cases[] = {
      {9, {4, 3, 25}, {5, 6, 25}},    {10, {4, 17, 15}, {5, 17, 15}}, {12, {4, 6, 25}, {5, 6, 25}},
      {13, {5, 16, 30}, {5, 17, 15}}, {19, {5, 16, 30}, {5, 17, 15}}, {15, {5, 3, 25}, {5, 6, 25}},
      {23, {5, 3, 25}, {5, 6, 25}},   {17, {5, 17, 15}, {5, 17, 15}}, {18, {5, 6, 25}, {5, 6, 25}},
      {7, {4, 16, 30}, {5, 17, 15}},
  };
  // Each format starts from the factory record, with main_bitrate set to the marker 1234. Both
  // main-type streams (main and its copy) must carry the main triple, and the sub1, its copy and
  // pano streams must carry the second triple. A triple is resolution, frame rate, gop.
  for (const auto &c : cases) {
    LastMemRecord lm = kLastMemFactoryDefault;
    lm.main_bitrate = 1234;
    UpdateStreamParam_ByResolution(&lm, c.format);
    const uint8_t main[][3] = {
        {lm.main_resolution, lm.main_frame_rate, lm.main_gop},
        {lm.main_copy_resolution, lm.main_copy_frame_rate, lm.main_copy_gop}};
    const uint8_t second[][3] = {
        {lm.sub1_resolution, lm.sub1_frame_rate, lm.sub1_gop},
        {lm.sub1_copy_resolution, lm.sub1_copy_frame_rate, lm.sub1_copy_gop},
        {lm.pano_resolution, lm.pano_frame_rate, lm.pano_gop}};
    for (const auto &m : main) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], c.main[i]) << int(c.format) << " main " << i;
    }
    for (const auto &s : second) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i], c.second[i]) << int(c.format) << " second " << i;
    }
    EXPECT_EQ(lm.main_bitrate, 1234u);  // bit rates stay
  }
  // Of the codes checked here, only 12 counts as low frame rate. SDI mode is 1 for 10 and 23, and
  // 0 for 9 and 19.
  EXPECT_TRUE(VideoFormat_IsLowFrameRate(12));
  EXPECT_FALSE(VideoFormat_IsLowFrameRate(13));
  EXPECT_EQ(VideoFormat_SdiMode(10), 1);
  EXPECT_EQ(VideoFormat_SdiMode(23), 1);
  EXPECT_EQ(VideoFormat_SdiMode(9), 0);
  EXPECT_EQ(VideoFormat_SdiMode(19), 0);
}

}  // namespace
