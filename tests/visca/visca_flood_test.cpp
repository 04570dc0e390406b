// Floods against the whole camera in a sandbox: four VISCA clients send far more than camctl
// can serve, a fifth asks for the power state every 100 ms. The camera must stay answering:
// every flood datagram gets an answer (or "command buffer full") unless a receive buffer
// dropped it, the fifth client is answered in time throughout, and after the flood too.
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_sandbox.h"

using namespace netd_test;

namespace {

constexpr int kFloodClients = 4;
constexpr int kFloodRatePerSecond = 2000;
constexpr int kFloodMs = 10000;
constexpr int kFloodCount = kFloodRatePerSecond * kFloodMs / 1000;
constexpr int kProbeEveryMs = 100;
constexpr int kProbeAnswerMs = 300;
constexpr int kAfterFloodMs = 1000;  // the fifth client goes on asking this long afterwards
constexpr int kStragglerMs = 3000;   // longest wait for the last answers of the flood
constexpr int kBigBuffer = 8 << 20;

using Clock = std::chrono::steady_clock;

uint32_t SeqOf(const uint8_t *b) {
  return (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
}

// One flooding client: a sender paced to the rate and a reader that notes which sequence
// numbers were answered, and how many datagrams its own socket dropped.
struct Flooder {
  UdpClient sock;
  const char *payload;
  uint16_t type;
  std::vector<uint8_t> answered = std::vector<uint8_t>(kFloodCount + 1, 0);
  std::atomic<int> answers{0};
  std::atomic<int> buffer_full{0};
  std::atomic<uint32_t> own_drops{0};
  std::atomic<bool> reading{true};

  bool Open(const std::string &addr) {
    if (sock.Bind(addr.c_str(), 0) != 0) return false;
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUFFORCE, &kBigBuffer, sizeof kBigBuffer);
    const int on = 1;
    return setsockopt(sock.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  }
  void Send(const sockaddr_in &server) {
    const Clock::time_point start = Clock::now();
    for (int sent = 0; sent < kFloodCount;) {
      const auto elapsed_us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      const int due = static_cast<int>(elapsed_us * kFloodRatePerSecond / 1000000) + 1;
      while (sent < due && sent < kFloodCount) {
        ++sent;
        sock.SendTo(server, Datagram(type, static_cast<uint32_t>(sent), HexBytes(payload)));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));  // pacing, not a wait
    }
  }
  void Read() {
    uint8_t buf[256];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    while (reading.load()) {
      Bytes b;
      pollfd p{sock.fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(sock.fd, &msg, 0);
      if (n < 11) continue;  // the shortest reply: header and "90 4y FF"
      for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          uint32_t drops;
          memcpy(&drops, CMSG_DATA(c), sizeof drops);
          own_drops.store(drops);
        }
      }
      const uint32_t seq = SeqOf(buf);
      if (seq >= 1 && seq <= static_cast<uint32_t>(kFloodCount) && answered[seq] == 0) {
        answered[seq] = 1;
        answers.fetch_add(1);
      }
      if (buf[8] == 0x90 && buf[9] == 0x60 && buf[10] == 0x03) buffer_full.fetch_add(1);
    }
  }
  int Unanswered() const { return kFloodCount - answers.load(); }
};

