// LogMessage: printf-style messages formatted into a 4096-byte buffer and handed to the sink
// (the dialog's log edit or the command line).
#pragma once

#include <cstdarg>

#include "types.h"

namespace uvcf {

inline constexpr size_t kLogBufferSize = 4096;

class Logger {
 public:
  explicit Logger(LogSink *sink) : sink_(sink) {}
  void SetSink(LogSink *sink) { sink_ = sink; }
  // Formats with vsnprintf: a message longer than the buffer is cut, never overflows.
  void LogMessage(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void LogMessageV(const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

 private:
  LogSink *sink_;
};

}  // namespace uvcf
