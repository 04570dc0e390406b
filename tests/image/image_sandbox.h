// The whole simulated camera of the lens tests, plus what the image tests look at: the commands
// the image-processor stand-in received, its control file, the last memory and the flash files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lens_sandbox.h"

namespace image_test {

using namespace lens_test;
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr int kLogWaitMs = 3000;

class ImageSandboxTest : public LensSandboxTest {
 protected:
  // The image-processor setting commands logged since mark, as "ch1 10=15" entries in order.
  std::vector<std::string> IspCommands(size_t mark) {
    std::vector<std::string> out;
    const std::string log = sb_.ReadLog("isp_sim");
    std::istringstream in(mark < log.size() ? log.substr(mark) : "");
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find("isp_sim: ch");
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + 9);
      const std::string entry = rest.substr(0, rest.find(" ["));
      // The autofocus data and window the module link forwards on its own are not settings.
      if (entry.rfind("ch1 0=", 0) == 0 || entry.rfind("ch1 16=", 0) == 0) continue;
      out.push_back(entry);
    }
    return out;
  }
  // Waits (bounded) until want commands have been logged since mark.
  std::vector<std::string> WaitIspCommands(size_t mark, size_t want) {
    std::vector<std::string> got;
    for (int i = 0; i < kLogWaitMs / 20; ++i) {
      got = IspCommands(mark);
      if (got.size() >= want) break;
      usleep(20000);
    }
    return got;
  }
  // A mark in the stand-in's log after every command sent so far on channel 1: an inquiry is
  // served after them (one queue, in order) and logged once they are.
  size_t IspMark() {
    Inquire("81 09 04 39 FF");
    return sb_.LogSize("isp_sim");
  }
  void Control(const std::string &text) { WriteFile("isp.control", text); }
  int LmByte(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(kLastMemKey, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
  // A command answered with acknowledgement and completion.
  void Do(const char *visca) {
    Send(kCommand, visca);
    EXPECT_EQ(Next(), "90 41 FF") << visca;
    EXPECT_EQ(Next(), "90 51 FF") << visca;
  }
  // Power cut and a new boot with the same flash; waits until VISCA over IP answers again.
  void PowerCycle() {
    const size_t mark = sb_.LogSize("camctl");
    ASSERT_TRUE(sb_.PowerCut());
    ASSERT_TRUE(sb_.PowerOn());
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", kBootMs, mark))
        << sb_.ReadLog("camctl");
    bool up = false;
    for (int i = 0; i < kBootMs / 100 && !up; ++i) {
      client_.SendTo(server_, HexBytes("02 00 00 01 00 00 00 00 01"));
      Bytes b;
      up = client_.Recv(&b, 100);
    }
    ASSERT_TRUE(up);
    seq_ = 0;
  }
  void WriteFlash(const std::string &relative, const std::vector<uint8_t> &bytes) {
    std::ofstream f(sb_.FlashPath(relative), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<uint8_t> FlashFile(const std::string &relative) {
    std::ifstream f(sb_.FlashPath(relative), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
};

inline std::string Hex2(int v) {
  char b[4];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

}  // namespace image_test
