// "/setting_A/UVC.CFG" and inquiry 188.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "inquiry_fixture.h"

namespace {

class UvcConfigTest : public InquiryTest {
 protected:
  std::string Path() const { return root_ + "/setting_A/UVC.CFG"; }
  void Write(const std::string &content) { std::ofstream(Path(), std::ios::binary) << content; }
  std::string Read() const {
    std::ifstream in(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UvcConfigTest, MissingFileIsCreatedHoldingThree) {
  EXPECT_EQ(Get_Camera_UVC_IP_Select_Config(), 3);
  EXPECT_EQ(Read(), std::string("\x03", 1));
  EXPECT_NE(access((Path() + ".tmp").c_str(), F_OK), 0);  // no temporary file left
  // Read back from the file from now on.
  Write(std::string("\x01", 1));
  EXPECT_EQ(Get_Camera_UVC_IP_Select_Config(), 1);
}

TEST_F(UvcConfigTest, FirstByteOfTheFile) {
  const std::pair<std::string, uint8_t> cases[] = {
      {"", 0}, {std::string("\x02", 1), 2}, {std::string("\xFE\x01\x02", 3), 0xFE}};
  for (const auto &[content, value] : cases) {
    Write(content);
    EXPECT_EQ(Get_Camera_UVC_IP_Select_Config(), value) << content.size();
    EXPECT_EQ(Read(), content);  // an existing file is never rewritten
  }
}

TEST_F(UvcConfigTest, UnreadableOrUncreatableIs255) {
  // A directory in the file's place can be neither read nor replaced.
  ASSERT_EQ(mkdir(Path().c_str(), 0755), 0);
  EXPECT_EQ(Get_Camera_UVC_IP_Select_Config(), 255);
  ASSERT_EQ(rmdir(Path().c_str()), 0);
  // No settings volume: the file cannot be created.
  ASSERT_EQ(rmdir((root_ + "/setting_A").c_str()), 0);
  EXPECT_EQ(Get_Camera_UVC_IP_Select_Config(), 255);
}

TEST_F(UvcConfigTest, Inquiry188ReportsIt) {
  FuncAckMsg reply;
  ASSERT_TRUE(Ask(188, &reply, {9, 9}));
  EXPECT_EQ(AnswerBytes(reply, 3), Bytes({3, 9, 0}));
  Write("");
  ASSERT_TRUE(Ask(188, &reply, {9, 9}));
  EXPECT_EQ(AnswerBytes(reply, 3), Bytes({0, 9, 0}));
  ASSERT_EQ(unlink(Path().c_str()), 0);
  ASSERT_EQ(mkdir(Path().c_str(), 0755), 0);
  ASSERT_TRUE(Ask(188, &reply, {9, 9}));
  EXPECT_EQ(AnswerBytes(reply, 3), Bytes({255, 9, 0}));
}

}  // namespace
