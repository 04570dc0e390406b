// Start-up time of camctl in the sandbox: from launching the sandbox to "Function_table system
// 1" in camctl's log, with the sandbox's device models and peers running. The floor is the same
// launch with a program that prints one line, measured in the same run; the ratio is printed at
// the end, and the start-up is set against what camctl reports it waited: the prescribed pauses
// and pulses, and its peers (camera module, pan/tilt homing). Each iteration is a whole sandbox,
// timed by hand.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <string>

#include "sandbox_client.h"

namespace {

constexpr int kBootMs = 30000;
constexpr int kIterations = 8;
constexpr char kPrescribedLine[] = "start-up: ";
constexpr char kPeerWaitLine[] = "ms waiting for peers";
constexpr double kTargetMarginMs = 150;

// The waits camctl's start-up itself prescribes (pauses after shell commands, board pulses), as
// camctl reports them at ready; summed over the iterations.
double g_prescribed_ms = 0;
int g_prescribed_runs = 0;
// The start-up's measured waits for its peers (camera module, pan/tilt homing), likewise.
double g_peer_ms = 0;

// Launches a sandbox running program and times until text appears in log; -1 on failure.
double LaunchSeconds(const std::string &program, const std::string &log, const char *text) {
  camsim::SandboxOptions o;
  o.programs = {program};
  o.with_devsim_and_peers = true;
  o.start_timeout_ms = kBootMs;
  camsim::Sandbox sb;
  std::string err;
  const auto t0 = std::chrono::steady_clock::now();
  if (!sb.Start(o, &err) || !sb.WaitForLog(log, text, kBootMs)) {
    fprintf(stderr, "launch of %s failed: %s\n", program.c_str(), err.c_str());
    return -1;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string camctl_log = sb.ReadLog("camctl");
  const size_t at = camctl_log.find(kPrescribedLine);
  const size_t peers = camctl_log.find(kPeerWaitLine);
  const size_t prescribed = camctl_log.find("ms of prescribed waits");
  if (log == "camctl" && at != std::string::npos && peers != std::string::npos &&
      prescribed != std::string::npos) {
    // "start-up: N ms waiting for peers ..." and "start-up: M ms of prescribed waits".
    g_peer_ms += atof(camctl_log.c_str() + camctl_log.rfind(kPrescribedLine, peers) +
                      strlen(kPrescribedLine));
    g_prescribed_ms += atof(camctl_log.c_str() + camctl_log.rfind(kPrescribedLine, prescribed) +
                            strlen(kPrescribedLine));
    ++g_prescribed_runs;
  }
  sb.Stop();
  return s;
}

void Run(benchmark::State &state, const std::string &program, const std::string &log,
         const char *text) {
  for (auto _ : state) {
    const double s = LaunchSeconds(program, log, text);
    if (s < 0) {
      state.SkipWithError("sandbox launch failed");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_SandboxPrintLineFloor(benchmark::State &state) {
  Run(state, "sh:echo floor-ready", "sh-echo", "floor-ready");
}
void BM_CamctlToReady(benchmark::State &state) {
  Run(state, "camctl", "camctl", "Function_table system 1");
}
BENCHMARK(BM_SandboxPrintLineFloor)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CamctlToReady)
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
  const double camctl_ms = Find(reporter.ms, "BM_CamctlToReady");
  if (floor_ms <= 0 || camctl_ms <= 0) {
    fprintf(stderr, "a benchmark did not run\n");
    return 1;
  }
  printf("floor: sandbox launch to a printed line: %.1f ms\n", floor_ms);
  printf("sandbox launch to \"Function_table system 1\": %.1f ms = %.2f x floor\n", camctl_ms,
         camctl_ms / floor_ms);
  if (g_prescribed_runs > 0) {
    // The start-up does not wait for a lease: the DHCP monitor runs beside it.
    const double prescribed = g_prescribed_ms / g_prescribed_runs;
    const double peers = g_peer_ms / g_prescribed_runs;
    const double startup = camctl_ms - floor_ms;
    const double rest = startup - prescribed - peers;
    printf(
        "start-up (launch to ready minus floor): %.1f ms; prescribed waits %.1f ms; waits for "
        "peers %.1f ms; the rest %.1f ms (target <= %.0f ms) %s\n",
        startup, prescribed, peers, rest, kTargetMarginMs,
        rest <= kTargetMarginMs ? "met" : "NOT met");
  }
  return 0;
}
