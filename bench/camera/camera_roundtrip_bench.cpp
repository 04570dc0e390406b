// Latency of the whole camera as a VISCA-over-IP controller sees it, from the host end of the
// camera's virtual LAN, p50 and p99, all measured in the same run:
//   floor       a bare UDP echo inside the camera's network namespace;
//   reset       the control reset (visca_netd alone);
//   ack, done   acknowledgement and completion of a command through camctl's dispatch (clearing
//               the error code: 81 02 02 02 FF, which writes nothing to flash);
//   power       the power inquiry through camctl's inquiry service;
// in a camera with the real camctl, and the acknowledgement again in a second camera where a
// minimal camctl stand-in answers every command at once. Rounds alternate between the cases so
// that a change of machine load touches all of them alike.
// Targets: real ack p50 <= 1.3x the stand-in's and <= 3x the echo; power p50 <= 3x the echo.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

constexpr int kBootMs = 30000;
constexpr int kLeaseMs = 20000;  // after ready: eth0 holds its lease
constexpr int kRounds = 40;      // the first argument may ask for fewer or more
constexpr int kPerRound = 25;    // samples of each case per round
constexpr uint16_t kEchoPort = 40000;
constexpr uint16_t kViscaPort = 52381;
constexpr int kEchoRunMs = 600000;
constexpr int kGapMs = 3;
// Closed loop: the next power inquiry as soon as the answer is in, for this long. camctl's main
// loop pauses 2 ms after each record it takes: at most 500 answers per second.
constexpr int kClosedLoopMs = 3000;
constexpr double kMainLoopPauseMs = 2.0;

using Clock = std::chrono::steady_clock;
std::map<std::string, std::vector<double>> g_us;

struct Camera {
  const char *name;
  camsim::Sandbox sb;
  std::thread echo;
  std::atomic<bool> echo_ended{false};
  UdpClient client;
  sockaddr_in visca{}, echo_addr{};
  uint32_t seq = 1;

  // camctl sets up eth0 itself and leases its address from the LAN's DHCP server (the same
  // address the launcher gives a camera without camctl); the measuring starts once it holds it.
  bool Start(const std::vector<std::string> &programs, int index, bool with_camctl) {
    camsim::SandboxOptions o;
    o.programs = programs;
    o.with_devsim_and_peers = true;
    o.index = index;
    o.start_timeout_ms = kBootMs;
    if (with_camctl) o.extra_args = {"--dhcp"};
    std::string err, got;
    if (!sb.Start(o, &err)) {
      fprintf(stderr, "%s: %s\n", name, err.c_str());
      return false;
    }
    if (with_camctl && (!sb.WaitForLog("camctl", "Function_table system", kBootMs) ||
                        !sb.WaitEth0Address(sb.camera_addr(), kLeaseMs, &got))) {
      fprintf(stderr, "%s: not ready with its lease (eth0 \"%s\")\n%s", name, got.c_str(),
              sb.ReadLog("camctl").c_str());
      return false;
    }
    echo = std::thread([this] {
      sb.Run({CAMERA_UDP_ECHO}, kEchoRunMs);
      echo_ended = true;
    });
    if (client.Bind(sb.host_addr().c_str(), 0) != 0) return false;
    visca = Addr(sb.camera_addr().c_str(), kViscaPort);
    echo_addr = Addr(sb.camera_addr().c_str(), kEchoPort);
    // Up when both the server and the echo answer.
    for (int waited = 0; waited < kBootMs; waited += 100) {
      Bytes b;
      client.SendTo(visca, HexBytes("02 00 00 01 00 00 00 00 01"));
      const bool server = client.Recv(&b, 100);
      client.SendTo(echo_addr, HexBytes("01"));
      if (server && client.Recv(&b, 100)) return Drain();
    }
    fprintf(stderr, "%s did not come up\n%s%s", name, sb.ReadLog("camctl").c_str(),
            sb.ReadLog("visca_netd").c_str());
    Stop();
    return false;
  }
  bool Drain() {
    Bytes b;
    while (client.Recv(&b, 200)) {
    }
    return true;
  }
  void Stop() {
    // The echo ends on "quit"; sent again while it runs, as a datagram may be lost.
    for (int waited = 0; !echo_ended && waited < kBootMs; waited += 100) {
      client.SendTo(echo_addr, Bytes{'q', 'u', 'i', 't'});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sb.Stop();  // ends the echo too, if it is still running
    echo.join();
  }
  void Report(const char *what) {
    fprintf(stderr, "%s: %s not answered (seq %u)\n%s%s", name, what, seq,
            sb.ReadLog("camctl").c_str(), sb.ReadLog("visca_netd").c_str());
  }
  // One request; the time until each of the expected replies, or false.
  bool Ask(const sockaddr_in &to, const Bytes &request, std::vector<const char *> want,
           std::vector<double> *us) {
    // A controller that waits a moment between requests: camctl's main loop pauses 2 ms after
    // each record it takes, and a request sent into that pause would measure the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    const Clock::time_point t0 = Clock::now();
    client.SendTo(to, request);
    for (const char *w : want) {
      Bytes b;
      if (!client.Recv(&b, kWaitMs)) {
        Report(w != nullptr ? w : "echo");
        return false;
      }
      if (w != nullptr && HexString(b).find(w) == std::string::npos) {
        fprintf(stderr, "%s: got %s, want %s\n", name, HexString(b).c_str(), w);
        return false;
      }
      us->push_back(Us(Clock::now() - t0));
    }
    return true;
  }
};

bool Echo(Camera &c, const std::string &key) {
  std::vector<double> us;
  if (!c.Ask(c.echo_addr, Datagram(0x0200, 1, HexBytes("01")), {nullptr}, &us)) return false;
  g_us[key].push_back(us[0]);
  return true;
}

bool Reset(Camera &c, const std::string &key) {
  std::vector<double> us;
  if (!c.Ask(c.visca, HexBytes("02 00 00 01 00 00 00 07 01"), {"02 01 00 01"}, &us)) return false;
  g_us[key].push_back(us[0]);
  return true;
}

bool Command(Camera &c, const std::string &prefix) {
  std::vector<double> us;
  if (!c.Ask(c.visca, Datagram(0x0100, ++c.seq, HexBytes("81 02 02 02 FF")), {"90 41", "90 51"},
             &us)) {
    return false;
  }
  g_us[prefix + "ack"].push_back(us[0]);
  g_us[prefix + "done"].push_back(us[1]);
  return true;
}

bool Power(Camera &c, const std::string &key) {
  std::vector<double> us;
  if (!c.Ask(c.visca, Datagram(0x0110, ++c.seq, HexBytes("81 09 04 00 FF")), {"90 50 02 FF"},
             &us)) {
    return false;
  }
  g_us[key].push_back(us[0]);
  return true;
}

// Answers per second in a closed loop of power inquiries; -1 when one was not answered.
double ClosedLoopRate(Camera &c) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kClosedLoopMs);
  const Clock::time_point start = Clock::now();
  int answers = 0;
  while (Clock::now() < end) {
    c.client.SendTo(c.visca, Datagram(0x0110, ++c.seq, HexBytes("81 09 04 00 FF")));
    Bytes b;
    if (!c.client.Recv(&b, kWaitMs)) {
      c.Report("closed loop");
      return -1;
    }
    ++answers;
  }
  return answers / std::chrono::duration<double>(Clock::now() - start).count();
}

