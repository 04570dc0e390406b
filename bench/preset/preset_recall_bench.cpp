// Latency of a preset recall as far as the head: from the recall datagram of a VISCA-over-IP
// controller on the host end of the camera's LAN to the first XTARGET write (either axis) that
// the tmc5041 model in devsim logs, p50 and p99, as ratios to a bare UDP echo round trip inside
// the camera's network namespace measured in the same run. Recalls alternate between two presets
// at different pan positions, so that each recall moves the head. The model's log is polled
// through devsim's control socket; that round trip is part of the figures.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "devsim_client.h"
#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 40000;
constexpr int kRecalls = 60;
constexpr int kEchoes = 400;
constexpr int kMoveMs = 20000;
constexpr int kXtargetMs = 5000;
constexpr uint16_t kEchoPort = 40000;
constexpr uint16_t kViscaPort = 52381;
constexpr int kEchoRunMs = 600000;
constexpr int kLeaseMs = 20000;  // after ready: eth0 holds its lease

using Clock = std::chrono::steady_clock;

struct Bench {
  camsim::Sandbox sb;
  std::thread echo;
  std::atomic<bool> echo_ended{false};
  UdpClient client;
  sockaddr_in visca{}, echo_addr{};
  std::string devsim;
  uint32_t seq = 1;

