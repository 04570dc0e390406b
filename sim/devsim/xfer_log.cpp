// Ring of the last transfers, one text line each.
#include <deque>

#include "devsim.h"

namespace {
// Holds at most DEVSIM_LOG_CAPACITY lines; overall line i sits at gLines[i - gDropped].
std::deque<std::string> gLines;
size_t gDropped = 0;  // lines dropped off the front; indices stay stable
}  // namespace

// Trims after pushing, so the deque exceeds capacity by at most one line, and only inside this
// call.
void XferLog_Add(const std::string &line) {
  gLines.push_back(line);
  if (gLines.size() > DEVSIM_LOG_CAPACITY) {
    gLines.pop_front();
    ++gDropped;
  }
}

// Cleared lines count as dropped, so indices keep increasing after a clear.
void XferLog_Clear() {
  gDropped += gLines.size();
  gLines.clear();
}

// Index one past the newest line, which is where a reader resumes.
size_t XferLog_Size() {
  return gDropped + gLines.size();
}

// Appends whole lines, each with a newline, until the next one would push out past cap (existing
// content counts). Returns the next index to pass as from. An index that was already dropped
// starts at the oldest line still held.
size_t XferLog_Read(size_t from, size_t cap, std::string *out) {
  size_t i = from < gDropped ? gDropped : from;
  while (i - gDropped < gLines.size()) {
    const std::string &line = gLines[i - gDropped];
    if (out->size() + line.size() + 1 > cap) break;
    out->append(line);
    out->push_back('\n');
    ++i;
  }
  return i;
}

std::string HexOf(const uint8_t *data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

std::string LogHex(const uint8_t *data, size_t len) {
  if (len <= DEVSIM_LOG_DATA_MAX) return HexOf(data, len);
  // With a maximum of 8, 10 bytes give 16 hex digits followed by "+2".
  return HexOf(data, DEVSIM_LOG_DATA_MAX) + "+" + std::to_string(len - DEVSIM_LOG_DATA_MAX);
}

// Only plain digit pairs with no separators are accepted. On a bad digit the function returns
// false, and bytes may already hold part of the result.
bool ParseHex(const std::string &text, std::string *bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = text[k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes->push_back(static_cast<char>(v));
  }
  return true;
}
