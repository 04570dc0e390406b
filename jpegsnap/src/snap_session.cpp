/*
 * Runs jpegsnap's session on one encoder channel. SnapRun calls reqVideoMsgQue until the frame
 * buffer is mapped, then calls SnapStep repeatedly; each step takes one notification and saves it
 * into picture A or B in turn. The exit flag is checked between steps, in the drain and
 * acknowledgement waits, and in Pause. SnapShutdown comes last: it logs the last picture, sends
 * the stop request if delivery was started, and unmaps the buffer.
 */
#include "snap_session.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mi/mi_sys.h"
#include "runtime/log.h"
#include "snap_queue.h"

namespace {

constexpr const char *kSourceName = "jpegsnap";
// Pause sleeps in slices of at most this length, so the exit flag is seen within about 10 ms.
constexpr uint32_t kExitCheckSliceUs = 10000;

bool Exiting(const SnapSession *s) {
  return s->exit_flag != nullptr && *s->exit_flag != 0;
}

// Sleeps, waking early when the exit flag is set.
void Pause(const SnapSession *s, uint32_t us) {
  // Example: a pause of 25000 us sleeps 10000, then 10000, then 5000.
  while (us > 0 && !Exiting(s)) {
    uint32_t slice = us < kExitCheckSliceUs ? us : kExitCheckSliceUs;
    usleep(slice);
    us -= slice;
  }
}

// Polls for the acknowledgement. Returns the poll number that received it, 0 when none came,
// -1 when the exit flag ended the wait (only if honour_exit).
long WaitAck(SnapSession *s, uint32_t polls, bool honour_exit, VideoQueueRecord *ack) {
  // This first wait gives the encoder time to answer and does not check the exit flag.
  usleep(s->timing.ack_first_wait_us);
  for (uint32_t poll = 1; poll <= polls; ++poll) {
    if (honour_exit && Exiting(s)) return -1;
#ifdef CAM_TEST_SEAMS
    if (s->ack_poll_hook != nullptr) s->ack_poll_hook(poll, s->hook_ctx);
#endif
    if (SnapRecv(s->qid, *s->mode, VIDEO_KIND_ACK, ack) == 1) return poll;
    usleep(s->timing.ack_poll_us);
  }
  return 0;
}

}  // namespace

int reqVideoMsgQue(SnapSession *s) {
  VideoQueueRecord r;
  // Old notifications refer to frames of an earlier delivery; old acknowledgements to an
  // earlier request.
  do {
    // The exit flag is checked and a pause taken before each receive, so the drain continues while
    // stale notifications keep arriving.
    if (Exiting(s)) return SNAP_ERR_ABORTED;
    usleep(s->timing.drain_pause_us);
  } while (SnapRecv(s->qid, *s->mode, VIDEO_KIND_FRAME, &r) == 1);
  // Stale acknowledgements are dropped so one from an earlier request is not taken as the answer
  // to this start.
  while (SnapRecv(s->qid, *s->mode, VIDEO_KIND_ACK, &r) == 1) {
  }

  // A failed send is only logged; the acknowledgement wait that follows decides the result.
  if (SnapSendRequest(s->qid, *s->mode, VIDEO_CMD_START) != 0) {
    printf("====== ERROR: msgsnd enable failed(%s,%d) ======\n", kSourceName, 70);
  }
  long poll = WaitAck(s, s->timing.start_ack_polls, true, &r);
  if (poll < 0) return SNAP_ERR_ABORTED;
  if (poll == 0) {
    printf("%s:ACK received timeout!\n", "reqVideoMsgQue");
    return SNAP_ERR_NO_ACK;
  }
  // Example: with start_ack_late_poll 3, an acknowledgement on poll 4 returns SNAP_ERR_LATE_ACK,
  // and SnapRun retries after retry_pause_us.
  if (static_cast<uint32_t>(poll) > s->timing.start_ack_late_poll) return SNAP_ERR_LATE_ACK;
  // started is set before the map, so SnapShutdown sends a stop even when the map fails.
  s->started = true;

  void *virt = nullptr;
  // The acknowledgement carries the buffer's physical address; the whole buffer, status block
  // included, is mapped.
  if (MI_SYS_Mmap(r.phys_addr, VIDEO_BUF_SIZE, &virt, 1) != 0 || virt == nullptr) {
    printf("\033[0;31mmmap src buff,addr(%llu) failed(%s,%s,%d)\n\033[0m",
           static_cast<unsigned long long>(r.phys_addr), kSourceName, "reqVideoMsgQue", 93);
    return SNAP_ERR_MMAP;
  }
  s->pVideoSrcAddress = static_cast<uint8_t *>(virt);
  return SNAP_OK;
}

