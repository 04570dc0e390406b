// Start, frame loop and stop against a real channel queue and simulated frame memory; the
// test plays the encoder. Runs in its own IPC namespace with a private /dev/shm.
#include "snap_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mi/mi_sim_phys.h"
#include "mi/mi_sys.h"
#include "snap_dir_fixture.h"
#include "snap_queue.h"

namespace {

// Gives the session a real message queue for channel 2 and the simulated frame memory in shared
// memory; the test writes frames through enc_ and posts notifications and acknowledgements itself.
class SnapSessionTest : public SnapDirFixture {
 protected:
  void SetUp() override {
    SnapDirFixture::SetUp();

    // The encoder's frame memory.
    int fd = shm_open(MI_SIM_PHYS_NAME, O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, MI_SIM_PHYS_SIZE), 0);
    void *p = mmap(nullptr, MI_SIM_PHYS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    mem_ = static_cast<uint8_t *>(p);
    // Channel 2's frame buffer starts at its physical address measured from the region base, the
    // same address the tests acknowledge, so bytes written here are what the session reads after
    // mapping it.
    enc_ = mem_ + (MiSimChannelPhys(2) - MI_SIM_PHYS_BASE);

    s_.mode = &mode_;
    s_.qid = msgQueCreate(mode_);
    ASSERT_GE(s_.qid, 0);
    s_.exit_flag = &exit_;
    // Every pause drops to 10 µs and the poll counts shrink so failures end fast; with 30 start
    // polls and the late limit at 10, an acknowledgement at polls 11 to 30 is still received yet
    // fails the start.
    s_.timing.drain_pause_us = 10;
    s_.timing.ack_first_wait_us = 10;
    s_.timing.ack_poll_us = 10;
    s_.timing.start_ack_polls = 30;
    s_.timing.start_ack_late_poll = 10;
    s_.timing.stop_ack_polls = 5;
    s_.timing.idle_pause_us = 10;
    s_.timing.frame_pause_us = 10;
    s_.timing.retry_pause_us = 10;
  }
  // Unmaps only a buffer that a successful start left mapped, then removes the memory name and the
  // queue so the next test starts without either.
  void TearDown() override {
    if (s_.pVideoSrcAddress != nullptr) MI_SYS_Munmap(s_.pVideoSrcAddress, VIDEO_BUF_SIZE);
    munmap(mem_, MI_SIM_PHYS_SIZE);
    shm_unlink(MI_SIM_PHYS_NAME);
    msgctl(s_.qid, IPC_RMID, nullptr);
    SnapDirFixture::TearDown();
  }

  // msgsnd is given the body size without the type field; IPC_NOWAIT turns a full queue into a
  // failed assertion instead of a blocked test.
  void Send(long kind, const VideoQueueRecord &body) {
    VideoQueueMsg m;
    m.type = VideoMsgType(0x0F, 2, kind);
    m.body = body;
    ASSERT_EQ(msgsnd(s_.qid, &m, sizeof m.body, IPC_NOWAIT), 0);
  }
  void SendAck(uint64_t phys) {
    VideoQueueRecord r;
    memset(&r, 0, sizeof r);
    r.phys_addr = phys;
    Send(VIDEO_KIND_ACK, r);
  }
  // Receives the next request jpegsnap sent; returns its command or 0.
  uint32_t TakeRequest() {
    VideoQueueMsg m;
    // Filtering on the request type leaves queued frames and acknowledgements in place; an empty
    // queue returns 0 at once instead of blocking.
    if (msgrcv(s_.qid, &m, sizeof m.body, VIDEO_MSGTYPE_REQUEST, IPC_NOWAIT) < 0) return 0;
    return m.body.command;
  }
  // Writes frame bytes into a slot as the encoder does and announces them.
  void Frame(uint32_t slot, uint32_t lap, const std::string &bytes) {
    // The status block is set to this very slot and lap before the bytes and the notification go
    // out, so the session sees the producer on the notified frame, which does not count as reuse.
    VideoStatusBlock *st = reinterpret_cast<VideoStatusBlock *>(enc_ + VIDEO_STATUS_OFFSET);
    st->cur_lap = lap;
    st->cur_slot = slot;
    memcpy(enc_ + slot * VIDEO_SLOT_SIZE, bytes.data(), bytes.size());
    VideoQueueRecord n;
    memset(&n, 0, sizeof n);
    n.slot = slot;
    n.lap = lap;
    n.jpeg_len = static_cast<uint32_t>(bytes.size());
    Send(VIDEO_KIND_FRAME, n);
  }
  // Makes the encoder answer the next request at its first acknowledgement poll.
  void AnswerAt(uint32_t poll, uint64_t phys) {
    // The hook is a captureless lambda, so everything it needs lives in the static members; it
    // posts the acknowledgement just before the poll numbered poll, and 0 never matches because
    // polls count from 1.
    hook_qid_ = s_.qid;
    hook_poll_ = poll;
    hook_phys_ = phys;
    s_.ack_poll_hook = [](uint32_t p, void *) {
      if (p != hook_poll_) return;
      VideoQueueMsg m;
      memset(&m, 0, sizeof m);
      m.type = VideoMsgType(0x0F, 2, VIDEO_KIND_ACK);
      m.body.phys_addr = hook_phys_;
      msgsnd(hook_qid_, &m, sizeof m.body, IPC_NOWAIT);
    };
  }
  void Start() {
    AnswerAt(1, MiSimChannelPhys(2));
    ASSERT_EQ(reqVideoMsgQue(&s_), SNAP_OK);
    ASSERT_EQ(TakeRequest(), VIDEO_CMD_START);
    s_.ack_poll_hook = nullptr;
  }
  // Each Step expects a notification to have been waiting; a call that found none fails the test
  // even when the verdict is kOk.
  FrameVerdict Step() {
    bool handled = false;
    FrameVerdict v = SnapStep(&s_, &handled);
    EXPECT_TRUE(handled);
    return v;
  }
  // True only when this picture's flag exists and the other picture's flag does not.
  bool FlagIs(int which) {
    struct stat st;
    return lstat(flag_[which].c_str(), &st) == 0 && lstat(flag_[1 - which].c_str(), &st) != 0;
  }

