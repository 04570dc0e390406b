// The video output chips' register functions against devsim's models: what reaches each chip,
// what comes back, failures, and the chip lock under concurrent bank-switched access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "devsim_fixture.h"
#include "videochip/video_chip.h"

using testing::IsEmpty;
using testing::SizeIs;

namespace {

// One block's functions plus its bus address, so each test runs the same steps over all three
// families.
struct RegisterSet {
  const char *name;
  uint8_t address;
  uint8_t (*read_byte)(uint8_t);
  int (*write_byte)(uint8_t, uint8_t);
  int (*read_n)(uint8_t, uint8_t *, int);
  int (*write_n)(uint8_t, const uint8_t *, int);
  int (*set_byte)(uint8_t, uint8_t, uint8_t);
  int (*toggle)(uint8_t, uint8_t);
};

// The addresses must match the I2C address constants, because devsim is addressed by these
// numbers.
const RegisterSet kSets[] = {
    {"HDMITX", 0x98, HDMITX_ReadI2C_Byte, HDMITX_WriteI2C_Byte, HDMITX_ReadI2C_ByteN,
     HDMITX_WriteI2C_ByteN, HDMITX_SetI2C_Byte, HDMITX_ToggleBit},
    {"HDMIRX", 0x90, HDMIRX_ReadI2C_Byte, HDMIRX_WriteI2C_Byte, HDMIRX_ReadI2C_ByteN,
     HDMIRX_WriteI2C_ByteN, HDMIRX_SetI2C_Byte, HDMIRX_ToggleBit},
    {"CEC", 0x9C, CEC_ReadI2C_Byte, CEC_WriteI2C_Byte, CEC_ReadI2C_ByteN, CEC_WriteI2C_ByteN,
     CEC_SetI2C_Byte, CEC_ToggleBit},
};

// Formats a byte for devsim commands and log matching, e.g. 0x98 as "0x98".
std::string Hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

class VideoChipTest : public DevsimTest {
 protected:
  // The register number goes to devsim in decimal; the answer is "ok " followed by the bytes in
  // hex, as the expectations below show.
  std::string Reg(const char *bus_addr, unsigned reg, int n = 1) {
    return dev_.Ctl(std::string("reg-read ") + bus_addr + " " + std::to_string(reg) + " " +
                    std::to_string(n));
  }
  // Presets a register directly in the model, bypassing the functions under test.
  void SetReg(const char *bus_addr, unsigned reg, const char *hex) {
    ASSERT_EQ(
        dev_.Ctl(std::string("reg-write ") + bus_addr + " " + std::to_string(reg) + " " + hex),
        "ok");
  }
};

TEST_F(VideoChipTest, EveryMemberOfEachSetReachesItsBlock) {
  for (const RegisterSet &s : kSets) {
    SCOPED_TRACE(s.name);
    // Devsim names a device by a bus number and an address; the HDMI blocks are on 3 here and the
    // SDI transmitter on 4.
    const std::string dev = "3 " + Hex2(s.address);
    dev_.Ctl("log-clear");
    EXPECT_EQ(s.write_byte(0x20, 0x5A), 0);
    EXPECT_EQ(Reg(dev.c_str(), 0x20), "ok 5A");
    EXPECT_EQ(s.read_byte(0x20), 0x5A);

    const uint8_t three[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(s.write_n(0x30, three, 3), 0);
    EXPECT_EQ(Reg(dev.c_str(), 0x30, 3), "ok 010203");
    // n = 0 answers 1 before any write.
    EXPECT_EQ(s.write_n(0x30, three, 0), 1);  // nothing to write
    dev_.Ctl("log-clear");
    uint8_t back[3] = {};
    EXPECT_EQ(s.read_n(0x30, back, 3), 0);
    EXPECT_EQ(back[2], 0x03);
    // A three-byte read is one bus transaction of length 3, not three single reads.
    EXPECT_THAT(dev_.LogWith({"addr=" + Hex2(s.address) + " r len=3"}), SizeIs(1));

    SetReg(dev.c_str(), 0x40, "3D");
    // 0x3D with bit 0 cleared gives 0x3C.
    EXPECT_EQ(s.set_byte(0x40, 0x01, 0x00), 0);
    EXPECT_EQ(Reg(dev.c_str(), 0x40), "ok 3C");
    EXPECT_EQ(s.set_byte(0x40, 0xF0, 0xA5), 0);  // only the masked bits change
    EXPECT_EQ(Reg(dev.c_str(), 0x40), "ok AC");
    dev_.Ctl("log-clear");
    EXPECT_EQ(s.set_byte(0x40, 0xFF, 0x77), 0);  // full mask: a plain write, no read
    EXPECT_EQ(Reg(dev.c_str(), 0x40), "ok 77");
    // No read in the log since log-clear shows that the full mask skipped the read.
    EXPECT_THAT(dev_.LogWith({" r len="}), IsEmpty());
    // 0x77 with bit 7 inverted gives 0xF7.
    EXPECT_EQ(s.toggle(0x40, 7), 0);
    EXPECT_EQ(Reg(dev.c_str(), 0x40), "ok F7");
  }
}

TEST_F(VideoChipTest, FailedAccessesAreReportedAndReadModifyWriteWritesNothing) {
  for (const RegisterSet &s : kSets) {
    SCOPED_TRACE(s.name);
    const std::string dev = "3 " + Hex2(s.address);
    SetReg(dev.c_str(), 0x50, "3D");
    // As these tests use it, "fail <dev> 1" makes the next access fail, and "fail <dev> 1 1" lets
    // one access pass first.
    dev_.Ctl("fail " + dev + " 1");
    EXPECT_EQ(s.read_byte(0x50), VIDEO_CHIP_READ_FAILED);
    dev_.Ctl("fail " + dev + " 1");
    // The read fails, so nothing is written; the check below still finds 0x3D.
    EXPECT_EQ(s.set_byte(0x50, 0x01, 0), 1);
    dev_.Ctl("fail " + dev + " 1");
    EXPECT_EQ(s.toggle(0x50, 0), 1);
    EXPECT_EQ(Reg(dev.c_str(), 0x50), "ok 3D");
    // The second of three writes fails: the whole write reports the failure.
    const uint8_t three[] = {0x0A, 0x0B, 0x0C};
    dev_.Ctl("fail " + dev + " 1 1");
    EXPECT_EQ(s.write_n(0x60, three, 3), 1);
    // The middle register keeps the model's 00 and the third byte is still written, so WriteN goes
    // on past a failure.
    EXPECT_EQ(Reg(dev.c_str(), 0x60, 3), "ok 0A000C");
  }
}

TEST_F(VideoChipTest, TransmitterRegistersAboveFFAreInBankOne) {
  // Bank 0 register 0xC5 is preset so the check can show that the bank-1 write did not reach it;
  // devsim names bank-1 registers 0x1xx.
  SetReg("3 0x98", 0x0C5, "11");
  EXPECT_EQ(HDMITX_WriteBanked(0x1C5, 0xAA), 0);
  EXPECT_EQ(Reg("3 0x98", 0x0F), "ok 01");
  EXPECT_EQ(Reg("3 0x98", 0x1C5), "ok AA");
  EXPECT_EQ(Reg("3 0x98", 0x0C5), "ok 11");
  // The data write carries register C5 and value AA, and devsim saw it while bank 1 was selected.
  EXPECT_THAT(dev_.LogWith({"addr=0x98 w len=2 bank=1", "data=C5AA"}), SizeIs(1));
  EXPECT_EQ(HDMITX_ReadBanked(0x1C5), 0xAA);
  EXPECT_EQ(HDMITX_ReadBanked(0x0C5), 0x11);
  // Reading 0x0C5 selected bank 0 again, and it stays selected after the call.
  EXPECT_EQ(Reg("3 0x98", 0x0F), "ok 00");
}

TEST_F(VideoChipTest, SdiFramesCarryRegisterAndValue) {
  dev_.Ctl("log-clear");
  EXPECT_EQ(GV_7600_RegWrite(0x0A5, 0x1234), 1);
  // Five bytes: start 01, register 00A5, value 1234.
  EXPECT_THAT(dev_.LogWith({"addr=0x50 w len=5", "data=0100A51234"}), SizeIs(1));
  EXPECT_EQ(Reg("4 0x50", 0x0A5), "ok 1234");
  EXPECT_EQ(GV_7600_RegWrite(0xFA5, 0x0001), 1);  // 12-bit register
  EXPECT_EQ(Reg("4 0x50", 0xFA5), "ok 0001");

  dev_.Ctl("log-clear");
  uint16_t value = 0;
  EXPECT_EQ(GV_7600_RegRead(0x0A5, &value), 1);
  EXPECT_EQ(value, 0x1234);
  std::vector<std::string> log = dev_.Log();
  ASSERT_THAT(log, SizeIs(2));
  // The read request carries 0x0A5 | 0x8000 = 0x80A5, then FFFF, and is followed by a separate
  // four-byte read.
  EXPECT_THAT(log[0], testing::HasSubstr("w len=5 res=0 data=0180A5FFFF"));
  EXPECT_THAT(log[1], testing::HasSubstr("r len=4 res=0"));

  dev_.Ctl("fail 4 0x50 1");
  EXPECT_EQ(GV_7600_RegWrite(0x0A6, 0x4321), 0);
  dev_.Ctl("fail 4 0x50 1");
  value = 0;
  EXPECT_EQ(GV_7600_RegRead(0x0A5, &value), 0);
  // A failed request leaves 0x5555, and a failed answer does the same.
  EXPECT_EQ(value, 0x5555);
  dev_.Ctl("fail 4 0x50 1 1");  // the request goes through, its answer fails
  value = 0;
  EXPECT_EQ(GV_7600_RegRead(0x0A5, &value), 0);
  EXPECT_EQ(value, 0x5555);
}

// Service command and inquiry records: block, address and value nibbles (high bits of each
// parameter byte ignored).
TEST_F(VideoChipTest, ServiceCommandAndInquiryDecodeTheirNibbles) {
  // A command's parameter bytes, the device and register the write should reach, and the expected
  // model answer.
  struct Case {
    const char *name;
    uint8_t param[8];
    const char *bus_addr;
    unsigned reg;
    const char *expect;
  };
  // Decoded: SDI address 0,A,5 is 0x0A5 with value 1,2,3,4 = 0x1234; the second case is 0x1C5 with
  // value 0x00AA; in the third, 0x11 is block 1, 0xF0,0x3C,6 give 0x0C6, and 0,0,5,0xF5 give
  // 0x0055.
  const Case cases[] = {
      {"SDI", {0, 0, 0x0A, 5, 1, 2, 3, 4}, "4 0x50", 0x0A5, "ok 1234"},
      {"HDMI bank 1", {1, 1, 0x0C, 5, 0, 0, 0x0A, 0x0A}, "3 0x98", 0x1C5, "ok AA"},
      {"HDMI bank 0, high bits of nibbles ignored",
       {0x11, 0xF0, 0x3C, 6, 0, 0, 0x5, 0xF5},
       "3 0x98",
       0x0C6,
       "ok 55"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CmdSlot slot{};
    slot.cmd.source = SRC_INTERNAL;
    slot.cmd.func_id = 439;
    memcpy(slot.cmd.param, c.param, sizeof c.param);
    Func_HW_Monitor_write(&slot);
    EXPECT_EQ(Reg(c.bus_addr, c.reg), c.expect);
    // The inquiry reads four address nibbles, so param[1] is 0 and the command's three nibbles
    // move one place along: 0,0,C,6 is still 0x0C6.
    FuncCmdMsg inq{};
    inq.param[0] = c.param[0];
    inq.param[1] = 0;
    memcpy(&inq.param[2], &c.param[1], 3);
    // The expected value is the hex after the "ok " of the model answer.
    EXPECT_EQ(VideoChip_ServiceRead(&inq), std::stoul(std::string(c.expect + 3), nullptr, 16));
  }
  // Another block writes nothing and reads 0.
  CmdSlot other{};
  other.cmd.source = SRC_INTERNAL;
  // Block 2 matches neither the SDI nor the HDMI transmitter block.
  const uint8_t p[8] = {2, 0, 0x0C, 5, 0, 0, 1, 1};
  memcpy(other.cmd.param, p, sizeof p);
  dev_.Ctl("log-clear");
  Func_HW_Monitor_write(&other);
  // An empty log shows that no bus access happened at all.
  EXPECT_THAT(dev_.Log(), IsEmpty());
  FuncCmdMsg inq{};
  inq.param[0] = 2;
  EXPECT_EQ(VideoChip_ServiceRead(&inq), 0);
}

// A bank-1 writer and a bank-0 reader of the same low register on two threads. Returns the
// number of reads that saw the bank-1 value, plus whether bank 0 was overwritten.
struct RaceOutcome {
  // Bank-0 reads that did not see 0x11, i.e. reads that landed in bank 1.
  int wrong_reads = 0;
  // True when a bank-1 write landed in bank 0.
  bool bank0_changed = false;
};

class InterleavingTest : public VideoChipTest {
 protected:
  // Bank 0 holds 0x11 and bank 1 holds 0x22; a writer thread writes 0xAA into bank 1 while this
  // thread reads bank 0, both at low register 0xC5.
  RaceOutcome Race(int rounds, std::chrono::milliseconds budget) {
    SetReg("3 0x98", 0x0C5, "11");
    SetReg("3 0x98", 0x1C5, "22");
    RaceOutcome out;
    std::atomic<bool> stop{false};
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::thread writer([&] {
      for (int i = 0; i < rounds && !stop.load(); ++i) HDMITX_WriteBanked(0x1C5, 0xAA);
    });
    // The deadline bounds the reader on a slow run even when the rounds are not used up.
    for (int i = 0; i < rounds && std::chrono::steady_clock::now() < deadline; ++i) {
      const uint8_t v = HDMITX_ReadBanked(0x0C5);
      if (v != 0x11) out.wrong_reads++;
      // Set by the unlocked test, which needs only one sighting.
      if (out.wrong_reads > 0 && stop_at_first_) break;
    }
    // Set before join so the writer stops early when the reader ended first.
    stop.store(true);
    writer.join();
    // Checked after join, with no writer left running.
    out.bank0_changed = Reg("3 0x98", 0x0C5) != "ok 11";
    return out;
  }
  void TearDown() override {
    // Restores locking even when a test fails, so later tests run locked.
    VideoChip_SetLockingForTest(true);
    VideoChipTest::TearDown();
  }
  bool stop_at_first_ = false;
};

constexpr int kRaceRounds = 3000;
constexpr std::chrono::milliseconds kRaceBudget{60000};

TEST_F(InterleavingTest, LockedBankAccessNeverMixes) {
  RaceOutcome out = Race(kRaceRounds, kRaceBudget);
  EXPECT_EQ(out.wrong_reads, 0);
  EXPECT_FALSE(out.bank0_changed);
  // The writer's value reached bank 1.
  EXPECT_EQ(Reg("3 0x98", 0x1C5), "ok AA");
}

// Without the lock the same load shows the fault the lock prevents (a read or a write lands
// in the other bank): proof that the test above can see it.
TEST_F(InterleavingTest, WithoutTheLockBanksMix) {
  // ChipLock reads the flag when it is built, so it is switched off before the threads start.
  VideoChip_SetLockingForTest(false);
  stop_at_first_ = true;
  // Ten times the rounds give the interleaving more chances; either symptom counts.
  RaceOutcome out = Race(kRaceRounds * 10, kRaceBudget);
  EXPECT_TRUE(out.wrong_reads > 0 || out.bank0_changed);
}

}  // namespace
