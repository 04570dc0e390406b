// EEPROM identity store against the devsim EEPROM model.
#include "board/eeprom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include "devsim_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

namespace {

class EepromTest : public DevsimTest {
 protected:
  // gpio_init runs against the private GPIO tree set up by Start, and the log is cleared
  // afterwards so that LogWith counts only this test's transfers.
  void SetUp() override {
    DevsimTest::SetUp();
    gpio_init();
    dev_.Ctl("log-clear");
  }
  // Reads the chip contents through devsim's control socket, bypassing the board code; the answer
  // has the form "ok " followed by hex.
  std::string Chip(uint32_t at, uint32_t len) {
    return dev_.Ctl("eeprom-read " + std::to_string(at) + " " + std::to_string(len));
  }
  // Builds the same "ok " plus uppercase hex form that Chip returns; b holds two hex digits and
  // the terminating NUL.
  static std::string Hex(const uint8_t *p, size_t n) {
    std::string s = "ok ";
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      snprintf(b, sizeof(b), "%02X", p[i]);
      s += b;
    }
    return s;
  }
};

TEST_F(EepromTest, WriteAcrossPagesSplitsAtBoundariesUnderWriteProtectLow) {
  uint8_t data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Orvane_EEPROM_Write(60, 40, data), 1);
  std::vector<std::string> writes = dev_.LogWith({"bus=0 addr=0xA0 w"});
  ASSERT_THAT(writes, SizeIs(3));
  // 2 address bytes + 4, + 32, + 4 data bytes at 60, 64, 96; the chip saw wp low each time.
  EXPECT_THAT(writes[0], HasSubstr("len=6 wp=0 res=0 data=003C01020304"));
  // The middle page starts at 0x0040 = 64, and its first data byte is data[4] = 5.
  EXPECT_THAT(writes[1], HasSubstr("len=34 wp=0 res=0 data=004005"));
  // The last page starts at 0x0060 = 96, with data[36..39] = 0x25..0x28.
  EXPECT_THAT(writes[2], HasSubstr("len=6 wp=0 res=0 data=006025262728"));
  EXPECT_EQ(dev_.GpioFile(GPIO_EEPROM_WP, "value"), "1");  // protected again afterwards
  EXPECT_EQ(Chip(60, 40), Hex(data, 40));
  // The mirror is updated along with the chip once every page has succeeded.
  EXPECT_EQ(memcmp(gEEpromMirror + 60, data, 40), 0);
}

TEST_F(EepromTest, WriteInsideOnePageIsOneTransfer) {
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(Orvane_EEPROM_Write(64, 3, data), 1);
  EXPECT_THAT(dev_.LogWith({"addr=0xA0 w"}), SizeIs(1));
  // 8190 + 3 = 8193 runs past the 8192-byte chip, while 8189 + 3 = 8192 ends exactly at the end
  // and is accepted.
  EXPECT_EQ(Orvane_EEPROM_Write(8190, 3, data), 0);  // past the end: refused, nothing sent
  EXPECT_THAT(dev_.LogWith({"addr=0xA0 w"}), SizeIs(1));
  EXPECT_EQ(Orvane_EEPROM_Write(8189, 3, data), 1);
}

