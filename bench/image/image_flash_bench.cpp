// The flash cost of a held brightness key: from sending an exposure-compensation step (which
// writes the current image-mode file) to its completion, over VISCA over IP against a whole
// simulated camera, p50 and p99, each as a ratio to a manual-gain step (same path, no file)
// measured in the same run, interleaved so both see the same load.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 40000;
constexpr int kSteps = 400;
constexpr int kReplyMs = 5000;
constexpr uint16_t kCommand = 0x0100;

struct Client {
  UdpClient udp;
  sockaddr_in camera{};
  uint32_t seq = 0;
  // Sends one command; the microseconds until its completion (-1 on a refusal or no reply).
  double Step(const char *visca) {
    const auto t0 = std::chrono::steady_clock::now();
    udp.SendTo(camera, Datagram(kCommand, ++seq, HexBytes(visca)));
    for (;;) {
      Bytes b;
      if (!udp.Recv(&b, kReplyMs) || b.size() < 10) return -1;
      const uint8_t kind = b[9] & 0xF0;
      if (kind == 0x40) continue;  // acknowledgement
      if (kind != 0x50) return -1;
      return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
          .count();
    }
  }
};

}  // namespace

int main() {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.with_devsim_and_peers = true;
  camsim::Sandbox sb;
  std::string err;
  if (!sb.Start(o, &err) || !sb.WaitForLog("camctl", "Function_table system", kBootMs)) {
    fprintf(stderr, "camera sandbox did not start: %s\n", err.c_str());
    return 1;
  }
  Client c;
  if (c.udp.Bind(sb.host_addr().c_str(), 0) != 0) return 1;
  c.camera = Addr(sb.camera_addr().c_str(), 52381);
  bool up = false;
  for (int i = 0; i < kBootMs / 100 && !up; ++i) {
    c.udp.SendTo(c.camera, HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes b;
    up = c.udp.Recv(&b, 100);
  }
  // Manual exposure (gain steps allowed) with compensation on (level steps allowed).
  if (!up || c.Step("81 01 04 39 03 FF") < 0 || c.Step("81 01 04 3E 02 FF") < 0) {
    fprintf(stderr, "camera does not answer\n");
    return 1;
  }
  std::vector<double> gain, expcomp;
  for (int i = 0; i < kSteps; ++i) {
    // Up and down in turn, so neither value stops at the end of its range.
    const bool up_step = (i / 2) % 2 == 0;
    const double g = c.Step(up_step ? "81 01 04 0C 02 FF" : "81 01 04 0C 03 FF");
    const double e = c.Step(up_step ? "81 01 04 0E 02 FF" : "81 01 04 0E 03 FF");
    if (g < 0 || e < 0) {
      fprintf(stderr, "step %d not completed\n", i);
      return 1;
    }
    gain.push_back(g);
    expcomp.push_back(e);
  }
  sb.Stop();
  const double g50 = Percentile(gain, 0.5), g99 = Percentile(gain, 0.99);
  const double e50 = Percentile(expcomp, 0.5), e99 = Percentile(expcomp, 0.99);
  printf("manual gain step (floor):        p50 %8.0f us  p99 %8.0f us\n", g50, g99);
  printf("exposure compensation step:      p50 %8.0f us  p99 %8.0f us\n", e50, e99);
  printf("ratio (compensation / gain):     p50 %8.2f     p99 %8.2f\n", e50 / g50, e99 / g99);
  return 0;
}
