// Saving one frame: the right bytes at the right name, the link and the flags moved only for
// a frame that was intact from start to end, and no symbolic link followed on the way.
#include "snap_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "snap_dir_fixture.h"

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string &path) {
  char buf[256];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

// A mode whose names live in a private directory, and a frame buffer laid out like the
// encoder's.
class SnapFrameTest : public SnapDirFixture {
 protected:
  void SetUp() override {
    SnapDirFixture::SetUp();
    buf_.assign(VIDEO_BUF_SIZE, 0);
  }
  // Puts a frame into a slot as the producer does, and returns its notification.
  VideoQueueRecord Produce(uint32_t slot, uint32_t lap, const std::string &bytes) {
    SetProducer(slot, lap);
    memcpy(buf_.data() + slot * VIDEO_SLOT_SIZE, bytes.data(), bytes.size());
    VideoQueueRecord n;
    memset(&n, 0, sizeof n);
    n.slot = slot;
    n.lap = lap;
    n.jpeg_len = static_cast<uint32_t>(bytes.size());
    return n;
  }
  void SetProducer(uint32_t slot, uint32_t lap) {
    VideoStatusBlock *st = reinterpret_cast<VideoStatusBlock *>(buf_.data() + VIDEO_STATUS_OFFSET);
    st->cur_slot = slot;
    st->cur_lap = lap;
  }
  SnapSaveResult Save(int which, const VideoQueueRecord &n,
                      const SnapWriteOps &ops = kSnapPlainWrite) {
    return SnapSaveFrame(mode_, which, buf_.data(), n, ops);
  }
  // Only picture `which` is flagged, the link points at it and it holds `bytes`.
  void ExpectPublished(int which, const std::string &bytes) {
    EXPECT_EQ(ReadFile(file_[which]), bytes);
    EXPECT_EQ(LinkTarget(link_), file_[which]);
    EXPECT_TRUE(Exists(flag_[which]));
    EXPECT_FALSE(Exists(flag_[1 - which]));
    EXPECT_FALSE(Exists(file_[which] + ".tmp"));
  }

  std::vector<uint8_t> buf_;
};

TEST_F(SnapFrameTest, FramesAlternateWithExactBytesLinkAndOneFlag) {
  const std::string f1 = "\xFF\xD8 first frame \xFF\xD9";
  const std::string f2 = "\xFF\xD8 the second, longer frame \xFF\xD9";
  SnapEnsureFileLinks(mode_);
  EXPECT_EQ(LinkTarget(file_link_[0]), file_[0]);
  EXPECT_EQ(LinkTarget(file_link_[1]), file_[1]);

  ASSERT_EQ(Save(0, Produce(0, 0, f1)).verdict, FrameVerdict::kOk);
  ExpectPublished(0, f1);
  ASSERT_EQ(Save(1, Produce(1, 0, f2)).verdict, FrameVerdict::kOk);
  ExpectPublished(1, f2);
  EXPECT_EQ(ReadFile(file_[0]), f1);
  // Only the announced length is written, not the rest of the slot.
  ASSERT_EQ(Save(0, Produce(2, 0, "\xFF\xD8\xFF\xD9")).verdict, FrameVerdict::kOk);
  ExpectPublished(0, "\xFF\xD8\xFF\xD9");
}

TEST_F(SnapFrameTest, FullSlotAtTheLastSlotIsSaved) {
  std::string big(VIDEO_SLOT_SIZE, 'x');
  ASSERT_EQ(Save(0, Produce(VIDEO_SLOT_COUNT - 1, 0, big)).verdict, FrameVerdict::kOk);
  ExpectPublished(0, big);
}

struct BadCase {
  const char *what;
  uint32_t slot;
  uint32_t len;
  FrameVerdict verdict;
};

TEST_F(SnapFrameTest, BadNotificationsPublishNothing) {
  const std::string good = "\xFF\xD8 good \xFF\xD9";
  ASSERT_EQ(Save(0, Produce(0, 0, good)).verdict, FrameVerdict::kOk);
  const BadCase cases[] = {
      {"slot past the buffer", VIDEO_SLOT_COUNT, 100, FrameVerdict::kBadSlot},
      {"huge slot", 0xFFFFFFFFu, 100, FrameVerdict::kBadSlot},
      {"zero length", 1, 0, FrameVerdict::kBadLength},
      {"one byte over a slot", 1, VIDEO_SLOT_SIZE + 1, FrameVerdict::kBadLength},
      {"length into the status block", 7, 0xFFFFFFFFu, FrameVerdict::kBadLength},
  };
  for (const BadCase &c : cases) {
    VideoQueueRecord n = Produce(1, 0, "other");
    n.slot = c.slot;
    n.jpeg_len = c.len;
    EXPECT_EQ(Save(1, n).verdict, c.verdict) << c.what;
    EXPECT_FALSE(Exists(file_[1])) << c.what;
    ExpectPublished(0, good);
  }
}

struct ReuseCase {
  uint32_t prod_lap, prod_slot, lap, slot;
  bool reused;
};

TEST(SnapSlotReused, ProducerPositionAgainstTheNotifiedFrame) {
  const ReuseCase cases[] = {
      {5, 3, 5, 3, false},            // being written is the notified frame itself
      {5, 7, 5, 3, false},            // producer ahead in the same lap
      {6, 2, 5, 3, false},            // next lap, not yet at our slot
      {6, 3, 5, 3, true},             // next lap, writing our slot again
      {6, 7, 5, 3, true},             // next lap, past our slot
      {7, 0, 5, 3, true},             // two laps on, before our slot index
      {5, 3, 6, 3, false},            // notification ahead of the status (not reused)
      {0, 2, 0xFFFFFFFFu, 3, false},  // lap counter wrapped, one lap on, before our slot
      {0, 3, 0xFFFFFFFFu, 3, true},   // lap counter wrapped, at our slot
  };
  for (const ReuseCase &c : cases) {
    EXPECT_EQ(SnapSlotReused(ProducerPos{c.prod_slot, c.prod_lap}, c.slot, c.lap), c.reused)
        << "producer (" << c.prod_lap << "," << c.prod_slot << ") frame (" << c.lap << "," << c.slot
        << ")";
  }
}

TEST_F(SnapFrameTest, OverrunFrameIsNotSaved) {
  const std::string good = "\xFF\xD8 good \xFF\xD9";
  ASSERT_EQ(Save(0, Produce(0, 0, good)).verdict, FrameVerdict::kOk);
  VideoQueueRecord stale = Produce(1, 0, "stale");
  SetProducer(1, 1);  // a lap later the producer is on that slot again
  SnapSaveResult r = Save(1, stale);
  EXPECT_EQ(r.verdict, FrameVerdict::kOverrun);
  EXPECT_EQ(r.producer.lap, 1u);
  EXPECT_EQ(r.producer.slot, 1u);
  EXPECT_FALSE(Exists(file_[1]));
  ExpectPublished(0, good);
}

TEST_F(SnapFrameTest, FrameOverwrittenWhileSavedIsNotPublished) {
  const std::string good = "\xFF\xD8 good \xFF\xD9";
  ASSERT_EQ(Save(0, Produce(0, 0, good)).verdict, FrameVerdict::kOk);
  ASSERT_EQ(Save(1, Produce(1, 0, good + "B")).verdict, FrameVerdict::kOk);

  // Acts as the producer in the middle of the copy: after the first half it starts a new lap
  // on the slot being saved.
  static VideoStatusBlock *status;
  status = reinterpret_cast<VideoStatusBlock *>(buf_.data() + VIDEO_STATUS_OFFSET);
  SnapWriteOps racing = {[](int fd, const void *data, size_t len, void *) -> ssize_t {
                           size_t half = len > 1 ? len / 2 : len;
                           ssize_t n = write(fd, data, half);
                           status->cur_lap += 1;  // the producer comes round to this slot again
                           return n;
                         },
                         nullptr};
  VideoQueueRecord n = Produce(2, 0, std::string(5000, 'n'));
  EXPECT_EQ(Save(0, n, racing).verdict, FrameVerdict::kOverwritten);
  // The earlier A picture is untouched and B stays the current one.
  ExpectPublished(1, good + "B");
  EXPECT_EQ(ReadFile(file_[0]), good);
  EXPECT_FALSE(Exists(file_[0] + ".tmp"));
}

TEST_F(SnapFrameTest, SymbolicLinksPlantedAtOurNamesAreNotFollowed) {
  const std::string victim = dir_ + "/victim";
  {
    int fd = open(victim.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
  }
  // Links at the picture, its temporary name and the flag file all point at the victim.
  ASSERT_EQ(symlink(victim.c_str(), file_[0].c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (file_[0] + ".tmp").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), flag_[0].c_str()), 0);
  const std::string f = "\xFF\xD8 frame \xFF\xD9";
  SnapSaveResult r = Save(0, Produce(0, 0, f));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(r.verdict, FrameVerdict::kOk);
  struct stat st;
  ASSERT_EQ(lstat(file_[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(file_[0]), f);
  EXPECT_EQ(LinkTarget(link_), file_[0]);
}

}  // namespace
