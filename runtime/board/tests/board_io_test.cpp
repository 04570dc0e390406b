// GPIO, I2C and SPI against devsim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "board/errcode.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "board/spi.h"
#include "devsim_fixture.h"

using ::testing::HasSubstr;
using ::testing::SizeIs;

using GpioTest = DevsimTest;

TEST_F(GpioTest, InitSetsEveryDirectionAndPowerUpLevel) {
  DevsimChild::WriteFile(dev_.gpio() + "/gpio44/direction", "in\n");  // set by the boot loader
  gpio_init();
  for (const BoardGpio &g : BoardGpioList) {
    SCOPED_TRACE(g.name);
    std::string dir = dev_.GpioFile(g.line, "direction");
    if (g.direction == 1) {
      EXPECT_EQ(dir, g.line == 44 ? "in\n" : "out");  // the RS-232 selector keeps its direction
      EXPECT_EQ(dev_.GpioFile(g.line, "value"), g.level);
      // level[0] - '0' turns the table's "1" or "0" into 1 or 0.
      EXPECT_EQ(gpio_get_value(g.line), g.level[0] - '0');
    } else {
      EXPECT_EQ(dir, "in");
    }
  }
  EXPECT_EQ(gpio_get_value(gpio_line_of("power_led_g")), 0);
  EXPECT_EQ(gpio_get_value(gpio_line_of("power_led_r")), 1);
  EXPECT_EQ(DevsimChild::ReadFile(dev_.gpio() + "/export"), "13");  // last line exported
}

TEST_F(GpioTest, InitSkipsALineWithoutDirectionFile) {
  unlink((dev_.gpio() + "/gpio30/direction").c_str());
  testing::internal::CaptureStdout();
  gpio_init();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("set gpio30 direction error\n"));
  EXPECT_EQ(dev_.GpioFile(30, "value"), "0\n");  // untouched
  EXPECT_EQ(dev_.GpioFile(31, "value"), "1");    // the next line is still set up
}

TEST_F(GpioTest, ValueReadsAndWrites) {
  DevsimChild::WriteFile(dev_.gpio() + "/gpio45/value", "1\n");
  EXPECT_EQ(gpio_get_value(45), 1);
  DevsimChild::WriteFile(dev_.gpio() + "/gpio45/value", "x\n");
  // An unreadable value such as "x" and a line that does not exist both read as 255.
  EXPECT_EQ(gpio_get_value(45), 255);
  EXPECT_EQ(gpio_get_value(99), 255);  // no such line
  EXPECT_EQ(gpio_set_value(10, 0), 0);
  EXPECT_EQ(dev_.GpioFile(10, "value"), "0");
  EXPECT_LT(gpio_set_value(99, 1), 0);
  EXPECT_EQ(gpio_io_id_init(143, 0), 0);
  EXPECT_EQ(dev_.GpioFile(143, "value"), "0");
  EXPECT_EQ(gpio_io_id_init(99, 1), -1);
}

// devsim's gpio-set and gpio-get control commands act only on lines in the board table; a
// path-like name and a level other than 0 or 1 are refused.
TEST_F(GpioTest, DevsimReadsAndDrivesBoardLinesOnly) {
  EXPECT_EQ(dev_.Ctl("gpio-set 45 1"), "ok");  // the reset button released
  EXPECT_EQ(gpio_get_value(45), 1);
  gpio_set_value(30, 0);
  EXPECT_EQ(dev_.Ctl("gpio-get 30"), "ok 0");
  EXPECT_EQ(dev_.Ctl("gpio-get 99"), "err not a board line");
  EXPECT_EQ(dev_.Ctl("gpio-set ../../x 1"), "err not a board line");
  EXPECT_EQ(dev_.Ctl("gpio-set 45 2"), "err usage");
}

