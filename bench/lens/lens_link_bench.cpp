// The lens link of a whole simulated camera (camctl, visca_netd, the image-processor and bridge
// stand-ins, the camera-module model in devsim):
//  - zoom stop latency: from sending the VISCA zoom stop (81 01 04 07 00 FF) to the first frame
//    the module receives with the zoom speed byte 464 = 0xFF, p50 and p99, as a ratio to the 3A
//    trigger period measured from the module's frame times in the same run;
//  - the CPU time of camctl's synchronisation task per 3A exchange (transfer and handling of the
//    module's frame) as a ratio to the CPU time of a bare 516-byte SPI round trip to devsim from
//    this process.
// Runs a camera sandbox (root).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "board/board_backend.h"
#include "board_sim.h"
#include "devsim_client.h"
#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 40000;
constexpr int kStops = 40;
constexpr int kCpuWindowS = 10;
constexpr int kBareTransfers = 3000;

camsim::Sandbox *g_sb = nullptr;
UdpClient g_client;
sockaddr_in g_server{};
uint32_t g_seq = 0;

uint64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

std::string Model(const std::string &command) {
  std::string answer;
  Devsim_Control(g_sb->HostPath("/tmp/devsim.sock"), "spi 0 " + command, &answer);
  return answer;
}

long long Field(const std::string &state, const std::string &name) {
  std::istringstream in(state);
  std::string w;
  while (in >> w) {
    if (w.rfind(name + "=", 0) == 0) return std::stoll(w.substr(name.size() + 1));
  }
  return -1;
}

// Sends a command and waits for its completion (or any reply after the acknowledgement).
bool Command(const char *visca) {
  g_client.SendTo(g_server, Datagram(0x0100, ++g_seq, HexBytes(visca)));
  Bytes b;
  return g_client.Recv(&b, kWaitMs) && g_client.Recv(&b, kWaitMs);
}

double TriggerPeriodUs() {
  std::istringstream in(Model("frame-times").substr(2));
  std::vector<double> t, d;
  double x;
  while (in >> x) t.push_back(x);
  for (size_t i = 1; i < t.size(); ++i) d.push_back(t[i] - t[i - 1]);
  return Percentile(d, 0.5);
}

bool StartCamera() {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.with_devsim_and_peers = true;
  std::string err;
  if (!g_sb->Start(o, &err) || !g_sb->WaitForLog("camctl", "Function_table system", kBootMs)) {
    fprintf(stderr, "camera did not start: %s\n", err.c_str());
    return false;
  }
  if (g_client.Bind(g_sb->host_addr().c_str(), 0) != 0) return false;
  g_server = Addr(g_sb->camera_addr().c_str(), 52381);
  for (int i = 0; i < kBootMs / 100; ++i) {
    g_client.SendTo(g_server, HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes b;
    if (g_client.Recv(&b, 100)) return true;
  }
  return false;
}

void BM_ZoomStopToModuleFrame(benchmark::State &state) {
  std::vector<double> latency_us;
  double period_us = 0;
  for (auto _ : state) {
    latency_us.clear();
    bool tele = true;
    for (int i = 0; i < kStops; ++i) {
      if (!Command(tele ? "81 01 04 07 27 FF" : "81 01 04 07 37 FF")) {
        state.SkipWithError("zoom command not completed");
        return;
      }
      tele = !tele;
      for (int k = 0; k < 200 && Field(Model("state"), "zoom_speed") != 7; ++k) usleep(1000);
      usleep(50000);
      const uint64_t t0 = NowUs();
      g_client.SendTo(g_server, Datagram(0x0100, ++g_seq, HexBytes("81 01 04 07 00 FF")));
      long long stop = 0;
      for (int k = 0; k < 2000; ++k) {
        stop = Field(Model("state"), "zoom_stop_us");
        if (stop > 0 && uint64_t(stop) >= t0) break;
        usleep(500);
      }
      Bytes b;
      g_client.Recv(&b, kWaitMs);
      g_client.Recv(&b, kWaitMs);
      if (stop > 0 && uint64_t(stop) >= t0) latency_us.push_back(double(uint64_t(stop) - t0));
    }
    period_us = TriggerPeriodUs();
  }
  const double p50 = Percentile(latency_us, 0.5), p99 = Percentile(latency_us, 0.99);
  state.counters["stop_p50_us"] = p50;
  state.counters["stop_p99_us"] = p99;
  state.counters["trigger_period_us"] = period_us;
  state.counters["p50_over_period"] = period_us > 0 ? p50 / period_us : 0;
  state.counters["p99_over_period"] = period_us > 0 ? p99 / period_us : 0;
  state.counters["samples"] = double(latency_us.size());
}

// CPU time (ns, from schedstat) of camctl's module synchronisation task inside the sandbox: the
// thread that runs every 3A exchange and the handling of the module's frame.
long long SyncTaskCpuNs() {
  camsim::RunResult r = g_sb->RunShell(
      "for t in /proc/$(pidof camctl)/task/*; do "
      "[ \"$(cat $t/comm)\" = Sync_CM_Task ] && cut -d' ' -f1 $t/schedstat; done",
      5000);
  return atoll(r.output.c_str());
}

double ThreadCpuUs() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

void BM_CpuPerExchange(benchmark::State &state) {
  double per_exchange_us = 0, bare_us = 0;
  for (auto _ : state) {
    const long long f0 = Field(Model("state"), "frames");
    const long long c0 = SyncTaskCpuNs();
    sleep(kCpuWindowS);
    const long long f1 = Field(Model("state"), "frames");
    const long long c1 = SyncTaskCpuNs();
    per_exchange_us = f1 > f0 ? double(c1 - c0) / 1000.0 / double(f1 - f0) : 0;

    BoardSim_SetSocketPath(g_sb->HostPath("/tmp/devsim.sock").c_str());
    const int fd = BoardSpi_Open(1);  // a bus without a model: the bare round trip
    if (fd < 0) {
      state.SkipWithError("devsim not reachable");
      return;
    }
    uint8_t tx[516] = {}, rx[516];
    BoardSpiXfer x = {tx, rx, sizeof tx, 18000000, 10, 16};
    const double t0 = ThreadCpuUs();
    for (int i = 0; i < kBareTransfers; ++i) BoardSpi_Transfer(fd, &x);
    bare_us = (ThreadCpuUs() - t0) / kBareTransfers;
    BoardSpi_Close(fd);
  }
  state.counters["camctl_cpu_per_exchange_us"] = per_exchange_us;
  state.counters["bare_spi_roundtrip_cpu_us"] = bare_us;
  state.counters["ratio"] = bare_us > 0 ? per_exchange_us / bare_us : 0;
}

}  // namespace

BENCHMARK(BM_ZoomStopToModuleFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuPerExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  camsim::Sandbox sb;
  g_sb = &sb;
  if (!StartCamera()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sb.Stop();
  return 0;
}
