// The update script (auto_update.txt): one boot-loader command a line, "kavrs <script>" runs a
// nested script, "tftp <hex address> <image>" loads an image; "#" and "%" begin comments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer.h"

namespace uvcf {

inline constexpr uint32_t kCommandAttempts = 5;
inline constexpr size_t kMaxCommandLength = 1024;  // a line this long or longer is refused
inline constexpr int kMaxScriptDepth = 8;          // nested "kavrs" levels below the top script

enum class LineKind { kSkip, kNested, kTftp, kCommand, kMalformed };

struct ScriptLine {
  LineKind kind = LineKind::kSkip;
  std::string text;  // the normalised line
  std::vector<std::string> words;
};

// Every run of spaces and tabs becomes one space (leading and trailing runs too).
std::string NormalizeLine(std::string_view raw);
std::vector<std::string> SplitWords(const std::string &line);
// Hexadecimal, optional 0x/0X prefix, parsing stops at the first non-hex character, no digits
// give 0. False when the value does not fit in 32 bits.
bool ParseHexAddress(const std::string &word, uint32_t *out);
ScriptLine ParseScriptLine(std::string_view raw);
// Splits a script file's text into lines (LF, with a CR before it dropped); lines of any length.
std::vector<std::string> SplitScriptLines(const std::vector<uint8_t> &text);

struct ScriptStats {
  uint32_t commands = 0;         // boot-loader commands run
  uint32_t failed_commands = 0;  // commands that failed all attempts (the script went on)
  std::string first_failed;      // the first of them
  uint32_t images = 0;           // images loaded
};

// 0 for a complete run, -1 when the run stopped.
int RunUpdateScript(Session &s, const std::string &path, ScriptStats &stats, int depth = 0);

}  // namespace uvcf