TEST_F(EepromTest, ModelWrapsAWriteInsideItsPageAndHonoursWriteProtect) {
  // A raw write of 4 bytes at 30 wraps to 0 and 1 of the same page.
  gpio_set_value(GPIO_EEPROM_WP, 0);
  const uint8_t raw[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_EQ(I2C_Write(0xA0, 30, 2, raw, 4), 1);
  EXPECT_EQ(Chip(0, 2), "ok A3A4");
  EXPECT_EQ(Chip(30, 2), "ok A1A2");
  gpio_set_value(GPIO_EEPROM_WP, 1);
  const uint8_t other[1] = {0x55};
  // I2C_Write reports success because the transfer is acknowledged; only reading the chip shows
  // the erased 0xFF is still there.
  ASSERT_EQ(I2C_Write(0xA0, 200, 2, other, 1), 1);  // the chip acknowledges but keeps its data
  EXPECT_EQ(Chip(200, 1), "ok FF");
  EXPECT_THAT(dev_.LogWith({"addr=0xA0 w", "wp=1"}), SizeIs(1));
}

TEST_F(EepromTest, FailedMiddlePageFailsTheWriteAndLeavesTheMirror) {
  uint8_t data[40];
  memset(data, 0x11, sizeof(data));
  // The mirror is preset to 0x22 so that any update, even a partial one, would show.
  memset(gEEpromMirror + 60, 0x22, 40);
  ASSERT_EQ(dev_.Ctl("fail 0 0xA0 1 1"), "ok");  // second page write fails
  EXPECT_EQ(Orvane_EEPROM_Write(60, 40, data), 0);
  EXPECT_THAT(dev_.LogWith({"addr=0xA0 w"}), SizeIs(2));  // the third page is not sent
  // Both ends stay 0x22, including byte 60 whose page did reach the chip, so the mirror changes
  // only when the whole write succeeds.
  EXPECT_EQ(gEEpromMirror[60], 0x22);
  EXPECT_EQ(gEEpromMirror[99], 0x22);
  // Write protect is raised again even though the write failed.
  EXPECT_EQ(dev_.GpioFile(GPIO_EEPROM_WP, "value"), "1");
}

TEST_F(EepromTest, ItemWriteStoresDataAndChecksum) {
  const uint8_t v = 7;
  ASSERT_EQ(Orvane_EEPROM_ID_Write(4, 0, 1, &v), 1);
  // Item 4 has its data byte at 62 and its checksum at 63; the checksum makes the bytes sum to 0
  // modulo 256.
  EXPECT_EQ(Chip(62, 2), "ok 07F9");  // 7 + 249 = 256
  uint8_t out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read(4, 0, 1, &out), 1);
  EXPECT_EQ(out, 7);
  const uint8_t name[12] = {'Z', 'R', 'Q', '5', '5', '2', 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Orvane_EEPROM_ID_Write(2, 0, 12, name), 1);
  // Orvane_EEPROM_SR_Init loads the chip into the mirror that the _SR reads use, so the name
  // written to the chip becomes visible there.
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  uint8_t back[12] = {};
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(2, 0, 12, back), 1);
  EXPECT_EQ(memcmp(back, name, 12), 0);
  // A part of a slot at an offset carries its own checksum after it.
  const uint8_t mac[3] = {0x00, 0x1E, 0xC0};
  ASSERT_EQ(Orvane_EEPROM_ID_Write(25, 2, 3, mac), 1);
  // Three bytes at 258..260 and the checksum at 261: 0x00 + 0x1E + 0xC0 = 0xDE, and 0xDE + 0x22 =
  // 0x100.
  EXPECT_EQ(Chip(258, 4), "ok 001EC022");
}

TEST_F(EepromTest, CorruptedItemReadsAsFFWithResultZero) {
  const uint8_t v = 7;
  ASSERT_EQ(Orvane_EEPROM_ID_Write(4, 0, 1, &v), 1);
  // F8 replaces the checksum F9, so the item sums to 7 + 0xF8 = 0xFF instead of 0.
  dev_.Ctl("eeprom-write 63 F8");
  uint8_t out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read(4, 0, 1, &out), 0);
  // A failed item read fills the output with 0xFF.
  EXPECT_EQ(out, 0xFF);
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(4, 0, 1, &out), 0);
  EXPECT_EQ(out, 0xFF);
  EXPECT_EQ(Orvane_ID_Read_EEPROM_to_SR(4), 0);
}

TEST_F(EepromTest, ErasedChipFailsEveryItem) {
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  for (const EepromItem &it : gEEpromAddressTable) {
    SCOPED_TRACE(it.item);
    uint8_t buf[64] = {};
    // slot counts the checksum byte, so n covers exactly the data bytes; on an erased chip every
    // data byte and the checksum read back as 0xFF and the check fails.
    uint32_t n = it.slot - 1u;
    EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(it.item, 0, n, buf), 0);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[n - 1], 0xFF);
  }
}

