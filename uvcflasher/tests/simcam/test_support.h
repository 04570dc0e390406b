// Small test doubles for the flasher core: files in memory, a log that keeps its messages and a
// drive that records every command and answers as a test tells it.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../core/types.h"

namespace uvcf::sim {

class MemFiles : public FileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, uint64_t> short_reads;  // path -> bytes actually read
  void Put(const std::string &path, const std::string &text) {
    files[path] = std::vector<uint8_t>(text.begin(), text.end());
  }
  ReadStatus ReadWhole(const std::string &path, std::vector<uint8_t> &out, uint64_t *expected,
                       uint64_t *actual) override {
    auto it = files.find(path);
    if (it == files.end()) return ReadStatus::kOpenFailed;
    out = it->second;
    *expected = out.size();
    *actual = out.size();
    auto s = short_reads.find(path);
    if (s != short_reads.end()) {
      *actual = s->second;
      return ReadStatus::kShortRead;
    }
    return ReadStatus::kOk;
  }
};

class LogCapture : public LogSink {
 public:
  std::vector<std::string> lines;
  void Message(const char *text) override { lines.emplace_back(text); }
  int Count(const std::string &text) const {
    int n = 0;
    for (const std::string &l : lines) n += l == text;
    return n;
  }
  bool Has(const std::string &text) const { return Count(text) > 0; }
};

struct RecordedCall {
  uint8_t cdb[16];
  uint8_t cdb_length;
  DataDir direction;
  uint32_t timeout_s;
  uint8_t target_id;
  std::vector<uint8_t> data;  // what was sent (to-device commands)
  uint8_t sub() const { return cdb[1]; }
};

// Records every command; `answer` (if set) decides each result by call number (0-based);
// status reads are answered from `statuses` (then 0D 00).
class RecordingDrive : public ScsiDrive {
 public:
  std::vector<RecordedCall> calls;
  std::function<IoResult(size_t, const ScsiCommand &)> answer;
  std::deque<std::array<uint8_t, 4>> statuses;
  IoResult Execute(const ScsiCommand &cmd) override {
    RecordedCall c;
    memcpy(c.cdb, cmd.cdb, 16);
    c.cdb_length = cmd.cdb_length;
    c.direction = cmd.direction;
    c.timeout_s = cmd.timeout_s;
    c.target_id = cmd.target_id;
    if (cmd.direction == DataDir::kToDevice) c.data.assign(cmd.data, cmd.data + cmd.length);
    size_t n = calls.size();
    calls.push_back(c);
    IoResult r = answer ? answer(n, cmd) : IoResult::kOk;
    if (r == IoResult::kOk && cmd.cdb[1] == 2 && cmd.direction == DataDir::kFromDevice) {
      std::array<uint8_t, 4> s = {0x0D, 0x00, 0x00, 0x00};
      if (!statuses.empty()) {
        s = statuses.front();
        statuses.pop_front();
      }
      memcpy(cmd.data, s.data(), 4);
    }
    return r;
  }
  std::vector<std::pair<int, uint32_t>> Seq() const {
    std::vector<std::pair<int, uint32_t>> v;
    for (const RecordedCall &c : calls)
      v.push_back(
          {c.cdb[1], (uint32_t(c.cdb[6]) << 24) | (c.cdb[7] << 16) | (c.cdb[8] << 8) | c.cdb[9]});
    return v;
  }
};

}  // namespace uvcf::sim
