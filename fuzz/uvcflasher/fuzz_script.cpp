// Fuzzes the update-script parser and executor: the input is the script, and also every nested
// script it names; images are small fixed buffers; the boot loader answers from the input's
// bytes, so retries, loads and failures are all reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../uvcflasher/core/script.h"

namespace {

class FuzzFiles : public uvcf::FileSystem {
 public:
  FuzzFiles(const uint8_t *d, size_t n) : script_(d, d + n) {}
  uvcf::ReadStatus ReadWhole(const std::string &path, std::vector<uint8_t> &out, uint64_t *expected,
                             uint64_t *actual) override {
    if (path.empty() || path[0] == '!') return uvcf::ReadStatus::kOpenFailed;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bin") == 0) {
      out.assign(path.size() * 1000, 0x5A);
    } else {
      out = script_;
    }
    *expected = *actual = out.size();
    return uvcf::ReadStatus::kOk;
  }

 private:
  std::vector<uint8_t> script_;
};

class FuzzDrive : public uvcf::ScsiDrive {
 public:
  FuzzDrive(const uint8_t *d, size_t n) : d_(d), n_(n) {}
  uvcf::IoResult Execute(const uvcf::ScsiCommand &cmd) override {
    uint8_t b = n_ ? d_[calls_++ % n_] : 0;
    if (calls_ > 20000) return uvcf::IoResult::kGone;  // keeps every run short
    if (cmd.direction == uvcf::DataDir::kFromDevice && cmd.length >= 2) {
      cmd.data[0] = (b & 1) ? 0x0D : 0x0E;
      cmd.data[1] = 0;
    }
    return (b & 0x30) == 0x30 ? uvcf::IoResult::kFailed : uvcf::IoResult::kOk;
  }

 private:
  const uint8_t *d_;
  size_t n_;
  size_t calls_ = 0;
};

class NoClock : public uvcf::Clock {
 public:
  void SleepMs(uint32_t) override {}
  uint64_t NowMs() override { return 0; }
};

class NoLog : public uvcf::LogSink {
 public:
  void Message(const char *) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzFiles files(data, size);
  FuzzDrive drive(data, size);
  NoClock clock;
  NoLog sink;
  uvcf::Logger log(&sink);
  uvcf::Session s;
  s.drive = &drive;
  s.clock = &clock;
  s.log = &log;
  s.files = &files;
  uvcf::ScriptStats stats;
  uvcf::RunUpdateScript(s, "auto_update.txt", stats);
  for (const std::string &line : uvcf::SplitScriptLines(std::vector<uint8_t>(data, data + size))) {
    uvcf::ScriptLine l = uvcf::ParseScriptLine(line);
    for (const std::string &w : l.words) {
      uint32_t v;
      uvcf::ParseHexAddress(w, &v);
    }
  }
  return 0;
}
