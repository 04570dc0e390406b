// Frame memory, channel queues and frame production of the encoder stand-in.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "mi/mi_sim_phys.h"
#include "scene/scene_feed.h"
#include "venc_jpeg.h"
#include "venc_scene.h"
#include "venc_state.h"

namespace {

// Release store, so a reader that loads the word with acquire also sees every write made before
// it; offset must keep the uint32_t aligned.
void StoreWord(uint8_t *buf, uint32_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t *>(buf + offset), value, __ATOMIC_RELEASE);
}

// IPC_NOWAIT makes a full queue fail at once instead of stalling the service loop. The size passed
// is the body only, excluding the type field, as msgsnd expects.
bool Send(VencChannel *c, long kind, const VideoQueueRecord &body) {
  VideoQueueMsg m;
  m.type = VideoMsgType(c->tag, c->channel, kind);
  m.body = body;
  return msgsnd(c->qid, &m, sizeof m.body, IPC_NOWAIT) == 0;
}

void SendAck(VencState *st, VencChannel *c, uint32_t command) {
  VideoQueueRecord r;
  memset(&r, 0, sizeof r);
  // With the bad_addr fault on, the address is the first byte past the frame memory (base plus
  // size), outside the mapped range.
  r.phys_addr = st->faults.bad_addr ? MI_SIM_PHYS_BASE + MI_SIM_PHYS_SIZE : c->phys;
  r.channel = c->channel;
  r.channel_tag = c->tag;
  r.command = command;
  if (!Send(c, VIDEO_KIND_ACK, r))
    printf("venc_sim: ack on channel %u: %s\n", c->channel, strerror(errno));
}

// An I-frame request of camctl: recorded as "<queue key> <code> <command>" (one line in
// $CAMSIM_STANDINS/venc_sim.log), then acknowledged with the tag it came with.
void ServeIFrame(VencState *st, VencChannel *c, const VideoQueueRecord &r) {
  ++c->iframes;
  // The RTSP server of the channel encodes its next frame as an IDR.
  static SceneFeedRecord *feed = st->scene ? SceneFeedOpen() : nullptr;
  // The feed is opened on the first I-frame request only if scene mode is on at that moment;
  // otherwise it stays null for the life of the process. The bound keeps the index below 8.
  if (feed != nullptr && c->channel < 8) {
    __atomic_fetch_add(&feed->iframe_seq[c->channel], 1u, __ATOMIC_RELEASE);
  }
  // Request tag in the high byte, channel in the low byte: tag 0x5A on channel 2 gives 0x5A02.
  const unsigned code = static_cast<unsigned>(r.channel_tag) << 8 | r.channel;
  printf("venc_sim: channel %u I-frame request 0x%04X\n", c->channel, code);
  const char *dir = getenv("CAMSIM_STANDINS");
  if (dir != nullptr) {
    std::string path = std::string(dir) + "/venc_sim.log";
    // Append mode with close-on-exec; the log is written only when CAMSIM_STANDINS is set, and a
    // failed open is silently skipped.
    if (FILE *f = fopen(path.c_str(), "ae")) {
      fprintf(f, "0x%04X 0x%04X %u\n", VideoQueueKey(c->channel), code, r.command);
      fclose(f);
    }
  }
  // A held request is still counted, forwarded and logged, but unlike held starts and stops
  // nothing is kept to release later.
  if (st->faults.hold_iframe_ack) return;
  VideoQueueMsg m;
  memset(&m, 0, sizeof m);
  // Answers under the tag from the request rather than c->tag, so a start that changed the
  // channel's tag does not redirect this ack; phys_addr stays zero.
  m.type = VideoMsgType(r.channel_tag, c->channel, VIDEO_KIND_ACK);
  m.body.channel = c->channel;
  m.body.channel_tag = r.channel_tag;
  m.body.command = r.command;
  if (msgsnd(c->qid, &m, sizeof m.body, IPC_NOWAIT) != 0) {
    printf("venc_sim: I-frame ack on channel %u: %s\n", c->channel, strerror(errno));
  }
}

}  // namespace

VencChannel *VencFind(VencState *st, int channel) {
  for (int i = 0; i < st->count; ++i) {
    if (st->ch[i].channel == channel) return &st->ch[i];
  }
  return nullptr;
}

