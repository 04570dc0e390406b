// Round-trip latency of visca_netd from a UDP client on loopback, p50 and p99, each as a ratio
// to a bare UDP echo (a separate process, same loopback) measured in the same run:
//   control reset, syntax error (made by the server, through its reply queue), and for an
//   accept-only command the acknowledgement and the completion, with a minimal camctl stand-in
//   thread that acknowledges and completes every command at once.
// Runs in its own IPC and network namespaces (root).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "netd_harness.h"
#include "runtime/msgq.h"

using namespace netd_test;

namespace {

constexpr uint16_t kEchoPort = 40000;
constexpr uint16_t kViscaPort = 52381;
constexpr int kIterations = 20000;

std::map<std::string, std::vector<double>> g_samples;  // microseconds per case
// Breakdown of the acknowledgement path, on the steady clock (ns): when the camctl stand-in got
// the command record, and when it had posted its acknowledgement.
std::atomic<int64_t> g_cmd_seen_ns{0};
std::atomic<int64_t> g_ack_posted_ns{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One request, one reply; the reply time in microseconds goes to the case's samples.
void RoundTrip(benchmark::State &state, const char *name, uint16_t port, const Bytes &request,
               size_t want_len) {
  UdpClient client;
  if (client.Bind("127.0.0.2", 0) != 0) {
    state.SkipWithError("bind");
    return;
  }
  const sockaddr_in to = Addr("127.0.0.1", port);
  std::vector<double> &samples = g_samples[name];
  Bytes reply;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    client.SendTo(to, request);
    if (!client.Recv(&reply, kWaitMs) || reply.size() != want_len) {
      state.SkipWithError("no reply");
      return;
    }
    samples.push_back(Us(std::chrono::steady_clock::now() - t0));
  }
  state.counters["p50_us"] = Percentile(samples, 0.50);
  state.counters["p99_us"] = Percentile(samples, 0.99);
}

void BM_UdpEcho(benchmark::State &state) {
  RoundTrip(state, "echo", kEchoPort, Datagram(0x0200, 1, HexBytes("01")), 9);
}

void BM_ControlReset(benchmark::State &state) {
  RoundTrip(state, "control_reset", kViscaPort, HexBytes("02 00 00 01 00 00 00 07 01"), 9);
}

void BM_SyntaxError(benchmark::State &state) {
  RoundTrip(state, "syntax_error", kViscaPort,
            Datagram(0x0100, 2, HexBytes("81 01 04 07 02 03 FF")), 12);
}

// Acknowledgement and completion of an accept-only command (zoom stop).
void BM_AckAndCompletion(benchmark::State &state) {
  UdpClient client;
  if (client.Bind("127.0.0.2", 0) != 0) {
    state.SkipWithError("bind");
    return;
  }
  const sockaddr_in to = Addr("127.0.0.1", kViscaPort);
  const Bytes request = Datagram(0x0100, 3, HexBytes("81 01 04 07 00 FF"));
  std::vector<double> &acks = g_samples["ack"];
  std::vector<double> &done = g_samples["completion"];
  std::vector<double> &at_camctl = g_samples["record_at_camctl"];
  std::vector<double> &ack_posted = g_samples["ack_posted"];
  Bytes reply;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    client.SendTo(to, request);
    if (!client.Recv(&reply, kWaitMs) || reply.size() != 11 || reply[9] != 0x41) {
      state.SkipWithError("no acknowledgement");
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!client.Recv(&reply, kWaitMs) || reply.size() != 11 || reply[9] != 0x51) {
      state.SkipWithError("no completion");
      return;
    }
    const auto t2 = std::chrono::steady_clock::now();
    acks.push_back(Us(t1 - t0));
    done.push_back(Us(t2 - t0));
    const int64_t t0_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    at_camctl.push_back(static_cast<double>(g_cmd_seen_ns.load() - t0_ns) / 1000.0);
    ack_posted.push_back(static_cast<double>(g_ack_posted_ns.load() - t0_ns) / 1000.0);
  }
  state.counters["ack_p50_us"] = Percentile(acks, 0.50);
  state.counters["ack_p99_us"] = Percentile(acks, 0.99);
  state.counters["done_p50_us"] = Percentile(done, 0.50);
  state.counters["done_p99_us"] = Percentile(done, 0.99);
}

BENCHMARK(BM_UdpEcho)->Iterations(kIterations);
BENCHMARK(BM_ControlReset)->Iterations(kIterations);
BENCHMARK(BM_SyntaxError)->Iterations(kIterations);
BENCHMARK(BM_AckAndCompletion)->Iterations(kIterations);

[[noreturn]] void EchoServer() {
  UdpClient s;
  if (s.Bind("127.0.0.1", kEchoPort) != 0) _exit(1);
  uint8_t buf[64];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n =
        recvfrom(s.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n > 0)
      sendto(s.fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
  }
}

// camctl's part, kept minimal: every command is acknowledged on socket 0 and completed. A
// record with source 0 (posted by main at the end) stops it.
void CamctlLoop(CamctlStandIn *camctl) {
  for (;;) {
    FuncCmdMsg cmd;
    if (OrvaneMsgGet_Serve(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &cmd, MSGSIZE_FUNC_CMD) != 1) continue;
    if (cmd.source == 0) return;
    g_cmd_seen_ns = NowNs();
    camctl->Status(cmd, 0, 1);
    g_ack_posted_ns = NowNs();
    camctl->Status(cmd, 0, 2);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (unshare(CLONE_NEWIPC) != 0 || EnterNewNetNs() != 0) {
    fprintf(stderr, "needs root: own IPC and network namespaces\n");
    return 2;
  }
  const pid_t echo = fork();
  if (echo == 0) EchoServer();
  CamctlStandIn camctl;
  NetdProcess netd;
  if (camctl.Setup() != 0 || netd.Start(VISCA_NETD_BINARY) != 0) {
    fprintf(stderr, "visca_netd did not start\n%s", netd.Log().c_str());
    kill(echo, SIGKILL);
    return 1;
  }
  std::thread stand_in(CamctlLoop, &camctl);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const FuncCmdMsg quit{};
  OrvaneMsgSnd(MSGKEY_CONTROL, MSGTYPE_CTRL_CMD, &quit, MSGSIZE_FUNC_CMD);
  stand_in.join();
  netd.Stop();
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);

  const std::vector<double> &floor = g_samples["echo"];
  const double f50 = Percentile(floor, 0.50), f99 = Percentile(floor, 0.99);
  printf("\nround trips on loopback, ratio to bare UDP echo (echo p50 %.1f us, p99 %.1f us)\n", f50,
         f99);
  printf("%-16s %10s %10s %10s %10s\n", "case", "p50_us", "p99_us", "p50_ratio", "p99_ratio");
  for (const char *name :
       {"control_reset", "syntax_error", "ack", "completion", "record_at_camctl", "ack_posted"}) {
    const std::vector<double> &s = g_samples[name];
    const double p50 = Percentile(s, 0.50), p99 = Percentile(s, 0.99);
    printf("%-16s %10.1f %10.1f %10.2f %10.2f\n", name, p50, p99, f50 > 0 ? p50 / f50 : 0,
           f99 > 0 ? p99 / f99 : 0);
  }
  const double ack50 = Percentile(g_samples["ack"], 0.50);
  printf("acknowledgement within 2x echo at p50: %s\n", f50 > 0 && ack50 <= 2 * f50 ? "yes" : "no");
  return 0;
}
