// The argument picks the channel and the names; the channel picks the queue and the types.
#include "snap_mode.h"

#include <gtest/gtest.h>
#include <string.h>

#include "jpegsnap/video_queue.h"

namespace {

struct ArgCase {
  const char *arg;
  uint8_t channel;
  uint8_t tag;
  const char *file_a;
  const char *link;
};

// Only the exact lowercase "wide" selects channel 3 and its names; any other text, including
// "WIDE", "wide " with a trailing space and the empty string, falls back to the dms mode on
// channel 2.
TEST(SnapMode, ArgumentSelectsChannelAndNames) {
  const ArgCase cases[] = {
      {"wide", 3, 0x10, "/tmp/Panoramic_A.jpg", "/var/www/Panoramic.jpg"},
      {"WIDE", 2, 0x0F, "/tmp/dms_A.jpg", "/var/www/dms.jpg"},
      {"dms", 2, 0x0F, "/tmp/dms_A.jpg", "/var/www/dms.jpg"},
      {"wide ", 2, 0x0F, "/tmp/dms_A.jpg", "/var/www/dms.jpg"},
      {"", 2, 0x0F, "/tmp/dms_A.jpg", "/var/www/dms.jpg"},
  };
  for (const ArgCase &c : cases) {
    const SnapMode &m = SnapModeFromArg(c.arg);
    EXPECT_EQ(m.channel, c.channel) << c.arg;
    EXPECT_EQ(m.channel_tag, c.tag) << c.arg;
    EXPECT_STREQ(m.file[0], c.file_a) << c.arg;
    EXPECT_STREQ(m.link, c.link) << c.arg;
  }
}

// Checks that both modes derive all six picture, flag and file-link paths from their own name, so
// a renamed mode cannot leave one path behind.
TEST(SnapMode, EachModeNamesItsPairConsistently) {
  for (const SnapMode *m : {&kSnapModeWide, &kSnapModeDms}) {
    const char *ab = "AB";
    for (int i = 0; i < 2; ++i) {
      char want[64];
      snprintf(want, sizeof want, "/tmp/%s_%c.jpg", m->name, ab[i]);
      EXPECT_STREQ(m->file[i], want);
      snprintf(want, sizeof want, "/var/www/en_%s_%c", m->name, ab[i]);
      EXPECT_STREQ(m->flag[i], want);
      snprintf(want, sizeof want, "/var/www/%s_%c.jpg", m->name, ab[i]);
      EXPECT_STREQ(m->file_link[i], want);
    }
  }
}

// Channels 0 to 4 each get their own queue key and any other channel, negative included, gives 0;
// the type expectations pack tag, channel and kind one byte each, tag highest, so tag 0x0F,
// channel 2, frame gives 0x0F0202.
TEST(VideoQueue, ChannelKeysAndMessageTypes) {
  EXPECT_EQ(VideoQueueKey(0), 0x9527u);
  EXPECT_EQ(VideoQueueKey(1), 0x5487u);
  EXPECT_EQ(VideoQueueKey(2), 0x6833u);
  EXPECT_EQ(VideoQueueKey(3), 0x7944u);
  EXPECT_EQ(VideoQueueKey(4), 0x8055u);
  EXPECT_EQ(VideoQueueKey(5), 0u);
  EXPECT_EQ(VideoQueueKey(-1), 0u);
  EXPECT_EQ(VideoMsgType(0x0F, 2, VIDEO_KIND_FRAME), 0x0F0202);
  EXPECT_EQ(VideoMsgType(0x0F, 2, VIDEO_KIND_ACK), 0x0F0203);
  EXPECT_EQ(VideoMsgType(0x10, 3, VIDEO_KIND_FRAME), 0x100302);
  EXPECT_EQ(VideoMsgType(0x10, 3, VIDEO_KIND_ACK), 0x100303);
}

}  // namespace
