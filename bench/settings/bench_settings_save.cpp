// One save of the last memory (write a temporary file, flush, read back, rename, flush the
// directory, for both copies; with the backup known good also the whole-area mirror) against
// its floor: two plain writes of the same 768 bytes, each flushed with fsync, measured in the
// same run on the same file system. Prints the ratios at the end.
//
// The save takes the named semaphore "/UbiFs", so the process first moves into its own IPC
// and mount namespaces with a private /dev/shm (needs root), as the isolated tests do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "settings/last_mem_store.h"
#include "settings/settings_test_hooks.h"

namespace {

std::string g_root;

bool isolate() {
  if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=16m") == 0;
}

bool make_root() {
  char tmpl[] = "/var/tmp/settings_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_root = tmpl;
  mkdir((g_root + "/setting_A").c_str(), 0755);
  mkdir((g_root + "/setting_B").c_str(), 0755);
  Settings_SetRootForTest(g_root.c_str());
  return true;
}

LastMemRecord record(uint8_t i) {
  LastMemRecord r = kLastMemFactoryDefault;
  r.wb_rgain = i;
  return r;
}

void plain_fsync_write(const std::string &path, const void *data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t w = write(fd, data, n);
  benchmark::DoNotOptimize(w);
  fsync(fd);
  close(fd);
}

void BM_TwoFsyncedWrites(benchmark::State &state) {
  const std::string a = g_root + "/setting_A/floor.bin", b = g_root + "/setting_B/floor.bin";
  uint8_t i = 0;
  for (auto _ : state) {
    LastMemRecord r = record(++i);
    plain_fsync_write(b, &r, sizeof r);
    plain_fsync_write(a, &r, sizeof r);
  }
  unlink(a.c_str());
  unlink(b.c_str());
}
BENCHMARK(BM_TwoFsyncedWrites)->UseRealTime();

// First save after start-up: backup copy first, then the working copy; no mirror.
void BM_SaveBackupFirst(benchmark::State &state) {
  uint8_t i = 0;
  for (auto _ : state) {
    g_bLastMemBak_Avail.store(0);
    LastMemRecord r = record(++i);
    if (u8SaveLastMem(&r) != 1) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_SaveBackupFirst)->UseRealTime();

// Every later save: working copy, mirror of the working area (here the last memory and the IQ
// file), backup copy.
void BM_SaveWithMirror(benchmark::State &state) {
  IqLastMemRecord iq = gIQ_LastMemroy_Default;
  u8SaveIQLastMem(&iq);
  uint8_t i = 0;
  for (auto _ : state) {
    g_bLastMemBak_Avail.store(1);
    LastMemRecord r = record(++i);
    if (u8SaveLastMem(&r) != 1) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_SaveWithMirror)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        real_ns_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto floor = real_ns_.find("BM_TwoFsyncedWrites");
    if (floor == real_ns_.end() || floor->second <= 0) return;
    for (const char *name : {"BM_SaveBackupFirst", "BM_SaveWithMirror"}) {
      auto it = real_ns_.find(name);
      if (it == real_ns_.end()) continue;
      printf("%s / BM_TwoFsyncedWrites = %.2f\n", name, it->second / floor->second);
    }
  }

 private:
  std::map<std::string, double> real_ns_;
};

}  // namespace

int main(int argc, char **argv) {
  if (!isolate()) {
    fprintf(stderr, "cannot isolate IPC and /dev/shm (needs root): %s\n", strerror(errno));
    return 2;
  }
  if (!make_root()) {
    fprintf(stderr, "cannot create the settings areas\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
