// Test seam of the stream control: the process and file operations replaced. Built into a
// library that only tests link.
#include "net/stream_ctl.h"

extern const StreamOps kStreamRealOps;
extern const StreamOps *g_stream_ops;

void StreamCtl_SetOpsForTest(const StreamOps *ops) {
  g_stream_ops = ops != nullptr ? ops : &kStreamRealOps;
}
