/*
 * Formats printf-style messages into a stack buffer for the sink; nothing is passed without a sink
 * or on a format error.
 */
#include "log.h"

#include <cstdio>

namespace uvcf {

void Logger::LogMessage(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogMessageV(fmt, ap);
  va_end(ap);
}

void Logger::LogMessageV(const char *fmt, va_list ap) {
  if (sink_ == nullptr) return;
  char buf[kLogBufferSize];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return;
  sink_->Message(buf);
}

}  // namespace uvcf
