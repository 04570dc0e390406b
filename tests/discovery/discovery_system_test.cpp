// The IP-setup discovery against the real camera programs: camctl starts visca_netd in a
// sandbox; a set-up tool on the host end of the virtual LAN broadcasts on that link only
// (SO_BINDTODEVICE) and receives the camera's broadcast answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "camera_sandbox.h"
#include "rmip_proto.h"
#include "rmip_text.h"

using namespace netd_test;

namespace {

constexpr uint32_t kLastMemKey = 0x00123456;
constexpr size_t kCameraIdOffset = 431;

class DiscoverySandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam_test::StartCamera(&sb_, "visca_netd", "IP setup discovery on port 52380"));
    ASSERT_EQ(tool_.Bind("0.0.0.0", 0), 0);
    const std::string dev = sb_.host_if();
    ASSERT_FALSE(dev.empty());
    ASSERT_EQ(setsockopt(tool_.fd, SOL_SOCKET, SO_BINDTODEVICE, dev.c_str(),
                         static_cast<socklen_t>(dev.size())),
              0)
        << strerror(errno);
    const int on = 1;
    ASSERT_EQ(setsockopt(tool_.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)), 0);
  }

  std::string Inside(const std::vector<std::string> &argv) {
    camsim::RunResult r = sb_.Run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) {
      r.output.pop_back();
    }
    return r.output;
  }

  camsim::Sandbox sb_;
  UdpClient tool_;
};

TEST_F(DiscoverySandboxTest, EnquiryIsAnsweredWithTheCamerasSettings) {
  // Known settings: the interface's MAC, the camera id in the last memory; the sandbox routes
  // the camera's LAN through the host end, its default gateway.
  Inside({"ip", "link", "set", "dev", "eth0", "address", "02:00:5e:10:00:07"});
  std::string err;
  ASSERT_TRUE(sb_.ShmWrite(kLastMemKey, kCameraIdOffset,
                           {'L', 'a', 'b', 'C', 'a', 'm', '0', '7', 'x', 'y'}, &err))
      << err;
  const std::string expected =
      "<MAC:02-00-5e-10-00-07|INFO:network|MODEL:IPCARD|SOFTVERSION:2.10|"
      "IPADR:" +
      sb_.camera_addr() + "|MASK:255.255.255.0|GATEWAY:" + sb_.host_addr() +
      "|NAME:LabCam07|WRITE:on|>";

  ASSERT_GT(tool_.SendTo(Addr("255.255.255.255", RMIP_PORT), Wire("<ENQ:network|>")), 0);
  Bytes answer;
  sockaddr_in from{};
  ASSERT_TRUE(tool_.Recv(&answer, 2 * kWaitMs, &from)) << sb_.ReadLog("visca_netd");
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr(sb_.camera_addr().c_str()));
  EXPECT_EQ(Readable(answer), expected) << sb_.ReadLog("visca_netd");

  // A write request for another camera changes nothing and is not answered; the next enquiry
  // is answered again, the same way.
  ASSERT_GT(tool_.SendTo(Addr("255.255.255.255", RMIP_PORT),
                         Wire("<MAC:00-00-5e-00-53-01|IPADR:" + sb_.host_addr() +
                              "|MASK:255.255.255.0|GATEWAY:" + sb_.host_addr() + "|NAME:x|>")),
            0);
  ASSERT_GT(tool_.SendTo(Addr("255.255.255.255", RMIP_PORT), Wire("<ENQ:network|>")), 0);
  Bytes again;
  ASSERT_TRUE(tool_.Recv(&again, 2 * kWaitMs));
  EXPECT_EQ(Readable(again), expected);
  const std::string addrs = Inside({"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
  EXPECT_NE(addrs.find(" inet " + sb_.camera_addr() + "/24 "), std::string::npos) << addrs;
  EXPECT_EQ(addrs.find('\n'), std::string::npos) << "one address only: " << addrs;
}

}  // namespace