TEST_F(GpioTest, ChipSequencesEndInTheirStates) {
  gpio_init();
  gpio_set_m343_download_mode();
  EXPECT_EQ(gpio_get_value(gpio_line_of("m343_boot")), 0);
  EXPECT_EQ(gpio_get_value(gpio_line_of("m343_rst")), 1);
  gpio_set_m343_normal_operation();
  EXPECT_EQ(gpio_get_value(gpio_line_of("m343_boot")), 1);
  // Mode 2 pulls both rate_sel1 and 861_en low; mode 0 raises both; an unknown mode such as 7
  // leaves them unchanged.
  gpio_set_GS2972_Mode_Set(2);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_rate_sel1")), 0);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_861_en")), 0);
  gpio_set_GS2972_Mode_Set(0);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_rate_sel1")), 1);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_861_en")), 1);
  gpio_set_GS2972_Mode_Set(7);  // unknown: nothing changes
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_rate_sel1")), 1);
  gpio_set_GS2972_HW_Reset_Ctrl(0);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_rst")), 0);
  gpio_set_GS2972_HW_Reset_Ctrl(1);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_rst")), 1);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_grp1_en")), 1);
  gpio_set_GS2972_Audio_En(1);
  EXPECT_EQ(gpio_get_value(gpio_line_of("2972_grp1_en")), 0);
  gpio_set_IT66121_HW_Reset();
  EXPECT_EQ(gpio_get_value(gpio_line_of("66121_rtsn")), 1);
}

using I2cTest = DevsimTest;

// None of these addresses is in I2cDeviceTable (0xA2 and 0x92 sit next to board devices). Every
// call returns 0, and the empty devsim log shows that no bus saw a transfer.
TEST_F(I2cTest, AddressesOffTheBoardAreRefusedWithoutTouchingABus) {
  const uint8_t refused[] = {0x60, 0x00, 0xA2, 0x52, 0x92, 0xFF};
  uint8_t b = 0x11;
  dev_.Ctl("log-clear");
  for (uint8_t addr : refused) {
    SCOPED_TRACE(addr);
    EXPECT_EQ(I2C_BusOfAddress(addr), -1);
    EXPECT_EQ(I2C_Write(addr, 0, 1, &b, 1), 0);
    EXPECT_EQ(I2C_Read(addr, 0, 1, &b, 1), 0);
    EXPECT_EQ(GS_I2C_Read(addr, &b, 1), 0);
  }
  EXPECT_THAT(dev_.Log(), SizeIs(0));
}

TEST_F(I2cTest, EveryBoardAddressRoutesToItsBus) {
  for (const I2cDeviceRoute &r : I2cDeviceTable) {
    uint8_t v = 0x5A;
    // The SDI chip at 0x50 refuses anything but a whole frame, so it gets a 4-byte frame; every
    // other device gets a one-byte write.
    const uint8_t sdi_frame[] = {0x00, 0x10, 0x00, 0x5A};  // the SDI chip takes whole frames
    if (r.address == 0x50) {
      ASSERT_EQ(I2C_Write(r.address, 0x01, 1, sdi_frame, 4), 1);
    } else {
      ASSERT_EQ(I2C_Write(r.address, 0x10, 1, &v, 1), 1);
    }
    char bus[32];
    // Each address must produce exactly one logged write on its own bus.
    snprintf(bus, sizeof(bus), "bus=%d addr=0x%02X w", r.bus, r.address);
    EXPECT_THAT(dev_.LogWith({bus}), SizeIs(1)) << bus;
  }
}

TEST_F(I2cTest, TwoByteRegisterGoesHighByteFirst) {
  uint8_t v = 0xAB;
  // Register 0x1234 with reg_len 2 makes a 3-byte message, 12 34 AB.
  ASSERT_EQ(I2C_Write(0x98, 0x1234, 2, &v, 1), 1);
  EXPECT_THAT(dev_.LogWith({"bus=3 addr=0x98 w len=3", "data=1234AB"}), SizeIs(1));
}

