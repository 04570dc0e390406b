// Data the service functions read: the white-balance calibration answers (EEPROM mirror,
// calibration files, TFTP server), the USB status files, and the motor currents loaded from the
// EEPROM mirror.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "maint/maint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Mirror addresses of the items: 31 and 32 each hold one byte plus a checksum, so they are two
// bytes apart.
constexpr uint16_t kItem31 = 383;  // high colour temperature, 1 byte + checksum
constexpr uint16_t kItem32 = 385;  // low colour temperature
constexpr uint16_t kItem37 = 527;  // motor currents, 4 bytes + checksum

// Writes the data with its checksum byte right after it; damaged adds 1 to the checksum, so the
// item no longer verifies.
void PutItem(uint16_t address, const Bytes &data, bool damaged = false) {
  memcpy(gEEpromMirror + address, data.data(), data.size());
  gEEpromMirror[address + data.size()] = static_cast<uint8_t>(
      Eeprom_Checksum(data.data(), static_cast<uint32_t>(data.size())) + (damaged ? 1 : 0));
}

class ServiceDataTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/maint_data_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    for (const char *d :
         {"/customer", "/orvs", "/orvs/usb", "/sys", "/sys/kernel", "/sys/kernel/usb_status"}) {
      mkdir((root_ + d).c_str(), 0755);
    }
    Maint_SetRootForTest(root_.c_str());
    // An all-0xFF mirror holds no valid item until PutItem writes one.
    memset(gEEpromMirror, 0xFF, sizeof gEEpromMirror);
  }
  void TearDown() override {
    Maint_SetRootForTest(nullptr);
    // The server address is process-wide state, so it is reset to keep it from leaking into the
    // next test.
    const uint8_t none[4] = {0, 0, 0, 0};
    WB_Calibration_SetTftpServer(none);
    const std::string cmd = "rm -rf " + root_;  // fixed mkdtemp path
    (void)!system(cmd.c_str());
  }
  void Write(const std::string &path, const Bytes &bytes) {
    std::ofstream out(root_ + path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The answer bytes of inquiry 157 for sub-function and index.
  Bytes Ask(uint8_t sub, uint8_t index) {
    // Splits sub and index into the nibble parameters that WB_Calibration_Inquiry joins again.
    FuncCmdMsg inq{};
    inq.func_id = 157;
    inq.param[0] = sub >> 4;
    inq.param[1] = sub & 0x0F;
    inq.param[2] = index >> 4;
    inq.param[3] = index & 0x0F;
    FuncAckMsg reply{};
    // Filling with 0xEE makes any answer byte the inquiry leaves unset show up in the comparison.
    memset(reply.answer, 0xEE, sizeof reply.answer);
    WB_Calibration_Inquiry(&inq, &reply);
    EXPECT_EQ(reply.reply_len, 13);
    return Bytes(reply.answer, reply.answer + reply.reply_len);
  }
  // Expected answer: header 90 50 00, the sub-function, up to eight data nibbles (missing ones are
  // 0), then FF.
  static Bytes Answer(uint8_t sub, const Bytes &nibbles) {
    Bytes b(13, 0);
    b[0] = 0x90;
    b[1] = 0x50;
    b[3] = sub;
    for (size_t i = 0; i < nibbles.size() && i < 8; ++i) b[4 + i] = nibbles[i];
    b[12] = 0xFF;
    return b;
  }
  // A calibration file with value at the gain offsets 0x38..0x3F.
  static Bytes CalibrationFile(const Bytes &gains, size_t size = 64) {
    // Bytes outside the gains are 0xAB, so a read at the wrong offset gives a visibly wrong value.
    Bytes f(size, 0xAB);
    // The size bound lets a short file keep only the gain bytes that fit.
    for (size_t i = 0; i < gains.size() && 0x38 + i < size; ++i) f[0x38 + i] = gains[i];
    return f;
  }
  std::string root_;
};

TEST_F(ServiceDataTest, CalibrationValuesComeFromTheMirror) {
  PutItem(kItem31, {0x5A});
  PutItem(kItem32, {0xC3});
  // Item 31 holds 0x5A, so index 0 answers 0 0 for the index, then 5 A.
  EXPECT_EQ(Ask(6, 0), Answer(6, {0, 0, 5, 0xA, 0, 0, 0, 0}));
  EXPECT_EQ(Ask(6, 1), Answer(6, {0, 1, 0xC, 3, 0, 0, 0, 0}));
  // Index 7 is not 1, so it reads the first set, item 31.
  EXPECT_EQ(Ask(6, 7), Answer(6, {0, 7, 5, 0xA, 0, 0, 0, 0}));  // any other index: first set
  PutItem(kItem32, {0xC3}, /*damaged=*/true);
  // With a bad checksum, item 32 reads as 0 while the index nibbles remain.
  EXPECT_EQ(Ask(6, 1), Answer(6, {0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ServiceDataTest, ServerAddressAndUnknownSubFunctions) {
  EXPECT_EQ(Ask(8, 0), Answer(8, {0, 0, 0, 0, 0, 0, 0, 0}));
  const uint8_t server[4] = {10, 0, 0, 7};
  WB_Calibration_SetTftpServer(server);
  EXPECT_EQ(Ask(8, 0), Answer(8, {0, 0x0A, 0, 0, 0, 0, 0, 7}));
  // Sub-functions 5 and 13 lie outside every handled case, so only zero nibbles are returned.
  EXPECT_EQ(Ask(5, 1), Answer(5, {0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Ask(13, 0), Answer(13, {0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ServiceDataTest, GainsAreLittleEndianValuesOfTheCalibrationFiles) {
  Write("/customer/awb_cali.data",
        CalibrationFile({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}));
  Write("/customer/awb_cali.data2", CalibrationFile({0x01, 0x00, 0x02, 0x00}));
  struct Case {
    uint8_t sub, index;
    Bytes nibbles;
  };
  const Case cases[] = {
      {9, 0, {1, 2, 3, 4, 0, 0, 0, 0}},        {10, 0, {5, 6, 7, 8, 0, 0, 0, 0}},
      {11, 0, {9, 0xA, 0xB, 0xC, 0, 0, 0, 0}}, {12, 0, {0xD, 0xE, 0xF, 0, 0, 0, 0, 0}},
      {9, 1, {0, 0, 0, 1, 0, 1, 0, 0}},        {10, 1, {0, 0, 0, 2, 0, 1, 0, 0}},
  };
  for (const Case &c : cases) {
    // The trace value is sub*10+index: for example 91 for sub-function 9 with index 1.
    SCOPED_TRACE(static_cast<int>(c.sub) * 10 + c.index);
    EXPECT_EQ(Ask(c.sub, c.index), Answer(c.sub, c.nibbles));
  }
}

TEST_F(ServiceDataTest, MissingShortOrLinkedCalibrationFileReadsZero) {
  EXPECT_EQ(Ask(9, 0), Answer(9, {0, 0, 0, 0, 0, 0, 0, 0}));
  // A 0x39-byte file holds only the first byte at 0x38, so pread returns 1 and the gain reads 0.
  Write("/customer/awb_cali.data", Bytes(0x39, 0x11));  // ends inside the value
  EXPECT_EQ(Ask(9, 0), Answer(9, {0, 0, 0, 0, 0, 0, 0, 0}));
  Write("/elsewhere", CalibrationFile({0x34, 0x12}));
  ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (root_ + "/customer/awb_cali.data2").c_str()),
            0);
  // Reading through the link is refused, so the gain is 0, while index 1 still appears at data[4]
  // and data[5].
  EXPECT_EQ(Ask(9, 1), Answer(9, {0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(ServiceDataTest, UsbAndUvcStatus) {
  // No status file gives -1; "1" gives 1, "0" or "x" gives 0, and an empty file gives -1.
  EXPECT_EQ(Get_USB_Status(), -1);
  struct Case {
    const char *text;
    int expected;
  };
  for (const Case &c : {Case{"1\n", 1}, Case{"0\n", 0}, Case{"x", 0}, Case{"", -1}}) {
    SCOPED_TRACE(c.text);
    std::ofstream(root_ + "/sys/kernel/usb_status/connected", std::ios::trunc) << c.text;
    EXPECT_EQ(Get_USB_Status(), c.expected);
  }
  // The UVC flag counts as set when the file exists, even when it is empty.
  EXPECT_EQ(Get_UVC_Status(), 0);
  std::ofstream(root_ + "/orvs/usb/uvc_en_flag") << "";
  EXPECT_EQ(Get_UVC_Status(), 1);
}

TEST_F(ServiceDataTest, MotorCurrentsLoadWithThePanTiltRules) {
  struct Case {
    const char *name;
    Bytes stored;  // empty: item unreadable
    bool damaged;
    Bytes loaded;
  };
  // Stored values from 1 to 30 are kept. A single 0 or value above 30, a bad checksum or an erased
  // item makes all four values fall back to 4, 7, 6, 9.
  const Case cases[] = {
      {"in range", {10, 20, 12, 25}, false, {10, 20, 12, 25}},
      {"limits kept", {1, 30, 1, 30}, false, {1, 30, 1, 30}},
      {"zeros", {0, 0, 0, 0}, false, {4, 7, 6, 9}},
      {"above 30", {31, 99, 255, 31}, false, {4, 7, 6, 9}},
      {"bad checksum", {10, 20, 12, 25}, true, {4, 7, 6, 9}},
      {"erased", {}, false, {4, 7, 6, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The mirror is erased in each case so the previous case's item cannot be loaded.
    memset(gEEpromMirror, 0xFF, sizeof gEEpromMirror);
    if (!c.stored.empty()) PutItem(kItem37, c.stored, c.damaged);
    PT_Current_Load();
    uint8_t v[PT_CURRENT_COUNT];
    PT_Current_Get(v);
    EXPECT_EQ(Bytes(v, v + PT_CURRENT_COUNT), c.loaded);
  }
  // After the erased case the values are the defaults; index 2 is capped from 40 to 31, and index
  // 4 lies past the last value, so it changes nothing.
  PT_Current_Set(2, 40);  // capped
  PT_Current_Set(4, 1);   // no such value
  uint8_t v[PT_CURRENT_COUNT];
  PT_Current_Get(v);
  EXPECT_EQ(Bytes(v, v + PT_CURRENT_COUNT), (Bytes{4, 7, 31, 9}));
}

}  // namespace