void stopRecvVideo(SnapSession *s) {
  if (SnapSendRequest(s->qid, *s->mode, VIDEO_CMD_STOP) != 0) {
    printf("====== ERROR: stopRecvVideo() failed ======\n");
    // When the stop request cannot be sent, no acknowledgement is awaited.
    s->started = false;
    return;
  }
  printf("====== OK: stopRecvVideo()  ======\n");
  VideoQueueRecord r;
  // At shutdown the exit flag is already set, so this wait ignores it.
  if (WaitAck(s, s->timing.stop_ack_polls, false, &r) == 0) {
    printf("%s:ACK received timeout!\n", "stopRecvVideo");
  }
  struct msqid_ds ds;
  if (msgctl(s->qid, IPC_STAT, &ds) != 0) {
    printf("msgctl failed with error(%d): %d\n", 132, errno);
  } else {
    // The IPC_STAT count bounds the drain even if frames keep arriving, and the first empty
    // receive ends it early.
    for (msgqnum_t i = 0; i < ds.msg_qnum; ++i) {
      if (SnapRecv(s->qid, *s->mode, VIDEO_KIND_FRAME, &r) != 1) break;
    }
  }
  s->started = false;
}

FrameVerdict SnapStep(SnapSession *s, bool *handled) {
  *handled = false;
  if (s->pVideoSrcAddress == nullptr) return FrameVerdict::kOk;  // nothing to read frames from
  VideoQueueRecord n;
  int rc = SnapRecv(s->qid, *s->mode, VIDEO_KIND_FRAME, &n);
  if (rc != 1) {
    if (rc < 0) CAM_ERROR("receive on queue %d: %s", s->qid, strerror(errno));
    usleep(s->timing.idle_pause_us);
    return FrameVerdict::kOk;
  }
  *handled = true;
  SnapEnsureFileLinks(*s->mode);
  // counter alternates between A and B and advances only on kOk, so a dropped frame's picture is
  // reused. Example: counter 0 saves A and becomes 1, so the next good frame saves B. The wrap
  // from 255 to 0 keeps the alternation.
  const int which = s->counter & 1;
  SnapSaveResult res = SnapSaveFrame(*s->mode, which, s->pVideoSrcAddress, n, s->write_ops);
  switch (res.verdict) {
    case FrameVerdict::kOk:
      s->last_written = which;
      s->counter = static_cast<uint8_t>(s->counter + 1);
      break;
    case FrameVerdict::kBadSlot:
      CAM_ERROR("frame notification for slot %u (buffer has %u) dropped", n.slot, VIDEO_SLOT_COUNT);
      break;
    case FrameVerdict::kBadLength:
      CAM_ERROR("frame notification of %u bytes (slot holds %u) dropped", n.jpeg_len,
                VIDEO_SLOT_SIZE);
      break;
    case FrameVerdict::kOverrun:
      printf(
          "\33[0;31mError(%s,%d):now(%d,%d)->recv(%d,%d) buffer data delay and overrun!!\n\33[0m",
          "recvVideoMsgQue", 162, static_cast<int>(res.producer.lap),
          static_cast<int>(res.producer.slot), static_cast<int>(n.lap), static_cast<int>(n.slot));
      CAM_ERROR("overrun frame (%u,%u) dropped", n.lap, n.slot);
      break;
    case FrameVerdict::kOverwritten:
      CAM_ERROR("frame (%u,%u) was overwritten while it was saved, dropped", n.lap, n.slot);
      break;
    case FrameVerdict::kWriteFailed:
      break;
  }
  // This pause follows every handled notification, whatever its verdict.
  usleep(s->timing.frame_pause_us);
  return res.verdict;
}

void SnapRun(SnapSession *s) {
  while (!Exiting(s)) {
    if (s->pVideoSrcAddress == nullptr) {
      int rc = reqVideoMsgQue(s);
      // Only an exit during the request ends the loop; any other failure retries after
      // retry_pause_us.
      if (rc == SNAP_ERR_ABORTED) break;
      if (rc != SNAP_OK) {
        printf("\33[0;31mError :(%s) reqVideoMsgQue Fail:%d\n\33[0m", kSourceName, rc);
        Pause(s, s->timing.retry_pause_us);
        continue;
      }
      CAM_MILESTONE("%s: frame delivery started on channel %u", s->mode->name, s->mode->channel);
    }
    bool handled;
    SnapStep(s, &handled);
  }
}

void SnapShutdown(SnapSession *s) {
  if (s->last_written >= 0) {
    const char *file = s->mode->file[s->last_written];
    struct stat st;
    // A failed stat reports the size as -1.
    long long size = stat(file, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    CAM_LOG("last picture %s, %lld bytes", file, size);
  }
  if (s->started) stopRecvVideo(s);
  // Unmapped last, with the size it was mapped with. The pointer is cleared so a second call does
  // not unmap again.
  if (s->pVideoSrcAddress != nullptr) {
    MI_SYS_Munmap(s->pVideoSrcAddress, VIDEO_BUF_SIZE);
    s->pVideoSrcAddress = nullptr;
  }
}
