// A camera in a sandbox and a VISCA-over-IP client on the host end of its LAN.
#include "camera_sandbox.h"

#include <string>

namespace cam_test {

using netd_test::Bytes;

testing::AssertionResult StartCamera(camsim::Sandbox *sb, const char *program, const char *line) {
  camsim::SandboxOptions o;
  o.programs = {"camctl"};
  o.extra_args = {"--dhcp"};
  // A complete camera: the device models (the EEPROM holds the camera's MAC, which the LAN's
  // server knows; the pan/tilt process needs its motion controller to become ready) and the
  // outside processes.
  o.with_devsim_and_peers = true;
  return StartCamera(sb, o, program, line);
}

testing::AssertionResult StartCamera(camsim::Sandbox *sb, const camsim::SandboxOptions &o,
                                     const char *program, const char *line) {
  std::string err;
  if (!sb->Start(o, &err)) return testing::AssertionFailure() << err;
  if (!sb->WaitForLog(program, line, kBootMs)) {
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "no \"" << line << "\" from " << program << "\n" << sb->ReadLog("camctl");
    if (std::string(program) != "camctl") failure << sb->ReadLog(program);
    return failure;
  }
  // With a server on the LAN the camera leases its own address (the same .10 + index).
  bool server = false;
  for (const std::string &a : o.extra_args) server = server || a == "--dhcp";
  std::string got;
  if (server && !sb->WaitEth0Address(sb->camera_addr(), kLeaseMs, &got)) {
    return testing::AssertionFailure()
           << "eth0 has \"" << got << "\", not the lease " << sb->camera_addr() << "\n"
           << sb->ReadLog("camctl");
  }
  return testing::AssertionSuccess();
}

void ViscaCameraTest::SetUp() {
  ASSERT_TRUE(StartCamera(&sb_, "camctl", "Function_table system"));
  ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
  server_ = netd_test::Addr(sb_.camera_addr().c_str(), kViscaPort);
  // visca_netd is up once it answers a control reset at the camera's address.
  bool up = false;
  for (int i = 0; i < kBootMs / 100 && !up; ++i) {
    client_.SendTo(server_, netd_test::HexBytes("02 00 00 01 00 00 00 00 01"));
    Bytes b;
    up = client_.Recv(&b, 100);
  }
  ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
}

std::string ViscaCameraTest::Ask(uint16_t type, uint32_t seq, const char *payload) {
  client_.SendTo(server_, netd_test::Datagram(type, seq, netd_test::HexBytes(payload)));
  Bytes b;
  if (!client_.Recv(&b, netd_test::kWaitMs)) return "no reply";
  return netd_test::HexString(b);
}

}  // namespace cam_test
