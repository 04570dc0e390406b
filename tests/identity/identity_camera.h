// A camera in a sandbox whose flash (the EEPROM file of the device models and the settings
// volumes) is prepared on the host before its first boot, with the device models and outside
// peers the camera has, and a VISCA-over-IP client on the host end of its LAN.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "netd_harness.h"
#include "sandbox_client.h"

namespace identity_test {

using Bytes = std::vector<uint8_t>;

// The sanitizer builds run every process several times slower: a longer boot bound there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBootMs = 60000;
#else
constexpr int kBootMs = 30000;
#endif
constexpr uint32_t kSystemInfoKey = 0x12141678;
constexpr uint32_t kIqLastMemKey = 0x20230614;
constexpr size_t kEepromSize = 8192;
constexpr const char *kReadyLine = "Function_table system 1";

// The EEPROM as devsim keeps it: erased (0xFF) until items are put in.
struct EepromImage {
  Bytes bytes = Bytes(kEepromSize, 0xFF);
  // Data at address followed by its checksum byte (the data and the checksum sum to 0 modulo
  // 256); a damaged item gets a checksum one off.
  void PutItem(size_t address, const Bytes &data, bool damaged = false);
  // The lens calibration items (5..23) of a calibrated camera, all values 0: the start-up sends
  // them to the camera module and records an error code for each one it cannot read.
  void PutLensCalibration();
};

// Checksum byte of an item: the data bytes and it sum to 0 modulo 256.
uint8_t ItemChecksum(const Bytes &data);

class IdentityCameraTest : public testing::Test {
 protected:
  void TearDown() override;

  // Fresh run directory with the EEPROM file and the given settings files (path under flash/,
  // contents) in place; the camera then boots from them and this waits for its ready line.
  // programs: what the platform starts (camctl by default).
  void Boot(const EepromImage &eeprom, const std::vector<std::pair<std::string, Bytes>> &files = {},
            const std::vector<std::string> &programs = {"camctl"},
            const std::string &ready_log = "camctl");
  // Power cut and the next boot with the same flash; waits for the ready line of that boot.
  void PowerCycle(const std::string &ready_log = "camctl");
  // The VISCA client, bound once visca_netd answers at the camera's address.
  void ConnectVisca();
  // One VISCA inquiry; the whole reply datagram in hex, or "no reply".
  std::string Ask(uint32_t seq, const char *visca);

  Bytes Shm(uint32_t key, size_t offset, size_t length);
  // devsimctl inside the sandbox; its output.
  std::string Devsim(const std::vector<std::string> &args);
  Bytes EepromOnChip(size_t address, size_t length);

  camsim::Sandbox sb_;
  std::vector<std::string> extra_args_;  // further launcher arguments of Boot, e.g. a --bin
  std::string run_dir_;
  std::unique_ptr<netd_test::UdpClient> client_;
  sockaddr_in server_{};
};

// Hex of bytes as the VISCA harness prints them ("01 0A FF").
std::string Hex(const Bytes &b);
// The reply datagram of an inquiry answer: 01 11, payload length, sequence number, payload.
std::string InquiryReply(uint32_t seq, const Bytes &payload);

}  // namespace identity_test