// Removes any segment of the same name first so the exclusive create succeeds. Each channel's
// buffer is its physical address turned into an offset into the mapping. If a queue cannot be
// made, the mapping is kept for VencClose to undo.
bool VencOpen(VencState *st) {
  shm_unlink(MI_SIM_PHYS_NAME);
  int fd = shm_open(MI_SIM_PHYS_NAME, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(MI_SIM_PHYS_SIZE)) != 0) {
    printf("venc_sim: frame memory %s: %s\n", MI_SIM_PHYS_NAME, strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  void *p = mmap(nullptr, MI_SIM_PHYS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  st->mem = static_cast<uint8_t *>(p);
  for (int i = 0; i < st->count; ++i) {
    VencChannel *c = &st->ch[i];
    c->phys = MiSimChannelPhys(c->channel);
    c->buf = st->mem + (c->phys - MI_SIM_PHYS_BASE);
    // Creates the queue or joins an existing one, so messages from an earlier run may still be
    // waiting in it.
    c->qid = msgget(static_cast<key_t>(VideoQueueKey(c->channel)), IPC_CREAT | 0666);
    if (c->qid < 0) {
      printf("venc_sim: queue of channel %u: %s\n", c->channel, strerror(errno));
      return false;
    }
  }
  return true;
}

void VencClose(VencState *st) {
  // Unlinking lets the next VencOpen create the segment afresh; processes that still map it keep
  // their mapping.
  if (st->mem != nullptr) munmap(st->mem, MI_SIM_PHYS_SIZE);
  st->mem = nullptr;
  shm_unlink(MI_SIM_PHYS_NAME);
}

void VencServeRequests(VencState *st) {
  for (int i = 0; i < st->count; ++i) {
    VencChannel *c = &st->ch[i];
    struct {
      long type;
      // The extra 64 bytes let an oversized request, truncated by MSG_NOERROR, still show a length
      // other than one record and be rejected.
      uint8_t body[sizeof(VideoQueueRecord) + 64];
    } m;
    for (;;) {
      // Takes only request-type messages, so acks and frame notices on the same queue stay for the
      // reader; the loop ends once the queue holds no more requests.
      ssize_t n =
          msgrcv(c->qid, &m, sizeof m.body, VIDEO_MSGTYPE_REQUEST, IPC_NOWAIT | MSG_NOERROR);
      if (n < 0) break;
      if (static_cast<size_t>(n) != sizeof(VideoQueueRecord)) {
        printf("venc_sim: request of %zd bytes on channel %u ignored\n", n, c->channel);
        continue;
      }
      VideoQueueRecord r;
      memcpy(&r, m.body, sizeof r);
      if (r.command == VIDEO_CMD_START) {
        // The start's tag is used for all later start and stop acks and frame notices on this
        // channel.
        c->tag = r.channel_tag;
        c->started = true;
        ++c->starts;
        printf("venc_sim: channel %u start (tag 0x%02X)\n", c->channel, c->tag);
        if (st->faults.hold_start_ack)
          ++c->held_start;
        else
          SendAck(st, c, r.command);
      } else if (r.command == VIDEO_CMD_STOP) {
        // Clearing started halts automatic frames and makes the frame command refuse this channel.
        c->started = false;
        ++c->stops;
        printf("venc_sim: channel %u stop\n", c->channel);
        if (st->faults.hold_stop_ack)
          ++c->held_stop;
        else
          SendAck(st, c, r.command);
      } else if (r.command == VIDEO_CMD_IFRAME) {
        ServeIFrame(st, c, r);
      } else {
        printf("venc_sim: channel %u unknown command %u\n", c->channel, r.command);
      }
    }
  }
}

// One ack per held start; the bad_addr fault is read at release time, not when the start was held.
void VencReleaseStartAcks(VencState *st) {
  for (int i = 0; i < st->count; ++i) {
    for (; st->ch[i].held_start > 0; --st->ch[i].held_start)
      SendAck(st, &st->ch[i], VIDEO_CMD_START);
  }
}

void VencReleaseStopAcks(VencState *st) {
  for (int i = 0; i < st->count; ++i) {
    for (; st->ch[i].held_stop > 0; --st->ch[i].held_stop) SendAck(st, &st->ch[i], VIDEO_CMD_STOP);
  }
}

// Frames written with notify false reach the slot but the reader is never told of them.
void VencProduce(VencState *st, VencChannel *c, bool notify) {
  VideoQueueRecord n;
  VencWriteFrame(st, c, &n);
  if (notify) VencNotify(st, c, n);
}

void VencNotify(VencState *st, VencChannel *c, const VideoQueueRecord &n) {
  (void)st;
  if (Send(c, VIDEO_KIND_FRAME, n)) {
    ++c->notified;
  } else {
    // A full queue drops only the notice; the frame is already in memory.
    ++c->dropped;
  }
}

void VencWriteFrame(VencState *st, VencChannel *c, VideoQueueRecord *notice) {
  // Slot and lap are taken before advancing, so the notice names the slot just written.
  const uint32_t slot = c->next_slot;
  const uint32_t lap = c->lap;
  // Pre-increment: the first frame of a channel has seq 1.
  ++c->seq;
  std::vector<uint8_t> jpeg;
  // A scene picture that fails to encode within one slot comes back empty and falls back to the
  // test pattern.
  if (st->scene) jpeg = VencEncodeJpeg(VencSceneRender(c->channel), VIDEO_SLOT_SIZE);
  if (jpeg.empty()) jpeg = VencFrameJpeg(c->seq, c->channel);

  // Announce the position before touching the slot: lap first, then slot, so that a reader
  // never sees a position older than the one being written.
  StoreWord(c->buf, VIDEO_STATUS_OFFSET + offsetof(VideoStatusBlock, cur_lap), lap);
  StoreWord(c->buf, VIDEO_STATUS_OFFSET + offsetof(VideoStatusBlock, cur_slot), slot);
  // Full fence: the position stores are ordered before any byte of the slot is overwritten.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  memcpy(c->buf + static_cast<size_t>(slot) * VIDEO_SLOT_SIZE, jpeg.data(), jpeg.size());
  std::atomic_thread_fence(std::memory_order_release);

  // After the last slot, writing returns to slot 0 and the lap grows by one.
  if (++c->next_slot == VIDEO_SLOT_COUNT) {
    c->next_slot = 0;
    ++c->lap;
  }
  VideoQueueRecord &n = *notice;
  memset(&n, 0, sizeof n);
  n.slot = slot;
  n.lap = lap;
  n.channel = c->channel;
  n.channel_tag = c->tag;
  n.jpeg_len = static_cast<uint32_t>(jpeg.size());
  // A pending bad slot takes precedence, leaving a pending bad length for a later frame. Only the
  // notice is altered; the frame bytes in the slot are correct.
  if (st->faults.bad_slot_next > 0) {
    --st->faults.bad_slot_next;
    n.slot = VIDEO_SLOT_COUNT + 1;
  } else if (st->faults.bad_len_next > 0) {
    --st->faults.bad_len_next;
    n.jpeg_len = st->faults.bad_len;
  }
}
