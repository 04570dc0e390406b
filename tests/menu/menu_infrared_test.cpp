// The on-screen menu from the infrared remote (keys pressed through the infrared-remote
// stand-in) and from the network services: the repeat limits of the remote's direction keys,
// the keys the remote's socket selector 1 may and may not use, the language setting's refresh
// and save, and the prompts the camera refuses to draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lens_sandbox.h"
#include "peer_sources.h"

namespace {

using namespace lens_test;
using peer_test::IrKey;
using peer_test::NetCommand;
using peer_test::NetReplies;
using peer_test::WaitMenuOps;

using Ops = std::vector<std::string>;

constexpr uint16_t kInfo = 9, kMenuKey = 15, kUp = 17, kLeft = 19, kRight = 20, kEnter = 25,
                   kNumber = 26, kPrompt = 276, kLanguage = 277;
constexpr uint16_t kSelector1 = 1;
constexpr int kPastRepeatMs = 400;  // past the 300 ms repeat limit
constexpr int kSaveMs = 1000;       // a menu key that closes the menu saves at the next tick
constexpr size_t kLmLanguage = 311;
constexpr size_t kSiMenu = 11;
constexpr int kStandbyMs = 20000;
constexpr char kRightOp[] = "op 3 args 01 00 00 00";
constexpr char kLeftOp[] = "op 2 args 01 00 00 00";

constexpr uint64_t kGapLimitMs = 250;  // a press this soon after the first is a repeat for sure

class MenuInfraredTest : public LensSandboxTest {
 protected:
  size_t Mark() { return sb_.ReadLog("isp_sim").size(); }
  std::string Command(const char *visca, int ms = 5000) {
    Send(kCommand, visca);
    const std::string ack = Next();
    if (ack != "90 41 FF") return ack;
    return Next(ms);
  }
  // Presses a key; the monotonic time the stand-in sent it (0 when it could not).
  uint64_t Press(uint16_t func, uint16_t selector, const std::vector<uint8_t> &params = {}) {
    if (!IrKey(sb_, func, selector, params)) return 0;
    const std::vector<PeerRecordLine> keys = peer_test::Records(sb_, peer_test::kIrSocket);
    return keys.empty() ? 0 : keys.back().at_ms;
  }
  // Waits until op is logged after mark (the key's handler has run and ended).
  bool WaitOp(size_t mark, const std::string &op) {
    for (size_t n = 1; n <= 8; ++n) {
      const Ops ops = WaitMenuOps(sb_, mark, n);
      if (ops.size() < n) return false;
      if (std::find(ops.begin(), ops.end(), op) != ops.end()) return true;
    }
    return false;
  }
  static Ops Sorted(Ops ops) {
    std::sort(ops.begin(), ops.end());
    return ops;
  }
};

// A key of the remote is taken while no other key runs (the lock matrix refuses a key whose
// handler would run beside another), so each press below waits until the one before has ended.
TEST_F(MenuInfraredTest, RemoteKeysRepeatLimitsAndSelectorOne) {
  ASSERT_EQ(Command("81 01 06 06 02 FF"), "90 51 FF");
  ASSERT_EQ(SiByte(kSiMenu), 2);

  // A direction key repeated within 300 ms is refused: one step.
  size_t mark = Mark();
  const uint64_t first = Press(kRight, 0);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(WaitOp(mark, kRightOp));
  const uint64_t second = Press(kRight, 0);
  ASSERT_NE(second, 0u);
  // Each direction has its own timer: left right after right is a step.
  ASSERT_TRUE(WaitOp(mark, kRightOp));
  const uint64_t left = Press(kLeft, 0);
  ASSERT_TRUE(WaitOp(mark, kLeftOp)) << testing::PrintToString(peer_test::MenuOps(sb_, mark));
  // On a loaded machine the presses may come later than the limit; the repeat is only judged
  // when it surely came within it (the timers themselves are unit-tested on an injected clock).
  const Ops ops = peer_test::MenuOps(sb_, mark);
  if (second - first < kGapLimitMs) {
    EXPECT_EQ(ops, (Ops{kRightOp, kLeftOp}))
        << "second right " << second - first << " ms, left " << left - first << " ms after";
  }

  // Socket selector 1 takes no enter, number or menu key; the information key only with it
  // (the image processor then refreshes the open menu).
  usleep(kPastRepeatMs * 1000);
  mark = Mark();
  ASSERT_NE(Press(kEnter, kSelector1), 0u);
  ASSERT_NE(Press(kNumber, kSelector1, {1}), 0u);
  ASSERT_NE(Press(kMenuKey, kSelector1), 0u);
  ASSERT_NE(Press(kInfo, 0), 0u);
  ASSERT_NE(Press(kInfo, kSelector1), 0u);
  EXPECT_EQ(Sorted(WaitMenuOps(sb_, mark, 2)),
            Sorted({"op 10 args 00 00 00 00", "op 14 args 00 00 00 00"}));
  ASSERT_NE(Press(kUp, 0), 0u);
  ASSERT_TRUE(WaitOp(mark, "op 0 args 01 00 00 00"));
  EXPECT_EQ(peer_test::MenuOps(sb_, mark).size(), 3u)
      << testing::PrintToString(peer_test::MenuOps(sb_, mark));
  EXPECT_EQ(SiByte(kSiMenu), 2);
}

TEST_F(MenuInfraredTest, LanguageRefreshesTheMenuAndTheClosingKeySavesIt) {
  ASSERT_EQ(Command("81 01 06 06 02 FF"), "90 51 FF");
  size_t mark = Mark();
  NetReplies r = NetCommand(sb_, kLanguage, {1});
  EXPECT_EQ(r.ack, 1);
  EXPECT_EQ(r.completion, 2);
  EXPECT_EQ(WaitMenuOps(sb_, mark, 1), Ops{"op 14 args 00 00 00 00"});

  mark = Mark();
  EXPECT_EQ(Command("81 01 06 06 10 FF"), "90 51 FF");
  const auto closed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitMenuOps(sb_, mark, 1), Ops{"op 8 args 00 00 00 00"});
  EXPECT_EQ(SiByte(kSiMenu), 3);
  EXPECT_TRUE(peer_test::WaitFlashByte(sb_, "setting_A/LastMem.bin", kLmLanguage, 1, kSaveMs));
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  closed_at)
                .count(),
            kSaveMs);
}