TEST_F(I2cTest, RegisterMapReadsBackWhatWasWritten) {
  // 0x3D in the transmitter's bank register selects bank 1 for the bytes after it.
  const uint8_t data[] = {0x3D, 0x01, 0x02};
  ASSERT_EQ(I2C_Write(0x98, 0x0F, 1, data, 3), 1);
  // devsim addresses bank 1 as 0x100 plus the register. The bank register reads 3D through either
  // bank, the two data bytes sit at bank-1 0x10 and 0x11, and bank 0 stays zero there. The read
  // that follows still goes to bank 1.
  EXPECT_EQ(dev_.Ctl("reg-read 3 0x98 0x10F 3"), "ok 3D0102");
  EXPECT_EQ(dev_.Ctl("reg-read 3 0x98 0x0F 3"), "ok 3D0000");
  uint8_t back[2] = {};
  ASSERT_EQ(I2C_Read(0x98, 0x10, 1, back, 2), 1);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x02);
  // SDI frame: write 0x1234 to register 0x0A5, then read it back with a read frame.
  const uint8_t wr[] = {0x00, 0xA5, 0x12, 0x34};
  // Register byte 0x01 goes first, so the message is the 5-byte frame 01 00 A5 12 34.
  ASSERT_EQ(I2C_Write(0x50, 0x01, 1, wr, 4), 1);
  EXPECT_EQ(dev_.Ctl("reg-read 4 0x50 0x0A5"), "ok 1234");
  // The 0x80 bit in the first frame byte asks for a read. GS_I2C_Read then returns a 4-byte frame
  // whose last two bytes hold the value.
  const uint8_t rq[] = {0x80, 0xA5, 0xFF, 0xFF};
  ASSERT_EQ(I2C_Write(0x50, 0x01, 1, rq, 4), 1);
  uint8_t frame[4] = {};
  ASSERT_EQ(GS_I2C_Read(0x50, frame, 4), 1);
  EXPECT_EQ(frame[2] * 256 + frame[3], 0x1234);
  // Anything but a 5-byte frame starting 0x01 is refused by the SDI chip.
  const uint8_t short_frame[] = {0x00, 0xA5};
  // A 2-byte frame makes a 3-byte message, which devsim rejects with -5 (EIO); the register keeps
  // 0x1234.
  EXPECT_EQ(I2C_Write(0x50, 0x01, 1, short_frame, 2), 0);
  EXPECT_THAT(dev_.LogWith({"addr=0x50 w len=3", "res=-5 (malformed frame)"}), SizeIs(1));
  EXPECT_EQ(dev_.Ctl("reg-read 4 0x50 0x0A5"), "ok 1234");
}

// With bus 3 reported missing, the reopen fails and error code 0 is counted in the since-power-up
// array, group 0. Once the bus is back, the first write only reopens and returns 0; the next one
// writes.
TEST_F(I2cTest, MissingBusRecordsErrorCodeZeroAndFailsUntilBack) {
  ErrCodeFile_init();
  dev_.Ctl("bus-missing i2c 3 1");
  I2C_Close(3);
  EXPECT_LT(I2C_Open(3), 0);
  uint8_t counts[10] = {};
  ASSERT_EQ(ErrorCode_Get(1, 0, counts), 1);
  EXPECT_EQ(counts[0], 1);
  uint8_t v = 1;
  EXPECT_EQ(I2C_Write(0x98, 0, 1, &v, 1), 0);  // closed bus: reopen attempt, no write
  EXPECT_EQ(dev_.Ctl("reg-read 3 0x98 0"), "ok 00");
  dev_.Ctl("bus-missing i2c 3 0");
  EXPECT_EQ(I2C_Write(0x98, 0, 1, &v, 1), 0);  // this call reopens; the write is not repeated
  EXPECT_EQ(I2C_Write(0x98, 0, 1, &v, 1), 1);
  EXPECT_EQ(dev_.Ctl("reg-read 3 0x98 0"), "ok 01");
}

TEST_F(I2cTest, InjectedFailureFailsOneTransfer) {
  // The injected failure covers one transfer on bus 3 at 0x98: the first write fails and prints
  // its message, and the second succeeds.
  dev_.Ctl("fail 3 0x98 1");
  uint8_t v = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(I2C_Write(0x98, 0x20, 1, &v, 1), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("Unable to send data by i2c,  I2C_Write"));
  EXPECT_EQ(I2C_Write(0x98, 0x20, 1, &v, 1), 1);
}

using SpiTest = DevsimTest;

TEST_F(SpiTest, RegisterSetsModeWordSizeAndSpeedPerBus) {
  struct Case {
    int bus;
    uint8_t mode;
    uint8_t bits;
    uint32_t speed;
  };
  // Each case checks that the mode follows spi_bus_mode, while word size and speed follow the
  // handle. With nothing attached, devsim answers zeros and logs the settings it was given.
  const Case cases[] = {{0, 3, 16, 18000000}, {2, 0, 8, 4000000}, {1, 0, 8, 1000000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bus);
    SpiHandle h = {-1, 0, {nullptr, nullptr, 0, c.speed, 10, c.bits}};
    ASSERT_EQ(spi_register(c.bus, &h), 0);
    EXPECT_EQ(h.mode, c.mode);
    uint8_t tx[4] = {1, 2, 3, 4};
    uint8_t rx[4] = {9, 9, 9, 9};
    h.xfer.tx_buf = tx;
    h.xfer.rx_buf = rx;
    h.xfer.len = 4;
    EXPECT_EQ(spi_transfer(&h), 4);
    // Nothing on this chip select: the transfer runs and reads zeros.
    EXPECT_EQ(rx[0] | rx[1] | rx[2] | rx[3], 0);
    char want[96];
    snprintf(want, sizeof(want), "spi bus=%d len=4 mode=%u bits=%u speed=%u", c.bus, c.mode, c.bits,
             c.speed);
    EXPECT_THAT(dev_.LogWith({want, "tx=01020304 rx=00000000"}), SizeIs(1)) << want;
  }
}

