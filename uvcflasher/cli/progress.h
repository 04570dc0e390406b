// Progress display of image downloads: a bar redrawn in place on a terminal, or one line per
// tenth of the transfer when the output is a file or a pipe.
#pragma once

#include <cstdio>

#include "../core/types.h"

namespace uvcf::cli {

class ProgressDisplay : public ProgressSink {
 public:
  ProgressDisplay(FILE *out, bool terminal) : out_(out), terminal_(terminal) {}
  void Transfer(uint32_t sent, uint32_t total) override;
  // Ends an open bar line so that a log line starts on its own line.
  void Break();

 private:
  FILE *out_;
  bool terminal_;
  bool open_ = false;
  int last_tenth_ = -1;
};

// "[#####               ]  25% 8192/32768 bytes"
int FormatProgress(char *buf, size_t size, uint32_t sent, uint32_t total);

}  // namespace uvcf::cli
