// Network start of the simulated camera: from launching the sandbox (DHCP server on its LAN,
// the EEPROM model holding the camera's MAC) to the first answer of a VISCA inquiry sent to the
// camera's leased address. The floor is the same launch with a program that prints one line,
// measured in the same run; the ratio is printed at the end. Each iteration is a whole sandbox.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "sandbox_client.h"

namespace {

constexpr int kBootMs = 60000;
constexpr int kIterations = 5;
constexpr int kAskEveryMs = 50;

camsim::SandboxOptions Options(const std::string &program) {
  camsim::SandboxOptions o;
  o.programs = {program};
  o.extra_args = {"--dhcp"};
  o.devsim = {"@BUILD@/sim/devsim/devsim --socket /tmp/devsim.sock --flash @RUN@/flash/eeprom"};
  o.wait_files = {"/tmp/devsim.sock"};
  o.start_timeout_ms = kBootMs;
  return o;
}

// Sends the power inquiry to addr every kAskEveryMs until an answer arrives; false at the bound.
bool FirstViscaAnswer(const std::string &host, const std::string &addr, int bound_ms) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(52381);
  inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
  bool answered = false;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) {
    const uint8_t inquiry[] = {0x01, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00,
                               0x01, 0x81, 0x09, 0x04, 0x00, 0xFF};
    for (int waited = 0; waited < bound_ms && !answered; waited += kAskEveryMs) {
      sendto(fd, inquiry, sizeof inquiry, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, kAskEveryMs) == 1) {
        uint8_t reply[64];
        answered = recv(fd, reply, sizeof reply, 0) > 8;
      }
    }
  }
  if (fd >= 0) close(fd);
  return answered;
}

void BM_SandboxPrintLineFloor(benchmark::State &state) {
  for (auto _ : state) {
    camsim::Sandbox sb;
    std::string err;
    const auto t0 = std::chrono::steady_clock::now();
    if (!sb.Start(Options("sh:echo floor-ready"), &err) ||
        !sb.WaitForLog("sh-echo", "floor-ready", kBootMs)) {
      state.SkipWithError(("launch failed: " + err).c_str());
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    sb.Stop();
  }
}

void BM_LaunchToViscaAtLease(benchmark::State &state) {
  for (auto _ : state) {
    camsim::Sandbox sb;
    std::string err;
    const auto t0 = std::chrono::steady_clock::now();
    if (!sb.Start(Options("camctl"), &err) ||
        !FirstViscaAnswer(sb.host_addr(), sb.camera_addr(), kBootMs)) {
      state.SkipWithError(("no VISCA answer at the lease: " + err).c_str());
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    sb.Stop();
  }
}

BENCHMARK(BM_SandboxPrintLineFloor)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchToViscaAtLease)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (!r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

double Find(const std::map<std::string, double> &m, const std::string &prefix) {
  for (const auto &[name, v] : m) {
    if (name.rfind(prefix, 0) == 0) return v;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double floor_ms = Find(reporter.ms, "BM_SandboxPrintLineFloor");
  const double lease_ms = Find(reporter.ms, "BM_LaunchToViscaAtLease");
  if (floor_ms <= 0 || lease_ms <= 0) {
    fprintf(stderr, "a benchmark did not run\n");
    return 1;
  }
  printf("floor: sandbox launch (LAN with a DHCP server) to a printed line: %.1f ms\n", floor_ms);
  printf("sandbox launch to the first VISCA answer at the leased address: %.1f ms = %.2f x floor\n",
         lease_ms, lease_ms / floor_ms);
  return 0;
}
