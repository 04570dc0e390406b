// The motor currents of the pan/tilt debug command stored in EEPROM item 37 on devsim's chip:
// loaded values with the changed one, a failed store that leaves the mirror as the chip is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "board/eeprom.h"
#include "devsim_fixture.h"
#include "maint/maint.h"

namespace {

constexpr int kItem37 = 527;

class MotorCurrentTest : public DevsimTest {
 protected:
  // Item 37 on the chip, data and checksum, in hex.
  std::string OnChip() { return dev_.Ctl("eeprom-read " + std::to_string(kItem37) + " 5"); }
  static CmdSlot Debug(uint8_t index, uint8_t value, uint8_t first = 0) {
    CmdSlot slot{};
    const uint8_t p[6] = {static_cast<uint8_t>(first >> 4), static_cast<uint8_t>(first & 0x0F),
                          static_cast<uint8_t>(index >> 4), static_cast<uint8_t>(index & 0x0F),
                          static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
    memcpy(slot.cmd.param, p, sizeof p);
    return slot;
  }
};

TEST_F(MotorCurrentTest, IndexFourStoresTheLoadedValuesWithTheChangedOne) {
  // 10, 20, 12, 25 with their checksum on the chip before the start.
  ASSERT_EQ(dev_.Ctl("eeprom-write 527 0A140C19BD"), "ok");
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  PT_Current_Load();
  CmdSlot set = Debug(2, 0x28);  // 40: capped at 31
  EXPECT_EQ(PT_Current_DebugCommand(&set), PT_CURRENT_FORWARD);
  CmdSlot other = Debug(2, 5, /*first=*/0x10);  // not the current setting form: no change
  EXPECT_EQ(PT_Current_DebugCommand(&other), PT_CURRENT_FORWARD);
  CmdSlot store = Debug(4, 0);
  EXPECT_EQ(PT_Current_DebugCommand(&store), PT_CURRENT_STORED);
  // 10 + 20 + 31 + 25 = 86; checksum 256 - 86 = 170.
  EXPECT_EQ(OnChip(), "ok 0A141F19AA");
}

TEST_F(MotorCurrentTest, FailedStoreReloadsTheMirrorFromTheChip) {
  ASSERT_EQ(dev_.Ctl("eeprom-write 527 0A140C19BD"), "ok");
  ASSERT_EQ(Orvane_EEPROM_SR_Init(), 1);
  PT_Current_Load();
  PT_Current_Set(0, 3);
  // The write-protect line cannot be driven: the chip ignores the write, reads still work.
  const std::string wp = dev_.gpio() + "/gpio140/value";
  ASSERT_EQ(unlink(wp.c_str()), 0);
  ASSERT_EQ(mkdir(wp.c_str(), 0755), 0);
  CmdSlot store = Debug(4, 0);
  EXPECT_EQ(PT_Current_DebugCommand(&store), PT_CURRENT_NOT_STORED);
  EXPECT_EQ(OnChip(), "ok 0A140C19BD");
  uint8_t mirror[4] = {};
  ASSERT_EQ(Orvane_EEPROM_ID_Read_SR(37, 0, 4, mirror), 1);
  EXPECT_EQ(mirror[0], 10);
}

}  // namespace
