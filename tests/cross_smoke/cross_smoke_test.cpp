// The camera's own build (ARM programs of the simulated board) in a sandbox: the launcher starts
// camctl through the emulator, camctl starts visca_netd the same way (the sandbox's PATH), and
// both work with the PC's device models and stand-ins. A client on the host end of the LAN asks
// over VISCA over IP and gets the camera's exact replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "netd_harness.h"
#include "sandbox_client.h"

using namespace netd_test;

namespace {

// Emulated start-up is several times slower than native.
constexpr int kEmulatedBootMs = 90000;
constexpr uint16_t kPort = 52381;

// The emulator command the cross build was configured with (one line).
std::string CrossEmulator() {
  std::ifstream in(std::string(CROSS_DIR) + "/cross_emulator.txt");
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> CrossPrograms() {
  std::vector<std::string> found;
  for (const char *p : {"/camctl/core/camctl", "/visca_netd/visca_netd", "/ptz_motiond/ptz_motiond",
                        "/jpegsnap/jpegsnap"}) {
    const std::string path = std::string(CROSS_DIR) + p;
    if (access(path.c_str(), X_OK) == 0) found.push_back(path);
  }
  return found;
}

TEST(CrossSmoke, EmulatedCameraAnswersOverViscaIp) {
  const std::string emulator = CrossEmulator();
  ASSERT_FALSE(emulator.empty()) << "no " << CROSS_DIR << "/cross_emulator.txt";
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.with_devsim_and_peers = true;
  o.start_timeout_ms = kEmulatedBootMs;
  o.extra_args = {"--emulator", emulator};
  // These replace this build's programs of the same names.
  for (const std::string &p : CrossPrograms()) {
    o.extra_args.push_back("--bin");
    o.extra_args.push_back(p);
  }
  camsim::Sandbox sb;
  std::string err;
  ASSERT_TRUE(sb.Start(o, &err)) << err;
  ASSERT_TRUE(sb.WaitForLog("camctl", "Function_table system", kEmulatedBootMs))
      << sb.ReadLog("camctl");
  // The programs really are the emulated ones.
  const camsim::RunResult ps = sb.RunShell("cat /proc/[0-9]*/cmdline | tr '\\0' ' '");
  EXPECT_NE(ps.output.find(CROSS_DIR "/camctl/core/camctl"), std::string::npos) << ps.output;
  EXPECT_NE(ps.output.find(CROSS_DIR "/visca_netd/visca_netd"), std::string::npos) << ps.output;

  UdpClient client;
  ASSERT_EQ(client.Bind(sb.host_addr().c_str(), 0), 0);
  const sockaddr_in server = Addr(sb.camera_addr().c_str(), kPort);
  // Control reset: answered by visca_netd itself once it is up.
  bool up = false;
  Bytes b;
  for (int i = 0; i < kEmulatedBootMs / 200 && !up; ++i) {
    client.SendTo(server, HexBytes("02 00 00 01 00 00 00 07 01"));
    up = client.Recv(&b, 200);
  }
  ASSERT_TRUE(up) << sb.ReadLog("visca_netd") << sb.ReadLog("camctl");
  EXPECT_EQ(HexString(b), "02 01 00 01 00 00 00 07 01");
  while (client.Recv(&b, 200)) {  // answers to the earlier resets
  }

  struct Exchange {
    const char *what;
    uint16_t type;
    uint32_t seq;
    const char *visca;
    std::vector<std::string> replies;
  };
  const Exchange kExchanges[] = {
      {"power inquiry", 0x0110, 1, "81 09 04 00 FF", {"01 11 00 04 00 00 00 01 90 50 02 FF"}},
      {"error-code log clear",
       0x0100,
       2,
       "81 02 02 02 FF",
       {"01 11 00 03 00 00 00 02 90 41 FF", "01 11 00 03 00 00 00 02 90 51 FF"}},
      {"power inquiry again", 0x0110, 3, "81 09 04 00 FF", {"01 11 00 04 00 00 00 03 90 50 02 FF"}},
  };
  for (const Exchange &e : kExchanges) {
    SCOPED_TRACE(e.what);
    client.SendTo(server, Datagram(e.type, e.seq, HexBytes(e.visca)));
    for (const std::string &want : e.replies) {
      Bytes got;
      ASSERT_TRUE(client.Recv(&got, kWaitMs)) << "waiting for " << want << "\n"
                                              << sb.ReadLog("camctl") << sb.ReadLog("visca_netd");
      EXPECT_EQ(HexString(got), want);
    }
  }
}

}  // namespace
