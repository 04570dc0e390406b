// Text commands of the stand-in's control socket, one line in, one line out.
#include "venc_command.h"

#include <stdio.h>
#include <string.h>

namespace {

VencChannel *Target(VencState *st, const char *arg) {
  int ch = -1;
  if (arg != nullptr && sscanf(arg, "%d", &ch) == 1) return VencFind(st, ch);
  return st->count > 0 ? &st->ch[0] : nullptr;
}

}  // namespace

void VencCommand(VencState *st, const char *line, char *reply, size_t cap) {
  char verb[32] = "", arg1[32] = "", arg2[32] = "";
  int n = sscanf(line, "%31s %31s %31s", verb, arg1, arg2);
  if (n < 1) {
    snprintf(reply, cap, "err empty");
    return;
  }
  const char *a1 = n >= 2 ? arg1 : nullptr;
  const char *a2 = n >= 3 ? arg2 : nullptr;
  VencFaults &f = st->faults;

  if (strcmp(verb, "frame") == 0 || strcmp(verb, "overrun") == 0) {
    // frame [channel]: one frame now. overrun [channel]: one frame, then a whole lap of
    // unannounced frames over it, then its notification, which is stale when it is read.
    VencChannel *c = Target(st, a1);
    if (c == nullptr || !c->started) {
      snprintf(reply, cap, "err not started");
      return;
    }
    const uint32_t slot = c->next_slot;
    const uint32_t lap = c->lap;
    VideoQueueRecord notice;
    VencWriteFrame(st, c, &notice);
    const uint32_t seq = c->seq;
    if (strcmp(verb, "overrun") == 0) {
      // The whole lap is written before the reader hears of the first frame.
      for (uint32_t i = 0; i < VIDEO_SLOT_COUNT; ++i) VencProduce(st, c, false);
    }
    VencNotify(st, c, notice);
    snprintf(reply, cap, "ok seq=%u slot=%u lap=%u", seq, slot, lap);
  } else if (strcmp(verb, "ack") == 0 || strcmp(verb, "stopack") == 0) {
    // ack hold|on, stopack hold|on: withhold acknowledgements, or send the held ones.
    const bool hold = a1 != nullptr && strcmp(a1, "hold") == 0;
    if (strcmp(verb, "ack") == 0) {
      f.hold_start_ack = hold;
      if (!hold) VencReleaseStartAcks(st);
    } else {
      f.hold_stop_ack = hold;
      if (!hold) VencReleaseStopAcks(st);
    }
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "iframeack") == 0) {
    f.hold_iframe_ack = a1 != nullptr && strcmp(a1, "hold") == 0;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "badslot") == 0) {
    f.bad_slot_next = 1;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "badlen") == 0) {
    // badlen [bytes]: the next notification carries this length (default: one over a slot).
    unsigned len = VIDEO_SLOT_SIZE + 1;
    if (a1 != nullptr) sscanf(a1, "%u", &len);
    f.bad_len = len;
    f.bad_len_next = 1;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "badaddr") == 0) {
    f.bad_addr = a1 != nullptr && strcmp(a1, "on") == 0;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "picture") == 0) {
    // picture pattern|scene: the test pattern (exact bytes) or the rendered view.
    st->scene = a1 != nullptr && strcmp(a1, "scene") == 0;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "interval") == 0) {
    unsigned ms = 0;
    if (a1 != nullptr) sscanf(a1, "%u", &ms);
    st->interval_ms = ms;
    snprintf(reply, cap, "ok");
  } else if (strcmp(verb, "stats") == 0) {
    VencChannel *c = Target(st, a1);
    if (c == nullptr) {
      snprintf(reply, cap, "err no channel");
      return;
    }
    snprintf(reply, cap,
             "ok started=%d starts=%u stops=%u notified=%u seq=%u held_start=%u held_stop=%u",
             c->started ? 1 : 0, c->starts, c->stops, c->notified, c->seq, c->held_start,
             c->held_stop);
  } else {
    snprintf(reply, cap, "err unknown command");
  }
  (void)a2;
}
