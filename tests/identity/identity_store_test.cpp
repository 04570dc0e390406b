// The EEPROM identity store read at camctl's start-up: items put into the EEPROM before the
// first boot are answered by the VISCA inquiries that report them, byte for byte; an item whose
// checksum does not match (damaged, or never written) answers as the inquiry's failure form.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "identity_camera.h"

namespace identity_test {
namespace {

struct ItemCase {
  const char *name;
  size_t address;           // first data byte of the item on the chip
  Bytes data;               // the bytes the inquiry reads, followed on the chip by their checksum
  const char *visca;        // the inquiry
  Bytes answer;             // the VISCA answer for a good item
  Bytes failure;            // ... and for a damaged one
  const char *failure_log;  // camctl's line for a damaged item ("" when it prints none)
};

// Customer serial number (item 3, ten characters at 51), model index (item 4, one byte at 62)
// and MAC address (item 25, six bytes at 256, read by two inquiries).
const std::vector<ItemCase> &Items() {
  static const std::vector<ItemCase> items = {
      {"customer serial number",
       51,
       {'K', '7', '0', '0', '-', '0', '0', '4', '2', 'Z'},
       "81 09 06 A2 FF",
       {0x90, 0x50, 'K', '7', '0', '0', '-', '0', '0', '4', '2', 'Z', 0xFF},
       {0x90, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
       "[FunTbl_Cust_SerialNumber_Get] Read CUST_SERIAL_NUMBER Fail!!"},
      {"model index",
       62,
       {0x5C},
       "81 09 06 A4 FF",
       {0x90, 0x50, 0x05, 0x0C, 0xFF},
       {0x90, 0x50, 0x00, 0x00, 0xFF},
       "[FunTbl_Model_Index_Get] Read Model_Index Fail!!"},
      {"MAC address",
       256,
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xE5},
       "81 09 04 78 FF",
       {0x90, 0x50, 0, 0, 1, 0xA, 2, 0xB, 3, 0xC, 4, 0xD, 0xE, 5, 0xFF},
       {0x90, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
       ""},
      {"MAC address (second inquiry)",
       256,
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xE5},
       "81 09 0C 00 05 FF",
       {0x90, 0x50, 0, 0, 1, 0xA, 2, 0xB, 3, 0xC, 4, 0xD, 0xE, 5, 0xFF},
       {0x90, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
       ""},
  };
  return items;
}

EepromImage WithItems(bool damaged) {
  EepromImage e;
  for (const ItemCase &c : Items()) e.PutItem(c.address, c.data, damaged);
  return e;
}

using IdentityStoreTest = IdentityCameraTest;

TEST_F(IdentityStoreTest, ItemsWrittenBeforeBootAreAnsweredByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Boot(WithItems(false)));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  uint32_t seq = 0x100;
  for (const ItemCase &c : Items()) {
    EXPECT_EQ(Ask(seq, c.visca), InquiryReply(seq, c.answer)) << c.name;
    ++seq;
  }
  // Reading the store changes nothing on the chip.
  for (const ItemCase &c : Items()) {
    Bytes expected = c.data;
    expected.push_back(ItemChecksum(c.data));
    EXPECT_EQ(Hex(EepromOnChip(c.address, expected.size())), Hex(expected)) << c.name;
  }
  for (const ItemCase &c : Items()) {
    if (*c.failure_log != '\0') {
      EXPECT_EQ(sb_.ReadLog("camctl").find(c.failure_log), std::string::npos) << c.name;
    }
  }
}

// Each item's data intact but its checksum one off: the store counts it as absent.
TEST_F(IdentityStoreTest, ItemsWithABadChecksumAnswerTheFailureForm) {
  ASSERT_NO_FATAL_FAILURE(Boot(WithItems(true)));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  uint32_t seq = 0x200;
  for (const ItemCase &c : Items()) {
    const size_t mark = sb_.LogSize("camctl");
    EXPECT_EQ(Ask(seq, c.visca), InquiryReply(seq, c.failure)) << c.name;
    if (*c.failure_log != '\0') {
      EXPECT_TRUE(sb_.WaitForLog("camctl", c.failure_log, netd_test::kWaitMs, mark))
          << c.name << "\n"
          << sb_.ReadLog("camctl");
    }
    ++seq;
  }
}

// Never written (the chip erased): every item fails its checksum.
TEST_F(IdentityStoreTest, AnErasedEepromAnswersTheFailureForms) {
  ASSERT_NO_FATAL_FAILURE(Boot(EepromImage{}));
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  uint32_t seq = 0x300;
  for (const ItemCase &c : Items()) {
    EXPECT_EQ(Ask(seq, c.visca), InquiryReply(seq, c.failure)) << c.name;
    ++seq;
  }
}

// An item written into the chip while the camera runs (as a factory tool would) is what the
// next boot reads into the store and answers.
TEST_F(IdentityStoreTest, ItemWrittenWhileRunningIsAnsweredAfterTheReboot) {
  ASSERT_NO_FATAL_FAILURE(Boot(WithItems(false)));
  const Bytes serial = {'R', 'E', 'P', 'L', 'A', 'C', 'E', 'D', '0', '1'};
  Bytes item = serial;
  item.push_back(ItemChecksum(serial));
  std::string hex;
  for (uint8_t b : item) {
    char two[3];
    snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  EXPECT_EQ(Devsim({"eeprom-write", "51", hex}).rfind("ok", 0), 0u);

  const size_t mark = sb_.LogSize("camctl");
  const int boot = sb_.boot();
  sb_.RunShell("reboot");  // ends every process of this boot, the shell too
  ASSERT_TRUE(sb_.WaitBoot(boot + 1, kBootMs)) << sb_.ReadLog("sandbox");
  ASSERT_TRUE(sb_.WaitForLog("camctl", kReadyLine, kBootMs, mark)) << sb_.ReadLog("camctl");
  ASSERT_NO_FATAL_FAILURE(ConnectVisca());
  Bytes answer(serial.size() + 3, 0);
  answer[0] = 0x90;
  answer[1] = 0x50;
  std::copy(serial.begin(), serial.end(), answer.begin() + 2);
  answer.back() = 0xFF;
  EXPECT_EQ(Ask(0x400, "81 09 06 A2 FF"), InquiryReply(0x400, answer));
}

}  // namespace
}  // namespace identity_test