class ViscaFloodTest : public cam_test::ViscaCameraTest {
 protected:
  // The camera's "Udp: RcvbufErrors" counter, from its network namespace.
  long CameraRcvbufErrors() {
    camsim::RunResult r = sb_.Run({"cat", "/proc/net/snmp"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string header, values;
    while (std::getline(lines, header)) {
      if (header.rfind("Udp: ", 0) != 0) continue;
      std::getline(lines, values);
      std::istringstream h(header), v(values);
      std::string name, value;
      while (h >> name && v >> value) {
        if (name == "RcvbufErrors") return std::stol(value);
      }
    }
    ADD_FAILURE() << "no Udp: RcvbufErrors in\n" << r.output;
    return 0;
  }
};

TEST_F(ViscaFloodTest, FloodingClientsLeaveTheCameraAnswering) {
  const long drops_before = CameraRcvbufErrors();
  Flooder flooders[kFloodClients];
  for (int i = 0; i < kFloodClients; ++i) {
    // Two clients flood with inquiries, two with a command (clearing the error code, which
    // writes nothing to flash).
    flooders[i].payload = i < 2 ? "81 09 04 00 FF" : "81 02 02 02 FF";
    flooders[i].type = i < 2 ? 0x0110 : 0x0100;
    ASSERT_TRUE(flooders[i].Open(sb_.host_addr()));
  }
  std::vector<std::thread> threads;
  for (Flooder &f : flooders) threads.emplace_back([&f] { f.Read(); });

  // The fifth client: its own socket, one power inquiry every 100 ms, each to be answered with
  // the power state within 300 ms.
  std::atomic<bool> flooding{true};
  std::vector<std::string> late;
  int probes = 0;
  std::thread prober([&] {
    UdpClient probe;
    if (probe.Bind(sb_.host_addr().c_str(), 0) != 0) {
      late.push_back("cannot bind");
      return;
    }
    Clock::time_point flood_end{};
    for (uint32_t seq = 0x70000000;; ++seq) {
      const Clock::time_point sent_at = Clock::now();
      if (!flooding.load() && flood_end == Clock::time_point{}) flood_end = sent_at;
      if (flood_end != Clock::time_point{} &&
          sent_at - flood_end > std::chrono::milliseconds(kAfterFloodMs)) {
        return;
      }
      ++probes;
      probe.SendTo(server_, Datagram(0x0110, seq, HexBytes("81 09 04 00 FF")));
      const std::string want = HexString(Datagram(0x0111, seq, HexBytes("90 50 02 FF")));
      std::string got = "no reply";
      for (;;) {
        const auto left = std::chrono::milliseconds(kProbeAnswerMs) - (Clock::now() - sent_at);
        const int left_ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        Bytes b;
        if (left_ms <= 0 || !probe.Recv(&b, left_ms)) break;
        if (b.size() >= 8 && SeqOf(b.data()) == seq) {
          got = HexString(b);
          break;
        }
      }
      if (got != want) late.push_back(std::to_string(seq) + ": " + got);
      std::this_thread::sleep_until(sent_at + std::chrono::milliseconds(kProbeEveryMs));
    }
  });

  std::vector<std::thread> senders;
  for (Flooder &f : flooders) senders.emplace_back([&f, this] { f.Send(server_); });
  for (std::thread &t : senders) t.join();
  flooding.store(false);
  prober.join();

  // The last answers of the flood, then the drop counters.
  const Clock::time_point wait_end = Clock::now() + std::chrono::milliseconds(kStragglerMs);
  auto all_answered = [&] {
    for (const Flooder &f : flooders) {
      if (f.Unanswered() != 0) return false;
    }
    return true;
  };
  while (!all_answered() && Clock::now() < wait_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (Flooder &f : flooders) f.reading.store(false);
  for (std::thread &t : threads) t.join();
  const long camera_drops = CameraRcvbufErrors() - drops_before;

  long unanswered = 0, own_drops = 0, buffer_full = 0;
  std::ostringstream per_client;
  for (const Flooder &f : flooders) {
    unanswered += f.Unanswered();
    own_drops += f.own_drops.load();
    buffer_full += f.buffer_full.load();
    per_client << f.payload << ": " << f.Unanswered() << " unanswered (first";
    int shown = 0;
    for (int seq = 1; seq <= kFloodCount && shown < 5; ++seq) {
      if (f.answered[seq] == 0) {
        per_client << " " << seq;
        ++shown;
      }
    }
    per_client << "), " << f.buffer_full.load() << " buffer full\n";
  }
  EXPECT_LE(unanswered, camera_drops + own_drops)
      << "datagrams neither answered nor dropped by a receive buffer\n"
      << per_client.str();
  EXPECT_GT(buffer_full, 0) << "a flood this size cannot all be served";
  EXPECT_TRUE(late.empty()) << late.size() << " of " << probes << " late, first: " << late[0];
  RecordProperty("unanswered", static_cast<int>(unanswered));
  RecordProperty("camera_drops", static_cast<int>(camera_drops));
  RecordProperty("buffer_full", static_cast<int>(buffer_full));
}

}  // namespace