  bool Start() {
    camsim::SandboxOptions o;
    o.programs = {"camctl"};
    o.with_devsim_and_peers = true;
    o.start_timeout_ms = kBootMs;
    o.extra_args = {"--dhcp"};  // camctl leases the camera's address from the LAN's server
    std::string err, got;
    if (!sb.Start(o, &err)) {
      fprintf(stderr, "%s\n", err.c_str());
      return false;
    }
    if (!sb.WaitForLog("camctl", "Function_table system", kBootMs) ||
        !sb.WaitEth0Address(sb.camera_addr(), kLeaseMs, &got)) {
      fprintf(stderr, "not ready with its lease (eth0 \"%s\")\n", got.c_str());
      return false;
    }
    echo = std::thread([this] {
      sb.Run({CAMERA_UDP_ECHO}, kEchoRunMs);
      echo_ended = true;
    });
    if (client.Bind(sb.host_addr().c_str(), 0) != 0) return false;
    visca = Addr(sb.camera_addr().c_str(), kViscaPort);
    echo_addr = Addr(sb.camera_addr().c_str(), kEchoPort);
    devsim = sb.HostPath("/tmp/devsim.sock");
    for (int waited = 0; waited < kBootMs; waited += 100) {
      Bytes b;
      client.SendTo(visca, HexBytes("02 00 00 01 00 00 00 00 01"));
      const bool server = client.Recv(&b, 100);
      client.SendTo(echo_addr, HexBytes("01"));
      if (server && client.Recv(&b, 100)) {
        while (client.Recv(&b, 200)) {
        }
        return WaitHomed();
      }
    }
    return false;
  }
  // The head homes at boot and comes back to 0.
  bool WaitHomed() {
    for (int waited = 0; waited < kBootMs; waited += 50) {
      std::string pan, tilt;
      if (Devsim_Control(devsim, "spi 2 axis pan", &pan) == 0 &&
          Devsim_Control(devsim, "spi 2 axis tilt", &tilt) == 0 && pan.find("ok pos=0 ") == 0 &&
          pan.find("moving=0") != std::string::npos && tilt.find("ok pos=0 ") == 0 &&
          tilt.find("moving=0") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Stop() {
    // The echo ends on "quit"; sent again while it runs, as a datagram may be lost.
    for (int waited = 0; echo.joinable() && !echo_ended && waited < kBootMs; waited += 100) {
      client.SendTo(echo_addr, Bytes{'q', 'u', 'i', 't'});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sb.Stop();  // ends the echo too, if it is still running
    if (echo.joinable()) echo.join();
  }
  // A command's acknowledgement and completion.
  bool Command(const char *payload) {
    client.SendTo(visca, Datagram(0x0100, ++seq, HexBytes(payload)));
    Bytes ack, done;
    if (client.Recv(&ack, kMoveMs) && HexString(ack).find("90 4") != std::string::npos &&
        client.Recv(&done, kMoveMs) && HexString(done).find("90 5") != std::string::npos) {
      return true;
    }
    fprintf(stderr, "%s: answered %s / %s\n", payload, HexString(ack).c_str(),
            HexString(done).c_str());
    return false;
  }
  // The log's total line count, and whether an XTARGET write came after line from.
  bool Log(size_t from, size_t *total, bool *xtarget) {
    std::string answer;
    if (Devsim_Control(devsim, "log " + std::to_string(from), &answer) != 0) return false;
    const size_t t = answer.find("total=");
    if (t == std::string::npos) return false;
    *total = std::stoul(answer.substr(t + 6));
    *xtarget =
        answer.find("bus=2 ") != std::string::npos &&
        (answer.find(" tx=AD") != std::string::npos || answer.find(" tx=CD") != std::string::npos);
    return true;
  }
  bool Recall(const char *payload, std::vector<double> *us) {
    size_t mark = 0;
    bool seen = false;
    if (!Log(0, &mark, &seen)) return false;
    const Clock::time_point t0 = Clock::now();
    client.SendTo(visca, Datagram(0x0100, ++seq, HexBytes(payload)));
    size_t total = 0;
    for (;;) {
      if (!Log(mark, &total, &seen)) return false;
      if (seen) break;
      if (Us(Clock::now() - t0) > kXtargetMs * 1000.0) {
        std::string tail;
        Devsim_Control(devsim, "log " + std::to_string(mark), &tail);
        fprintf(stderr, "no XTARGET write within %d ms; the model's log:\n%s\n", kXtargetMs,
                tail.substr(0, 3000).c_str());
        return false;
      }
    }
    us->push_back(Us(Clock::now() - t0));
    Bytes b;
    return client.Recv(&b, kMoveMs) && client.Recv(&b, kMoveMs);  // acknowledgement, completion
  }
  bool Echo(std::vector<double> *us) {
    const Clock::time_point t0 = Clock::now();
    client.SendTo(echo_addr, HexBytes("01"));
    Bytes b;
    if (!client.Recv(&b, kWaitMs)) return false;
    us->push_back(Us(Clock::now() - t0));
    return true;
  }
};

}  // namespace

int main() {
  Bench b;
  if (!b.Start()) {
    fprintf(stderr, "camera did not come up\n%s", b.sb.ReadLog("camctl").c_str());
    b.Stop();
    return 1;
  }
  // Preset 1 at pan 0x100, preset 2 at pan -0x100, at the fastest preset speed.
  bool ok = b.Command("81 01 06 20 07 FF") &&
            b.Command("81 01 06 02 18 14 00 01 00 00 00 00 00 00 FF") &&
            b.Command("81 01 04 3F 01 01 FF") &&
            b.Command("81 01 06 02 18 14 0F 0F 00 00 00 00 00 00 FF") &&
            b.Command("81 01 04 3F 01 02 FF");
  std::vector<double> recall, echo;
  for (int i = 0; ok && i < kRecalls; ++i) {
    ok = b.Recall(i % 2 == 0 ? "81 01 04 3F 02 01 FF" : "81 01 04 3F 02 02 FF", &recall);
    for (int j = 0; ok && j < kEchoes / kRecalls; ++j) ok = b.Echo(&echo);
  }
  b.Stop();
  if (!ok) {
    fprintf(stderr, "a request was not answered\n");
    return 1;
  }
  const double r50 = Percentile(recall, 0.5), r99 = Percentile(recall, 0.99);
  const double e50 = Percentile(echo, 0.5), e99 = Percentile(echo, 0.99);
  printf("%-36s %10s %10s %9s %9s\n", "case (us)", "p50", "p99", "p50/echo", "p99/echo");
  printf("%-36s %10.1f %10.1f %9.2f %9.2f\n", "UDP echo (floor)", e50, e99, 1.0, 1.0);
  printf("%-36s %10.1f %10.1f %9.2f %9.2f\n", "recall datagram -> first XTARGET", r50, r99,
         r50 / e50, r99 / e99);
  return 0;
}
