// The on-screen menu over VISCA over IP: what the image processor's menu service receives, the
// menu state it keeps, and the save when a menu key closes the menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "lens_sandbox.h"

namespace {

using namespace lens_test;

constexpr size_t kSiMenu = 11;
constexpr int kMoveGapMs = 500;
constexpr int kSaveMs = 1000;
constexpr uint32_t kLastMemKey = 0x00123456;
constexpr size_t kLmLanguage = 311;

class MenuSandboxTest : public LensSandboxTest {
 protected:
  size_t Mark() { return sb_.ReadLog("isp_sim").size(); }
  // Menu operations (lines "op N args A ...") logged since mark.
  std::vector<std::string> MenuOps(size_t mark) {
    std::vector<std::string> ops;
    const std::string log = sb_.ReadLog("isp_sim").substr(mark);
    size_t at = 0;
    while ((at = log.find("menu class 1 op ", at)) != std::string::npos) {
      const size_t end = log.find('\n', at);
      ops.push_back(log.substr(at + 13, end - at - 13));
      at = end;
    }
    return ops;
  }
  std::string Command(const char *visca) {
    Send(kCommand, visca);
    const std::string ack = Next();
    if (ack != "90 41 FF") return ack;
    return Next(5000);
  }
};

TEST_F(MenuSandboxTest, ViscaDrivesTheMenuOneStepPerIntervalAndClosingSaves) {
  size_t mark = Mark();
  EXPECT_EQ(Command("81 01 06 06 02 FF"), "90 51 FF");
  EXPECT_EQ(MenuOps(mark), std::vector<std::string>{"op 37 args 00 00 00 00"});
  EXPECT_EQ(SiByte(kSiMenu), 2);
  // Menu-on while open sends nothing.
  mark = Mark();
  EXPECT_EQ(Command("81 01 06 06 02 FF"), "90 51 FF");
  EXPECT_TRUE(MenuOps(mark).empty());
  // Right twice 500 ms apart: one step; with the stop between: two.
  mark = Mark();
  EXPECT_EQ(Command("81 01 06 01 05 05 02 03 FF"), "90 51 FF");
  usleep(kMoveGapMs * 1000);
  EXPECT_EQ(Command("81 01 06 01 05 05 02 03 FF"), "90 51 FF");
  EXPECT_EQ(MenuOps(mark), std::vector<std::string>{"op 3 args 03 00 00 00"});
  EXPECT_EQ(Command("81 01 06 01 05 05 03 03 FF"), "90 51 FF");
  EXPECT_EQ(Command("81 01 06 01 05 05 02 03 FF"), "90 51 FF");
  EXPECT_EQ(MenuOps(mark),
            (std::vector<std::string>{"op 3 args 03 00 00 00", "op 3 args 03 00 00 00"}));
  // The menu key closes the menu, and a setting changed in the menu reaches flash at once.
  sb_.ShmWrite(kLastMemKey, kLmLanguage, {1});
  mark = Mark();
  EXPECT_EQ(Command("81 01 06 06 10 FF"), "90 51 FF");
  EXPECT_EQ(MenuOps(mark), std::vector<std::string>{"op 8 args 00 00 00 00"});
  EXPECT_EQ(SiByte(kSiMenu), 3);
  bool saved = false;
  for (int i = 0; i < kSaveMs / 20 && !saved; ++i) {
    std::ifstream in(sb_.FlashPath("setting_A/LastMem.bin"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    saved = bytes.size() > kLmLanguage && bytes[kLmLanguage] == 1;
    if (!saved) usleep(20000);
  }
  EXPECT_TRUE(saved);
}

}  // namespace