TEST_F(MenuInfraredTest, PromptsAreDrawnOnlyWhenAllowed) {
  const std::vector<uint8_t> stored3 = {9, 0, 3, 0};  // "preset 3 stored"
  // Prompts off (the default), the menu open, standby: refused, nothing is drawn.
  size_t mark = Mark();
  EXPECT_EQ(NetCommand(sb_, kPrompt, stored3).ack, 8);
  EXPECT_EQ(Command("81 01 04 07 00 02 FF"), "90 51 FF");
  EXPECT_EQ(Command("81 01 06 06 02 FF"), "90 51 FF");
  EXPECT_EQ(NetCommand(sb_, kPrompt, stored3).ack, 8);
  EXPECT_EQ(Command("81 01 06 06 03 FF"), "90 51 FF");
  EXPECT_EQ(SiByte(kSiMenu), 3);
  // Prompts on, the menu closed, powered on: drawn with the prompt's bytes.
  NetReplies r = NetCommand(sb_, kPrompt, stored3);
  EXPECT_EQ(r.ack, 1);
  EXPECT_EQ(r.completion, 2);
  EXPECT_TRUE(WaitOp(mark, "op 23 args 09 00 03 00"));
  EXPECT_EQ(Command("81 01 04 00 03 FF", kStandbyMs), "90 51 FF");
  EXPECT_EQ(NetCommand(sb_, kPrompt, stored3).ack, 8);
  Ops prompts = peer_test::MenuOps(sb_, mark);
  prompts.erase(std::remove_if(prompts.begin(), prompts.end(),
                               [](const std::string &op) { return op.rfind("op 23 ", 0) != 0; }),
                prompts.end());
  EXPECT_EQ(prompts, Ops{"op 23 args 09 00 03 00"});
}

}  // namespace