TEST_F(EepromTest, UnknownItemsAndOversizedPartsAreRefused) {
  struct Case {
    int item;
    uint32_t offset;
    uint32_t n;
  };
  // Items 38 and -1 are not in the table; item 4 holds one byte, so 2 bytes or offset 1 are too
  // much; 64 bytes exceed item 24; offset 5 lies past item 37's 4 bytes even with a count of 0.
  const Case cases[] = {{38, 0, 1}, {-1, 0, 1}, {4, 0, 2}, {4, 1, 1}, {24, 0, 64}, {37, 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    uint8_t data[64] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Orvane_EEPROM_ID_Write(c.item, c.offset, c.n, data), 0);
    char want[64];
    // Unknown items and oversized parts print the same "can't find" message.
    snprintf(want, sizeof(want), "Orvane eeprom write can't find id=%d\n", c.item);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(want));
    EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(c.item, c.offset, c.n, data), 0);
    EXPECT_EQ(Orvane_EEPROM_ID_Write_SR(c.item, c.offset, c.n, data), 0);
  }
  EXPECT_EQ(Orvane_ID_Write_SR_to_EEPROM(38), 0);
  EXPECT_EQ(Orvane_ID_Read_EEPROM_to_SR(38), 0);
  // No refusal reaches the bus.
  EXPECT_THAT(dev_.LogWith({"addr=0xA0"}), SizeIs(0));
}

TEST_F(EepromTest, ItemWriteRetriesUpToThreeTimes) {
  struct Case {
    int failures;
    int result;
    size_t writes;
  };
  // Each case is failures, result and writes: two failures followed by a success give 1 after
  // three writes, while three failures give 0 after three.
  const Case cases[] = {{0, 1, 1}, {2, 1, 3}, {3, 0, 3}};
  uint8_t v = 0x40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failures);
    dev_.Ctl("log-clear");
    dev_.Ctl("fail 0 0xA0 " + std::to_string(c.failures));
    // Each case writes a new value, so the read below shows whether this attempt reached the chip.
    ++v;
    EXPECT_EQ(Orvane_EEPROM_ID_Write(11, 0, 1, &v), c.result);
    // len=4 is the 2 address bytes, the one data byte and the checksum of item 11.
    EXPECT_THAT(dev_.LogWith({"addr=0xA0 w len=4"}), SizeIs(c.writes));
    uint8_t out = 0;
    EXPECT_EQ(Orvane_EEPROM_ID_Read(11, 0, 1, &out), 1);
    EXPECT_EQ(out, c.result == 1 ? v : v - 1);  // a failed write leaves the old item
  }
}

TEST_F(EepromTest, ItemReadRetriesAfterFailedTransfers) {
  const uint8_t v = 9;
  ASSERT_EQ(Orvane_EEPROM_ID_Write(13, 0, 1, &v), 1);
  dev_.Ctl("fail 0 0xA0 2");
  uint8_t out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read(13, 0, 1, &out), 1);
  EXPECT_EQ(out, 9);
  // Three failed transfers exhaust the read's attempts, so the result is 0 and the output is 0xFF.
  dev_.Ctl("fail 0 0xA0 3");
  EXPECT_EQ(Orvane_EEPROM_ID_Read(13, 0, 1, &out), 0);
  EXPECT_EQ(out, 0xFF);
}

TEST_F(EepromTest, WriteProtectedChipFailsReadBack) {
  // A write-protect line stuck high: every page write is ignored by the chip, the read-back
  // comparison catches it.
  dev_.Ctl("eeprom-write 88 0000");
  unlink((dev_.gpio() + "/gpio140/value").c_str());  // line gone: board pull-up protects
  const uint8_t v = 5;
  // The transfer itself is acknowledged; the result is 0 because the read-back differs from what
  // was written.
  EXPECT_EQ(Orvane_EEPROM_ID_Write(11, 0, 1, &v), 0);
  EXPECT_EQ(Chip(88, 2), "ok 0000");
}

