// A camera sandbox with the device models and the AI program stand-in, a VISCA client, and the
// stand-in's logs and test socket.
#pragma once

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "identity_camera.h"

namespace identity_test {

constexpr uint32_t kAiInfoKey = 0x20240625;
constexpr uint32_t kTrackSetKey = 0x20240705;
constexpr uint16_t kViscaCommand = 0x0100;
constexpr int kRestartBoundMs = 3000;
// The settings monitor saves a changed AI last memory within one save cycle (15 s).
constexpr int kSaveBoundMs = 40000;
constexpr size_t kItem34Address = 452;
constexpr size_t kItem35Address = 461;

inline std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

inline bool ReadAll(const std::string &path, Bytes *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

template <typename Pred>
bool WaitFor(Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

class AiCameraTest : public IdentityCameraTest {
 protected:
  void BootFresh(const EepromImage &eeprom = EepromImage()) {
    Boot(eeprom);
    ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 1; }, kBootMs)) << sb_.ReadLog("camctl");
    ConnectVisca();
  }
  std::vector<std::string> Starts() { return Lines(sb_.run_dir() + "/ai_sim/starts.log"); }
  std::vector<std::string> Commands() { return Lines(sb_.run_dir() + "/ai_sim/commands.log"); }
  // A VISCA command: acknowledgement and completion (or refusal) as one string.
  std::string Command(uint32_t seq, const char *visca) {
    if (client_ == nullptr) return "no client";
    client_->SendTo(server_, netd_test::Datagram(kViscaCommand, seq, netd_test::HexBytes(visca)));
    std::string out;
    Bytes b;
    while (client_->Recv(&b, netd_test::kWaitMs)) {
      if (b.size() < 8) break;
      const Bytes payload(b.begin() + 8, b.end());
      out += (out.empty() ? "" : " | ") + Hex(payload);
      if (payload.size() >= 2 && (payload[1] & 0xF0) != 0x40) break;  // completion or error
    }
    return out.empty() ? "no reply" : out;
  }
  // One test command to the AI stand-in.
  void ToAiSim(const std::string &text) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = sb_.run_dir() + "/ai_sim.sock";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr),
        static_cast<ssize_t>(text.size()));
    close(fd);
  }
  uint8_t TrackSet(size_t offset) {
    Bytes b = Shm(kTrackSetKey, offset, 1);
    return b.empty() ? 0xEE : b[0];
  }
};

}  // namespace identity_test
