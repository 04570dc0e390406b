/*
 * Wraps the System V queue of one encoder channel. The key comes from the mode's channel, and
 * requests go out as type 1. Receives select by the type built from the mode's tag, channel and
 * kind.
 */
#include "snap_queue.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "runtime/log.h"

int msgQueCreate(const SnapMode &mode) {
  uint32_t key = VideoQueueKey(mode.channel);
  // Key 0 means the channel is unknown. errno is set so the caller's errno print has a value.
  if (key == 0) {
    printf("\33[0;31mError : The Source channel id is not correct\n\33[0m");
    fflush(stdout);
    errno = EINVAL;
    return -1;
  }
  return msgget(static_cast<key_t>(key), IPC_CREAT | 0666);
}

int SnapSendRequest(int qid, const SnapMode &mode, uint32_t command) {
  VideoQueueMsg m;
  memset(&m, 0, sizeof m);
  m.type = VIDEO_MSGTYPE_REQUEST;
  m.body.channel = mode.channel;
  m.body.channel_tag = mode.channel_tag;
  m.body.command = command;
  return msgsnd(qid, &m, sizeof m.body, IPC_NOWAIT) == 0 ? 0 : -1;
}

int SnapRecv(int qid, const SnapMode &mode, long kind, VideoQueueRecord *out) {
  // Room for a longer message, so that one is seen as the wrong size instead of being cut.
  struct {
    long type;
    uint8_t body[sizeof(VideoQueueRecord) + 64];
  } m;
  memset(&m, 0, sizeof m);
  long type = VideoMsgType(mode.channel_tag, mode.channel, kind);
  for (;;) {
    // MSG_NOERROR cuts an overlong message to the larger buffer instead of failing, and the size
    // check below then drops it.
    ssize_t n = msgrcv(qid, &m, sizeof m.body, type, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOMSG) return 0;
      return -1;
    }
    if (static_cast<size_t>(n) != sizeof(VideoQueueRecord)) {
      CAM_ERROR("message type %ld of %zd bytes dropped", type, n);
      return 0;
    }
    memcpy(out, m.body, sizeof(VideoQueueRecord));
    return 1;
  }
}