TEST_F(EepromTest, MirrorItemRoundTripThroughTheChip) {
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  const uint8_t cal[4] = {1, 2, 3, 4};
  ASSERT_EQ(Orvane_EEPROM_ID_Write_SR(37, 0, 4, cal), 1);
  // Orvane_EEPROM_ID_Write_SR changes only the mirror; the chip stays erased.
  EXPECT_EQ(Chip(527, 5), "ok FFFFFFFFFF");  // mirror only
  ASSERT_EQ(Orvane_ID_Write_SR_to_EEPROM(37), 1);
  // 1 + 2 + 3 + 4 = 10, and 10 + 0xF6 = 256.
  EXPECT_EQ(Chip(527, 5), "ok 01020304F6");
  // The mirror copy is zeroed so that the value read below has to come back from the chip.
  memset(gEEpromMirror + 527, 0, 5);
  ASSERT_EQ(Orvane_ID_Read_EEPROM_to_SR(37), 1);
  uint8_t out[4] = {};
  ASSERT_EQ(Orvane_EEPROM_ID_Read_SR(37, 0, 4, out), 1);
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
}

TEST_F(EepromTest, FailedWholeReadLeavesAMirrorThatPassesNoChecksum) {
  const uint8_t v = 7;
  ASSERT_EQ(Orvane_EEPROM_ID_Write(4, 0, 1, &v), 1);
  dev_.Ctl("fail 0 0xA0 1");
  // A single injected failure is enough to fail the whole-chip read.
  EXPECT_EQ(Orvane_EEPROM_SR_Init(), 0);
  uint8_t out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(4, 0, 1, &out), 0);
  // After the failed load, the mirror byte for item 4 still holds 0xFF, so its checksum does not
  // pass.
  EXPECT_EQ(gEEpromMirror2[62], 0xFF);
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(4, 0, 1, &out), 1);
  EXPECT_EQ(gEEpromMirror2[62], 7);
}

TEST_F(EepromTest, MirrorOnlyAccessChecksBounds) {
  const uint8_t d[2] = {1, 2};
  uint8_t b[2] = {};
  // 8191 + 2 passes the 8192-byte end and 8190 + 2 reaches it exactly; a read of length 0 is
  // allowed at 8192 but not at 8193.
  EXPECT_EQ(Orvane_EEPROM_SR_Write(8191, 2, d), 0);
  EXPECT_EQ(Orvane_EEPROM_SR_Write(8190, 2, d), 1);
  EXPECT_EQ(Orvane_EEPROM_SR_READ(8190, 2, b), 1);
  EXPECT_THAT(b, ElementsAre(1, 2));
  EXPECT_EQ(Orvane_EEPROM_SR_READ(8192, 0, b), 1);
  EXPECT_EQ(Orvane_EEPROM_SR_READ(8193, 0, b), 0);
  // Mirror-only calls never touch devsim, so its log stays empty.
  EXPECT_THAT(dev_.Log(), SizeIs(0));
}

TEST_F(EepromTest, ContentsSurviveAPowerCut) {
  const uint8_t v = 0x33;
  ASSERT_EQ(Orvane_EEPROM_ID_Write(31, 0, 1, &v), 1);
  // Killing devsim keeps the flash directory, so the restarted model still holds the item that was
  // written.
  dev_.Kill();
  dev_.Start();
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  uint8_t out = 0;
  EXPECT_EQ(Orvane_EEPROM_ID_Read_SR(31, 0, 1, &out), 1);
  EXPECT_EQ(out, 0x33);
}

TEST_F(EepromTest, EraseWritesFFEverywhere) {
  // Non-erased bytes are put at 4000 so the erase is seen to overwrite them.
  dev_.Ctl("eeprom-write 4000 0102");
  ASSERT_EQ(cmd_orvane_Eeprom_Erase(), 1);
  EXPECT_EQ(Chip(4000, 2), "ok FFFF");
  // 256 page writes of 32 data bytes each, 34 with the address, cover all 8192 bytes.
  EXPECT_THAT(dev_.LogWith({"addr=0xA0 w len=34 wp=0"}), SizeIs(256));
}

}  // namespace
