// The output video format over VISCA in a sandbox: the format and the stream parameters it
// implies are on flash after one reboot per command, and the completion reaches the requester
// after the restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/shm.h"
#include "stream_camera.h"

namespace {

using namespace stream_test;

class VideoFormatTest : public StreamCameraTest {
 protected:
  // The VISCA bytes of the next reply, or "no reply".
  std::string Reply(int ms) {
    netd_test::Bytes b;
    if (!client_.Recv(&b, ms)) return "no reply";
    return netd_test::HexString(netd_test::Bytes(b.begin() + 8, b.end()));
  }
  int LmByte(size_t offset) {
    std::vector<uint8_t> b;
    if (!sb_.ShmRead(SHMKEY_LAST_MEMORY, offset, 1, &b) || b.size() != 1) return -1;
    return b[0];
  }
};

// The video format: the format and the stream parameters it implies are on flash after the
// reboot (one per command), and its completion reaches the requester after the restart. With a
// resolution limit of 10 (system byte 24) 9 is refused and 12 taken.
TEST_F(VideoFormatTest, SlowVideoFormatIsSavedThenTheCameraRebootsOnce) {
  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_LAST_MEMORY, 0, {3}));  // manual exposure,
  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_LAST_MEMORY, 9, {4}));  // its shutter index below 6
  auto change = [&](const char *visca) {
    const size_t mark = sb_.LogSize("camctl");
    const int boot = sb_.boot();
    ++seq_;
    client_.SendTo(server_, netd_test::Datagram(0x0100, seq_, netd_test::HexBytes(visca)));
    ASSERT_EQ(Reply(netd_test::kWaitMs), "90 41 FF");
    ASSERT_TRUE(sb_.WaitForLog("camctl", "Function_table system", cam_test::kBootMs, mark))
        << sb_.ReadLog("camctl").substr(mark);
    EXPECT_EQ(sb_.boot(), boot + 1);
    EXPECT_EQ(Reply(cam_test::kBootMs), "90 51 FF");  // delivered after the restart
  };
  ASSERT_NO_FATAL_FAILURE(change("81 01 06 35 00 09 FF"));
  EXPECT_EQ(sb_.StandinCalls("reboot").size(), 1u);
  std::string lm = ReadAll(sb_.FlashPath("setting_A/LastMem.bin"));
  ASSERT_EQ(lm.size(), 768u);
  auto at = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(lm[i])); };
  EXPECT_EQ(at(328), 9);
  EXPECT_GE(at(9), 6);  // both shutter indices raised
  EXPECT_GE(at(6), 6);
  const std::vector<int> main = {at(346), at(347), at(353), at(366), at(367), at(373)};
  EXPECT_EQ(main, (std::vector<int>{4, 3, 25, 4, 3, 25}));
  const std::vector<int> second = {at(356), at(357), at(363), at(375), at(376),
                                   at(382), at(453), at(454), at(460)};
  EXPECT_EQ(second, (std::vector<int>{5, 6, 25, 5, 6, 25, 5, 6, 25}));
  EXPECT_EQ(LmByte(328), 9);  // the new boot runs it

  ASSERT_TRUE(sb_.ShmWrite(SHMKEY_SYSTEM, 24, {10}));
  EXPECT_EQ(Command("81 01 06 35 00 09 FF"), "90 61 41 FF");
  ASSERT_NO_FATAL_FAILURE(change("81 01 06 35 00 0C FF"));
  EXPECT_EQ(sb_.StandinCalls("reboot").size(), 2u);
  lm = ReadAll(sb_.FlashPath("setting_A/LastMem.bin"));
  ASSERT_EQ(lm.size(), 768u);
  EXPECT_EQ(at(328), 12);
  EXPECT_EQ((std::vector<int>{at(346), at(347), at(353)}), (std::vector<int>{4, 6, 25}));
}

}  // namespace
