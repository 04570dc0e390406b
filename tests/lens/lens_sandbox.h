// A whole simulated camera (devsim with the camera-module model, the bridge and image-processor
// stand-ins, camctl and visca_netd) and a VISCA-over-IP client on the host end of its LAN, with
// access to the camera-module model and the stand-ins' mode files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "camera_sandbox.h"
#include "devsim_client.h"
#include "netd_harness.h"
#include "sandbox_client.h"

namespace lens_test {

using namespace netd_test;

constexpr int kBootMs = 40000;
constexpr int kMoveMs = 10000;  // a full zoom takes about 4 s at speed 5
constexpr uint16_t kCommand = 0x0100;
constexpr uint16_t kInquiry = 0x0110;
constexpr uint32_t kSystemInfoKey = 0x12141678;
constexpr size_t kSiModuleBusy = 5;
constexpr size_t kSiZoomSpeed = 45;
constexpr size_t kSiErrSession = 148;  // + error code

class LensSandboxTest : public testing::Test {
 protected:
  void SetUp() override { Boot(""); }

  // Boots the camera; bridge_mode is written to the bridge's mode file before the boot.
  void Boot(const std::string &bridge_mode) {
    camsim::SandboxOptions o;
    if (!bridge_mode.empty()) {
      const char *build = getenv("CAM_BUILD_DIR");
      ASSERT_NE(build, nullptr);
      std::string dir = std::string(build) + "/sandbox-runs";
      mkdir(dir.c_str(), 0755);
      dir += "/lens-XXXXXX";
      ASSERT_NE(mkdtemp(dir.data()), nullptr);
      own_run_dir_ = o.run_dir = dir;
      std::ofstream(o.run_dir + "/cmbridge.mode") << bridge_mode;
    }
    o.programs = {"camctl"};
    o.with_devsim_and_peers = true;
    std::string err;
    ASSERT_TRUE(sb_.Start(o, &err)) << err;
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", kBootMs))
        << sb_.ReadLog("camctl");
    ASSERT_EQ(client_.Bind(sb_.host_addr().c_str(), 0), 0);
    server_ = Addr(sb_.camera_addr().c_str(), cam_test::kViscaPort);
    bool up = false;
    for (int i = 0; i < kBootMs / 100 && !up; ++i) {
      client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes b;
      up = client_.Recv(&b, 100);
    }
    ASSERT_TRUE(up) << sb_.ReadLog("visca_netd") << sb_.ReadLog("camctl");
  }

  void TearDown() override {
    if (own_run_dir_.empty()) return;
    sb_.Stop();
    const char *keep = getenv("CAMSIM_KEEP_RUNS");
    std::error_code ec;
    if (keep == nullptr || std::string(keep) != "1") std::filesystem::remove_all(own_run_dir_, ec);
  }

  void Send(uint16_t type, const char *visca) {
    client_.SendTo(server_, Datagram(type, ++seq_, HexBytes(visca)));
  }
  // The VISCA bytes of the next reply (header left out), or "no reply".
  std::string Next(int ms = kWaitMs) {
    Bytes b;
    if (!client_.Recv(&b, ms) || b.size() < 8) return "no reply";
    return HexString(Bytes(b.begin() + 8, b.end()));
  }
  std::string Inquire(const char *visca) {
    Send(kInquiry, visca);
    return Next();
  }

  std::string Model(const std::string &command) {
    std::string answer;
    Devsim_Control(sb_.HostPath("/tmp/devsim.sock"), "spi 0 " + command, &answer);
    return answer;
  }
  std::string DebugLog() {
    std::string answer;
    Devsim_Control(sb_.HostPath("/tmp/devsim.sock"), "log", &answer);
    return answer.size() > 3000 ? answer.substr(answer.size() - 3000) : answer;
  }
  // A field "name=value" of the model's state.
  long ModelValue(const std::string &name) {
    std::istringstream in(Model("state"));
    std::string word;
    while (in >> word) {
      if (word.rfind(name + "=", 0) == 0) return std::stol(word.substr(name.size() + 1));
    }
    return -1;
  }
  // Bytes of the last frame camctl sent the module.
  std::string LastTx() { return Model("last-tx"); }
  int TxByte(size_t offset) {
    const std::string a = LastTx();  // "ok HEX"
    if (a.size() < 3 + 2 * (offset + 1)) return -1;
    return std::stoi(a.substr(3 + 2 * offset, 2), nullptr, 16);
  }
  // Waits (bounded) until the last transmit frame's byte reads value.
  bool WaitTxByte(size_t offset, int value, int ms = 3000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (TxByte(offset) == value) return true;
      usleep(20000);
    }
    return false;
  }
  int SiByte(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(kSystemInfoKey, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  void SetSi(size_t offset, uint8_t value) { sb_.ShmWrite(kSystemInfoKey, offset, {value}); }
  long Frames() { return ModelValue("frames"); }
  void WriteFile(const std::string &name, const std::string &text) {
    std::ofstream(sb_.run_dir() + "/" + name) << text;
  }

  camsim::Sandbox sb_;
  std::string own_run_dir_;
  UdpClient client_;
  sockaddr_in server_{};
  uint32_t seq_ = 0;
};

}  // namespace lens_test