  static inline int hook_qid_;
  static inline uint32_t hook_poll_;
  static inline uint64_t hook_phys_;
  SnapSession s_;
  volatile sig_atomic_t exit_ = 0;
  uint8_t *mem_ = nullptr;
  uint8_t *enc_ = nullptr;
};

// The acknowledgement arrives at a given poll; the test hook posts it just before that poll.

struct StartCase {
  const char *what;
  uint32_t ack_poll;  // 0: never
  int result;
};

// Polls 1 and 10 are in time, 11 and 30 are late, and 0 never answers, giving the
// no-acknowledgement result after all 30 polls; the mapping and started flag are reset by hand
// after each case so the next start begins clean.
TEST_F(SnapSessionTest, StartDependsOnWhenTheAcknowledgementComes) {
  const StartCase cases[] = {
      {"first poll", 1, SNAP_OK},
      {"last poll in time", 10, SNAP_OK},
      {"one poll late", 11, SNAP_ERR_LATE_ACK},
      {"at the last poll", 30, SNAP_ERR_LATE_ACK},
      {"never", 0, SNAP_ERR_NO_ACK},
  };
  for (const StartCase &c : cases) {
    AnswerAt(c.ack_poll, MiSimChannelPhys(2));
    EXPECT_EQ(reqVideoMsgQue(&s_), c.result) << c.what;
    EXPECT_EQ(TakeRequest(), VIDEO_CMD_START) << c.what;
    EXPECT_EQ(s_.started, c.result == SNAP_OK) << c.what;
    EXPECT_EQ(s_.pVideoSrcAddress != nullptr, c.result == SNAP_OK) << c.what;
    if (s_.pVideoSrcAddress != nullptr) MI_SYS_Munmap(s_.pVideoSrcAddress, VIDEO_BUF_SIZE);
    s_.pVideoSrcAddress = nullptr;
    s_.started = false;
  }
}

// A stale frame and two earlier acknowledgements, one carrying the usable address, are queued
// first; since no hook answers, the start can only end without an acknowledgement if the drain
// removed both.
TEST_F(SnapSessionTest, StaleNotificationsAndAcknowledgementsAreDrainedBeforeStart) {
  Frame(0, 0, "old frame");
  SendAck(0x1000);  // an answer to an earlier request, with an unusable address
  SendAck(MiSimChannelPhys(2));
  // Both old acknowledgements go; no answer to this request comes.
  EXPECT_EQ(reqVideoMsgQue(&s_), SNAP_ERR_NO_ACK);
  // handled starts true so the check proves SnapStep cleared it, which also shows the stale frame
  // notification was drained.
  bool handled = true;
  SnapStep(&s_, &handled);
  EXPECT_FALSE(handled);
}

TEST_F(SnapSessionTest, UnmappableAddressFailsStartAndShutdownUnmapsNothing) {
  // The address one past the end of the simulated region cannot be mapped; the start was still
  // acknowledged, so started is true with no buffer.
  AnswerAt(1, MI_SIM_PHYS_BASE + MI_SIM_PHYS_SIZE);
  EXPECT_EQ(reqVideoMsgQue(&s_), SNAP_ERR_MMAP);
  EXPECT_TRUE(s_.started);
  EXPECT_EQ(s_.pVideoSrcAddress, nullptr);
  EXPECT_EQ(TakeRequest(), VIDEO_CMD_START);
  SnapShutdown(&s_);  // must not unmap a null address; must still stop delivery
  EXPECT_EQ(TakeRequest(), VIDEO_CMD_STOP);
  EXPECT_FALSE(s_.started);
}

TEST_F(SnapSessionTest, ExitFlagEndsTheAcknowledgementWait) {
  // At 1 ms per poll a million polls would take about 1000 seconds; the hook sets the exit flag at
  // poll 3, which must end the wait with the aborted result.
  s_.timing.start_ack_polls = 1000000;  // would be minutes without the flag
  s_.timing.ack_poll_us = 1000;
  static volatile sig_atomic_t *flag;
  flag = &exit_;
  s_.ack_poll_hook = [](uint32_t poll, void *) {
    if (poll == 3) *flag = 1;
  };
  EXPECT_EQ(reqVideoMsgQue(&s_), SNAP_ERR_ABORTED);
  EXPECT_FALSE(s_.started);
  SnapShutdown(&s_);
  EXPECT_EQ(TakeRequest(), VIDEO_CMD_START);
  EXPECT_EQ(TakeRequest(), 0u) << "no stop request for a delivery that never started";
}

TEST_F(SnapSessionTest, PicturesAlternateAndTheCounterWrapsToA) {
  Start();
  // Slots cycle 0 to 7 and the lap grows every 8 frames, and Frame puts the producer on each
  // notified slot, so none is reused.
  for (int i = 0; i < 257; ++i) {
    std::string bytes = "frame " + std::to_string(i);
    Frame(static_cast<uint32_t>(i % 8), static_cast<uint32_t>(i / 8), bytes);
    ASSERT_EQ(Step(), FrameVerdict::kOk) << i;
    const int which = i % 2;  // frame 256 (counter 0 again) goes to A after 255 went to B
    ASSERT_EQ(ReadFile(file_[which]), bytes) << i;
    ASSERT_TRUE(FlagIs(which)) << i;
  }
  // 257 increments of the 8-bit counter wrap to 1, and the last frame, number 256, went to A.
  EXPECT_EQ(s_.counter, 1);
  EXPECT_EQ(s_.last_written, 0);
}

TEST_F(SnapSessionTest, DroppedFramesDoNotAdvanceThePicture) {
  Start();
  Frame(0, 0, "first");
  ASSERT_EQ(Step(), FrameVerdict::kOk);
  VideoQueueRecord bad;
  memset(&bad, 0, sizeof bad);
  // Slot 9 is rejected as past the buffer and a length one byte over a slot as too long; neither
  // advances the counter.
  bad.slot = 9;
  bad.jpeg_len = 10;
  Send(VIDEO_KIND_FRAME, bad);
  EXPECT_EQ(Step(), FrameVerdict::kBadSlot);
  bad.slot = 1;
  bad.jpeg_len = VIDEO_SLOT_SIZE + 1;
  Send(VIDEO_KIND_FRAME, bad);
  EXPECT_EQ(Step(), FrameVerdict::kBadLength);
  Frame(1, 0, "overrun victim");
  // Moving the producer to lap 1, slot 2 after the frame announced at lap 0, slot 1 puts it a lap
  // on and past that slot, so the frame is an overrun and A keeps the flag.
  VideoStatusBlock *st = reinterpret_cast<VideoStatusBlock *>(enc_ + VIDEO_STATUS_OFFSET);
  st->cur_lap = 1;
  st->cur_slot = 2;
  EXPECT_EQ(Step(), FrameVerdict::kOverrun);
  EXPECT_TRUE(FlagIs(0));
  // The counter stayed at 1 through the three dropped frames, so this frame goes to B.
  Frame(3, 1, "second");
  ASSERT_EQ(Step(), FrameVerdict::kOk);
  EXPECT_EQ(ReadFile(file_[1]), "second");
  EXPECT_TRUE(FlagIs(1));
}

TEST_F(SnapSessionTest, ShutdownStopsDeliveryEmptiesTheQueueAndUnmaps) {
  Start();
  Frame(0, 0, "left over");
  Frame(1, 0, "left over 2");
  // With the acknowledgement already queued the stop completes at its first poll; msg_qnum 0
  // afterwards shows the two leftover frames were removed as well.
  SendAck(0);  // the stop acknowledgement, already waiting
  SnapShutdown(&s_);
  EXPECT_EQ(TakeRequest(), VIDEO_CMD_STOP);
  EXPECT_FALSE(s_.started);
  EXPECT_EQ(s_.pVideoSrcAddress, nullptr);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(s_.qid, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u);
}

TEST_F(SnapSessionTest, MissingStopAcknowledgementIsBounded) {
  Start();
  // Even with no answer to the stop, shutdown clears started and unmaps the buffer after the 5
  // polls.
  SnapShutdown(&s_);  // 5 polls, then gives up
  EXPECT_EQ(TakeRequest(), VIDEO_CMD_STOP);
  EXPECT_FALSE(s_.started);
  EXPECT_EQ(s_.pVideoSrcAddress, nullptr);
}

}  // namespace
