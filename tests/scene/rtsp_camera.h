// A whole camera whose RTSP servers are played from its LAN with ffprobe and ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "camera_sandbox.h"
#include "runtime/shm.h"

namespace rtsp_test {

constexpr int kServeMs = 30000;  // a started server answers its first player
constexpr int kProbeMs = 15000;  // one ffprobe run
constexpr size_t kStreamStateByte = 53;

class RtspCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam_test::StartCamera(&sb_, "camctl", "Function_table system"));
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = netd_test::Addr(sb_.camera_addr().c_str(), cam_test::kViscaPort);
  }
  // The camera starts its streams when its DHCP lease applies (the stream monitor's restart,
  // at its next tick): the servers are settled once they have been started.
  bool WaitStreamsSettled() {
    for (int waited = 0; waited < kServeMs; waited += 100) {
      if (!sb_.StandinCalls("rtsp_h264_main").empty() && Running("rtsp_h264_main")) return true;
      usleep(100000);
    }
    return false;
  }
  std::string Url(const char *mount, int port = 8557) {
    return "rtsp://" + sb_.camera_addr() + ":" + std::to_string(port) + mount;
  }
  // "codec_name=h264|width=W|height=H" of the first video stream, or what ffprobe said.
  std::string Probe(const std::string &url) {
    camsim::RunResult r =
        sb_.RunOnLan({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                      "-show_entries", "stream=codec_name,width,height", "-of", "compact=p=0", url},
                     kProbeMs);
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return r.status == 0 ? out : "ffprobe failed: " + out;
  }
  // Probes until the answer starts as wanted (the server may still be starting).
  std::string WaitProbe(const std::string &url, const std::string &want) {
    std::string got;
    for (int waited = 0; waited < kServeMs; waited += 500) {
      got = Probe(url);
      if (got == want) return got;
      usleep(500000);
    }
    return got;
  }
  int StreamState() {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(SHMKEY_SYSTEM, kStreamStateByte, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  bool WaitStreamState(uint8_t mask, bool set, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      const int v = StreamState();
      if (v >= 0 && ((v & mask) != 0) == set) return true;
      usleep(50000);
    }
    return false;
  }
  bool Running(const char *program) { return sb_.Run({"pidof", program}).status == 0; }
  std::string Command(uint32_t seq, const char *visca) {
    client_.SendTo(server_, netd_test::Datagram(0x0100, seq, netd_test::HexBytes(visca)));
    std::string out;
    for (int i = 0; i < 2; ++i) {
      netd_test::Bytes b;
      if (!client_.Recv(&b, kServeMs)) return out + "no reply";
      out += (i ? " / " : "") + netd_test::HexString(netd_test::Bytes(b.begin() + 8, b.end()));
    }
    return out;
  }

  camsim::Sandbox sb_;
  netd_test::UdpClient client_;
  sockaddr_in server_{};
};

}  // namespace rtsp_test