TEST_F(SpiTest, AttachedModelAnswersTransfers) {
  ASSERT_EQ(dev_.Ctl("spi-attach 2 echo"), "ok");
  SpiHandle h = {-1, 0, {nullptr, nullptr, 0, 4000000, 10, 8}};
  ASSERT_EQ(spi_register(2, &h), 0);
  uint8_t tx1[5] = {0xA1, 0, 0, 0, 1};
  uint8_t tx2[5] = {0x21, 0, 0, 0, 0};
  uint8_t rx[5] = {};
  h.xfer = {tx1, rx, 5, 4000000, 10, 8};
  spi_transfer(&h);
  h.xfer.tx_buf = tx2;
  spi_transfer(&h);
  // The echo model answers each transfer with the bytes of the one before it. The second transfer
  // therefore returns tx1, and "spi 2 last" shows tx2.
  EXPECT_EQ(rx[0], 0xA1);
  EXPECT_EQ(rx[4], 1);
  EXPECT_EQ(dev_.Ctl("spi 2 last"), "ok 2100000000");
  EXPECT_EQ(dev_.Ctl("spi-list"), "ok 0=none 1=none 2=echo");
}

TEST_F(SpiTest, MissingBusEndsTheProcess) {
  dev_.Ctl("bus-missing spi 1 1");
  SpiHandle h = {-1, 0, {nullptr, nullptr, 0, 1000000, 0, 8}};
  // spi_register aborts as soon as the open fails; no error code is returned.
  EXPECT_DEATH(spi_register(1, &h), "can't open spi bus");
}

TEST_F(SpiTest, BusLostAfterSetUpEndsTheProcessOnTransfer) {
  SpiHandle h = {-1, 0, {nullptr, nullptr, 0, 1000000, 0, 8}};
  ASSERT_EQ(spi_register(1, &h), 0);
  dev_.Ctl("bus-missing spi 1 1");
  uint8_t b[2] = {};
  h.xfer.tx_buf = b;
  h.xfer.rx_buf = b;
  h.xfer.len = 2;
  // Set-up succeeded, so the failure only shows at the transfer, and that ends the process.
  EXPECT_DEATH(spi_transfer(&h), "can't send spi message");
}

TEST_F(I2cTest, DebugPrinterCanBeSilenced) {
  // Two transfers are set to fail, one for each read. The silenced read prints nothing; the next
  // one prints -1 as FFFFFFFF.
  dev_.Ctl("fail 3 0x98 2");
  uint8_t b = 0;
  I2C_User_DisableDebugMessage();
  testing::internal::CaptureStdout();
  EXPECT_EQ(I2C_Read(0x98, 0, 1, &b, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  I2C_User_EnableDebugMessage();
  testing::internal::CaptureStdout();
  EXPECT_EQ(I2C_Read(0x98, 0, 1, &b, 1), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("Unable to send data by i2c err:FFFFFFFF"));
}

// The video-chip service reaches its chips from two tasks at once: every transfer keeps its own
// answer.
TEST_F(I2cTest, TransfersFromTwoThreadsDoNotMix) {
  // Each thread uses its own device and value range (0x00..0x3F against 0x80..0xBF), so an answer
  // meant for the other thread shows up as a mismatch.
  constexpr int kRounds = 200;
  auto worker = [](uint8_t addr, uint8_t base, int *bad) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t v = static_cast<uint8_t>(base + (i & 0x3F));
      uint8_t back = 0;
      if (I2C_Write(addr, 0x40, 1, &v, 1) != 1 || I2C_Read(addr, 0x40, 1, &back, 1) != 1 ||
          back != v) {
        ++*bad;
      }
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(worker, 0x98, 0x00, &bad1);
  std::thread t2(worker, 0x90, 0x80, &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}
