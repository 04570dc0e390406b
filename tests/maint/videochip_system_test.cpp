// Register access to the video output chips over VISCA over IP: the write command (439) and
// the read inquiry (253) reach devsim's HDMI and SDI models as frames and bank switches, also
// when two clients use them at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "maint_camera.h"

namespace maint_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char *kAck = "90 41 FF";
constexpr const char *kDone = "90 51 FF";
constexpr int kConcurrentRounds = 300;

class VideoChipServiceTest : public MaintCameraTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Boot(identity_test::EepromImage{}));
    ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  }
  std::string Log() { return Devsim({"log"}); }
};

TEST_F(VideoChipServiceTest, SdiRegisterWriteAndRead) {
  Devsim({"log-clear"});
  EXPECT_THAT(Command(1, "81 01 7B 00 00 0A 05 01 02 03 04 FF"), ElementsAre(kAck, kDone));
  EXPECT_THAT(Log(), HasSubstr("addr=0x50 w len=5 res=0 data=0100A51234"));
  Devsim({"log-clear"});
  EXPECT_EQ(Inquiry(2, "81 09 7B 00 00 00 0A 05 FF"), "90 50 01 02 03 04 FF");
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("addr=0x50 w len=5 res=0 data=0180A5FFFF"));
  EXPECT_THAT(log, HasSubstr("addr=0x50 r len=4 res=0"));
  Devsim({"fail", "4", "0x50", "1"});
  EXPECT_EQ(Inquiry(3, "81 09 7B 00 00 00 0A 05 FF"), "90 50 05 05 05 05 FF");
}

TEST_F(VideoChipServiceTest, HdmiRegisterAboveFFIsWrittenInBankOne) {
  EXPECT_THAT(Command(1, "81 01 7B 01 01 0C 05 00 00 0A 0A FF"), ElementsAre(kAck, kDone));
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x0F"}), HasSubstr("ok 01"));
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x1C5"}), HasSubstr("ok AA"));
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x0C5"}), HasSubstr("ok 00"));
  Devsim({"reg-write", "3", "0x98", "0x0C5", "3C"});
  EXPECT_EQ(Inquiry(2, "81 09 7B 01 00 01 0C 05 FF"), "90 50 00 00 0A 0A FF");
  EXPECT_EQ(Inquiry(3, "81 09 7B 01 00 00 0C 05 FF"), "90 50 00 00 03 0C FF");
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x0F"}), HasSubstr("ok 00"));
}

// One client writes bank 1 register 0x1C5 while another reads bank 0 register 0xC5: every read
// answers the bank-0 value and bank 0 is never written. (Through the network the two accesses
// overlap only now and then; the register unit test shows the mixing without the chip lock.)
TEST_F(VideoChipServiceTest, WritesAndReadsFromTwoClientsDoNotMixBanks) {
  Devsim({"reg-write", "3", "0x98", "0x0C5", "11"});
  netd_test::UdpClient reader;
  ASSERT_EQ(reader.Bind(sb_.host_addr().c_str(), 0), 0);
  std::atomic<int> write_failures{0};
  std::thread writer([&] {
    for (int i = 0; i < kConcurrentRounds; ++i) {
      if (Command(0x100 + i, "81 01 7B 01 01 0C 05 00 00 0A 0A FF").size() != 2) write_failures++;
    }
  });
  int wrong = 0, unanswered = 0;
  for (int i = 0; i < kConcurrentRounds; ++i) {
    reader.SendTo(server_, netd_test::Datagram(0x0110, 0x1000 + i,
                                               netd_test::HexBytes("81 09 7B 01 00 00 0C 05 FF")));
    Bytes b;
    if (!reader.Recv(&b, kReplyMs)) {
      unanswered++;
      continue;
    }
    if (identity_test::Hex(b).find("90 50 00 00 01 01 FF") == std::string::npos) wrong++;
  }
  writer.join();
  EXPECT_EQ(write_failures.load(), 0);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x0C5"}), HasSubstr("ok 11"));
  EXPECT_THAT(Devsim({"reg-read", "3", "0x98", "0x1C5"}), HasSubstr("ok AA"));
}

}  // namespace
}  // namespace maint_test
