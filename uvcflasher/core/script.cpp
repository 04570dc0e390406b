/*
 * Turns an update script into actions on the download drive: the text is split into lines, each
 * line is normalised and classified, and RunUpdateScript sends it to a nested run, to an image
 * load through LoadImage or to a boot-loader command through RunBootCommand. One ScriptStats is
 * shared by the top script and all nested runs, and the Session's gone flag stops every level at
 * once.
 */
#include "script.h"

#include "protocol.h"

namespace uvcf {

static bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Example: "\tsetenv  a\t 1 " becomes " setenv a 1 ". CR and LF are kept, so line splitting must
// remove them first.
std::string NormalizeLine(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_run = false;
  for (char c : raw) {
    if (IsBlank(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// CR and LF also count as separators, so words never contain them, and an all-blank line gives no
// words.
std::vector<std::string> SplitWords(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t start = i;
    while (i < line.size() && !(IsBlank(line[i]) || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i > start) words.emplace_back(line, start, i - start);
  }
  return words;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Traced: "0x1000" and "1000zz" both give 0x1000, and "0x" alone reads the '0', stops at 'x' and
// gives 0. Nine significant digits such as "123456789" return false. The 64-bit accumulator is
// checked after every digit, so it cannot wrap.
bool ParseHexAddress(const std::string &word, uint32_t *out) {
  size_t i = 0;
  if (word.size() >= 3 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') &&
      HexValue(word[2]) >= 0)
    i = 2;
  uint64_t value = 0;
  for (; i < word.size(); ++i) {
    int d = HexValue(word[i]);
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// Only an empty line, or one whose first normalised character is '#' or '%', stays kSkip. Words
// past the required count are ignored, and any other first word makes a boot-loader command.
ScriptLine ParseScriptLine(std::string_view raw) {
  ScriptLine l;
  l.text = NormalizeLine(raw);
  if (l.text.empty() || l.text[0] == '#' || l.text[0] == '%') return l;
  l.words = SplitWords(l.text);
  const std::string first = l.words.empty() ? std::string() : l.words[0];
  if (first == "kavrs") {
    l.kind = l.words.size() >= 2 ? LineKind::kNested : LineKind::kMalformed;
  } else if (first == "tftp") {
    l.kind = l.words.size() >= 3 ? LineKind::kTftp : LineKind::kMalformed;
  } else {
    l.kind = LineKind::kCommand;
  }
  return l;
}

// Example: "a\r\nb" gives "a" and "b", a lone "\n" gives one empty line, and empty text gives
// none.
std::vector<std::string> SplitScriptLines(const std::vector<uint8_t> &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i == text.size() && i == start) break;  // no empty line after the final newline
      size_t end = i;
      if (end > start && text[end - 1] == '\r') --end;
      lines.emplace_back(reinterpret_cast<const char *>(text.data()) + start, end - start);
      start = i + 1;
    }
  }
  return lines;
}

// An attempt succeeds only when the command reached the boot loader and the status read after it
// is 0D 00. After all kCommandAttempts fail, the command is counted and the caller goes on with
// the next line.
static void RunCommandLine(Session &s, const std::string &line, ScriptStats &stats) {
  ++stats.commands;
  for (uint32_t attempt = 1; attempt <= kCommandAttempts && !s.gone; ++attempt) {
    // A command that never reached the boot loader has failed this attempt: the status then
    // still tells the outcome of the previous command.
    if (RunBootCommand(s, line)) {
      uint8_t status[kStatusLength];
      ReadDeviceStatus(s, status);
      if (StatusOk(status)) return;
    }
    if (s.gone) return;
    s.log->LogMessage("%s [retry %d]\n", line.c_str(), static_cast<int>(attempt));
  }
  if (stats.failed_commands == 0) stats.first_failed = line;
  ++stats.failed_commands;
}

// depth is 0 for the top script and each "kavrs" adds one, so a kavrs line is refused at depth
// kMaxScriptDepth. Any failing line ends this run and, through the -1 return, every enclosing run.
int RunUpdateScript(Session &s, const std::string &path, ScriptStats &stats, int depth) {
  std::vector<uint8_t> text;
  uint64_t expected = 0, actual = 0;
  if (s.files->ReadWhole(path, text, &expected, &actual) != ReadStatus::kOk) {
    s.log->LogMessage("open script fail: %s\n", path.c_str());
    return -1;
  }
  for (const std::string &raw : SplitScriptLines(text)) {
    if (s.gone) return -1;
    ScriptLine l = ParseScriptLine(raw);
    if (l.kind == LineKind::kSkip) continue;
    s.log->LogMessage("%s\n", l.text.c_str());
    switch (l.kind) {
      case LineKind::kSkip:
        break;
      case LineKind::kMalformed:
        s.log->LogMessage("missing argument: %s\n", l.text.c_str());
        return -1;
      case LineKind::kNested:
        if (depth >= kMaxScriptDepth) {
          s.log->LogMessage("script nesting too deep: %s\n", l.words[1].c_str());
          return -1;
        }
        if (RunUpdateScript(s, l.words[1], stats, depth + 1) == -1) {
          s.log->LogMessage("parse script fail: %s\n", l.words[1].c_str());
          return -1;
        }
        break;
      case LineKind::kTftp: {
        uint32_t address = 0;
        if (!ParseHexAddress(l.words[1], &address)) {
          s.log->LogMessage("invalid address: %s\n", l.words[1].c_str());
          return -1;
        }
        if (LoadImage(s, l.words[2], address) == -1) {
          s.log->LogMessage("load file fail: %s\n", l.words[2].c_str());
          return -1;
        }
        ++stats.images;
        break;
      }
      case LineKind::kCommand:
        // Lines over this limit are refused before any transfer, so RunBootCommand's
        // kMaxVendorData bound is never reached from here.
        if (l.text.size() >= kMaxCommandLength) {
          s.log->LogMessage("command is too long to support. cmd: %s\n", l.text.c_str());
          return -1;
        }
        RunCommandLine(s, l.text, stats);
        break;
    }
  }
  // The drive can leave during the last line's transfer, so a finished loop still reports -1 once
  // gone is set.
  return s.gone ? -1 : 0;
}

}  // namespace uvcf
