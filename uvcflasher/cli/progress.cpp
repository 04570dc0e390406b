/*
 * Shows download progress as a bar redrawn in place, or as one line per tenth; Break lets a log
 * line end an open bar line.
 */
#include "progress.h"

namespace uvcf::cli {

namespace {
constexpr int kBarWidth = 30;
}

int FormatProgress(char *buf, size_t size, uint32_t sent, uint32_t total) {
  // Computed in 64 bits so sent*100 cannot wrap: 8192 of 32768 gives 25%, and 25*30/100 fills 7
  // cells.
  const uint64_t percent = total == 0 ? 100 : static_cast<uint64_t>(sent) * 100 / total;
  const int filled = static_cast<int>(percent * kBarWidth / 100);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : ' ';
  bar[kBarWidth] = '\0';
  return snprintf(buf, size, "[%s] %3u%% %u/%u bytes", bar, static_cast<unsigned>(percent),
                  static_cast<unsigned>(sent), static_cast<unsigned>(total));
}

void ProgressDisplay::Transfer(uint32_t sent, uint32_t total) {
  char line[128];
  FormatProgress(line, sizeof line, sent, total);
  if (terminal_) {
    fprintf(out_, "\r%s", line);
    open_ = sent < total;
    if (!open_) fputc('\n', out_);
  } else {
    const int tenth = total == 0 ? 10 : static_cast<int>(static_cast<uint64_t>(sent) * 10 / total);
    // A transfer starting at zero resets the tenth, so its first line always prints.
    if (sent == 0) last_tenth_ = -1;
    if (tenth != last_tenth_) fprintf(out_, "%s\n", line);
    last_tenth_ = tenth;
  }
  fflush(out_);
}

void ProgressDisplay::Break() {
  if (open_) {
    fputc('\n', out_);
    open_ = false;
  }
}

}  // namespace uvcf::cli
