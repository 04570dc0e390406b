// A camera in a sandbox with the web service and the stream program stand-ins, and a
// VISCA-over-IP client on the host end of its LAN.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_sandbox.h"

namespace stream_test {

using netd_test::Bytes;

constexpr int kCommandMs = 60000;  // a stop-all may wait 10 s per program that ignores SIGINT
constexpr int kRestartMs = 15000;  // a restart request is carried out at the monitor's next tick
inline const char *kPrograms[] = {
    "rtsp_h264_main",      "rtsp_h264_sub1", "rtsp_h264_pano", "orvane_ts_h264_main",
    "orvane_ts_h264_sub1", "srt_main",       "srt_sub1",       "rtmp_main",
    "rtmp_sub1",           "freed_receive"};

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A camera with the sandbox's peers and stand-ins (the web service, the stream programs), and
// a VISCA-over-IP client on the host end of its LAN.
class StreamCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim::SandboxOptions o;
    o.programs = {"camctl"};
    o.with_devsim_and_peers = true;
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", cam_test::kBootMs))
        << sb_.ReadLog("camctl");
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = netd_test::Addr(sb_.camera_addr().c_str(), cam_test::kViscaPort);
    bool up = false;  // visca_netd answers a control reset
    for (int i = 0; i < cam_test::kBootMs / 100 && !up; ++i) {
      client_.SendTo(server_, netd_test::HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes b;
      up = client_.Recv(&b, 100);
    }
    ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
  }
  // Sends a VISCA command; returns the VISCA bytes of the acknowledgement and of the completion
  // (or the refusal), separated by " / ".
  std::string Command(const char *visca) {
    ++seq_;
    client_.SendTo(server_, netd_test::Datagram(0x0100, seq_, netd_test::HexBytes(visca)));
    std::string out;
    for (int i = 0; i < 2; ++i) {
      Bytes b;
      if (!client_.Recv(&b, i == 0 ? netd_test::kWaitMs : kCommandMs)) return out + "no reply";
      std::string v = netd_test::HexString(Bytes(b.begin() + 8, b.end()));
      out += (i ? " / " : "") + v;
      if (v.find(" 6") == 2) break;  // an error ends the exchange
    }
    return out;
  }
  std::string LastCall(const char *program) {
    std::vector<std::string> calls = sb_.StandinCalls(program);
    return calls.empty() ? "<none>" : calls.back();
  }
  bool Running(const char *program) { return sb_.Run({"pidof", program}).status == 0; }
  void WriteInside(const std::string &path, const std::string &text) {
    std::ofstream(sb_.HostPath(path), std::ios::binary | std::ios::trunc) << text;
  }
  camsim::Sandbox sb_;
  netd_test::UdpClient client_;
  sockaddr_in server_{};
  uint32_t seq_ = 0;
};

}  // namespace stream_test