void Row(const char *label, const std::string &key, const std::string &floor_key) {
  const double p50 = Percentile(g_us[key], 0.5), p99 = Percentile(g_us[key], 0.99);
  const double f50 = Percentile(g_us[floor_key], 0.5), f99 = Percentile(g_us[floor_key], 0.99);
  printf("%-34s %9.1f %9.1f %9.2f %9.2f\n", label, p50, p99, p50 / f50, p99 / f99);
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kRounds;
  Camera real{"camera (real camctl)"};
  Camera standin{"camera (camctl stand-in)"};
  if (!real.Start({"camctl"}, 1, true)) return 1;
  if (!standin.Start({CAMERA_CAMCTL_STANDIN, "visca_netd"}, 2, false)) {
    real.Stop();
    return 1;
  }
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    for (int i = 0; i < kPerRound && ok; ++i) ok = Echo(real, "echo");
    for (int i = 0; i < kPerRound && ok; ++i) ok = Reset(real, "reset");
    for (int i = 0; i < kPerRound && ok; ++i) ok = Command(real, "real_");
    for (int i = 0; i < kPerRound && ok; ++i) ok = Power(real, "power");
    for (int i = 0; i < kPerRound && ok; ++i) ok = Echo(standin, "standin_echo");
    for (int i = 0; i < kPerRound && ok; ++i) ok = Command(standin, "standin_");
  }
  const double closed_loop = ok ? ClosedLoopRate(real) : -1;
  real.Stop();
  standin.Stop();
  if (!ok || closed_loop < 0) {
    fprintf(stderr, "a request was not answered\n");
    return 1;
  }

  printf("\nround trips from the host end of the camera's LAN, %d samples each, %d ms apart\n",
         rounds * kPerRound, kGapMs);
  printf("%-34s %9s %9s %9s %9s\n", "case", "p50_us", "p99_us", "p50/echo", "p99/echo");
  Row("UDP echo in the camera", "echo", "echo");
  Row("control reset (visca_netd)", "reset", "echo");
  Row("command ack (real camctl)", "real_ack", "echo");
  Row("command completion (real camctl)", "real_done", "echo");
  Row("power inquiry (real camctl)", "power", "echo");
  Row("UDP echo in the stand-in camera", "standin_echo", "standin_echo");
  Row("command ack (stand-in)", "standin_ack", "standin_echo");
  Row("command completion (stand-in)", "standin_done", "standin_echo");

  const double real_ack = Percentile(g_us["real_ack"], 0.5);
  const double standin_ack = Percentile(g_us["standin_ack"], 0.5);
  const double echo = Percentile(g_us["echo"], 0.5);
  const double power = Percentile(g_us["power"], 0.5);
  printf("\ntargets (p50):\n");
  printf("  real ack / stand-in ack  %5.2f  (<= 1.30) %s\n", real_ack / standin_ack,
         real_ack / standin_ack <= 1.3 ? "met" : "NOT met");
  printf("  real ack / echo          %5.2f  (<= 3.00) %s\n", real_ack / echo,
         real_ack / echo <= 3.0 ? "met" : "NOT met");
  printf("  power inquiry / echo     %5.2f  (<= 3.00) %s\n", power / echo,
         power / echo <= 3.0 ? "met" : "NOT met");
  const double ceiling = 1000.0 / kMainLoopPauseMs;
  printf("  closed-loop power inquiries %.0f/s of a %.0f/s ceiling: %5.2f  (>= 0.95) %s\n",
         closed_loop, ceiling, closed_loop / ceiling,
         closed_loop / ceiling >= 0.95 ? "met" : "NOT met");
  return 0;
}
