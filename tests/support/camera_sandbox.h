// A camera in a sandbox, started as the platform starts it (camctl, which starts visca_netd),
// and a VISCA-over-IP client on the host end of its virtual LAN.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdint.h>

#include <string>

#include "netd_harness.h"
#include "sandbox_client.h"

namespace cam_test {

// A whole camera boots in a few seconds; the sanitizer builds run every process several times
// slower, so their bound is longer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBootMs = 60000;
#else
constexpr int kBootMs = 30000;
#endif
constexpr uint16_t kViscaPort = 52381;
constexpr int kLeaseMs = 20000;  // after ready: eth0 holds its lease

// Starts a sandbox whose platform starts camctl on a LAN with a DHCP server, then waits at most
// kBootMs for line in the log of program and kLeaseMs for eth0's lease (the camera address). On
// failure the message holds the error or the logs of camctl and program.
testing::AssertionResult StartCamera(camsim::Sandbox *sb, const char *program, const char *line);
// The same with options of the caller's; the lease is waited for when extra_args has "--dhcp".
testing::AssertionResult StartCamera(camsim::Sandbox *sb, const camsim::SandboxOptions &o,
                                     const char *program, const char *line);

// A started camera whose visca_netd answers at the camera's address; client_ is bound on the
// host end of the LAN.
class ViscaCameraTest : public testing::Test {
 protected:
  void SetUp() override;

  // One datagram of the given payload type; the whole reply in hex, or "no reply".
  std::string Ask(uint16_t type, uint32_t seq, const char *payload);

  camsim::Sandbox sb_;
  netd_test::UdpClient client_;
  sockaddr_in server_{};
};

}  // namespace cam_test
