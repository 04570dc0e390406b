// The linux backend under the real I2C and SPI code, with the system calls replaced: the exact
// i2c_rdwr_ioctl_data and spi_ioc_transfer contents the kernel would receive.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "board/errcode.h"
#include "board/i2c.h"
#include "board/spi.h"
#include "board_linux_hooks.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct SeenMsg {
  uint16_t addr;
  uint16_t flags;
  // Read messages record only their length here, as zeros, because their real bytes are the ones
  // the fake itself writes into the caller's buffer.
  std::vector<uint8_t> data;  // written bytes, or the length of a read as zeros
};

struct Recorder {
  std::vector<std::string> opened;
  std::vector<unsigned long> requests;
  std::vector<std::vector<SeenMsg>> i2c;
  // Each entry is copied field by field from the transfer, so the tx_buf and rx_buf addresses can
  // later be compared with the caller's arrays.
  std::vector<spi_ioc_transfer> spi;
  std::vector<std::vector<uint8_t>> spi_tx;
  uint32_t spi_speed = 0;
  // spi_mode starts at 0xEE rather than 0 so a test can tell that the backend really wrote a mode,
  // since 0 is also a valid mode.
  uint8_t spi_mode = 0xEE, spi_bits = 0;
  bool fail_open = false;
  int fail_ioctl_errno = 0;
};
// Points at the running fixture's recorder between SetUp and TearDown; the free functions below
// need it because their signatures leave no room for a context pointer.
Recorder *gRec = nullptr;

int FakeOpen(const char *path, int flags) {
  // Every device file, I2C or SPI, is expected to be opened read-write; any other access mode
  // fails the test here.
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  gRec->opened.push_back(path);
  if (gRec->fail_open) {
    errno = ENOENT;
    return -1;
  }
  // Successful opens return 100 plus the number of opens so far, so each descriptor differs from
  // the others and lies well above the standard descriptors.
  return 100 + static_cast<int>(gRec->opened.size());
}

int FakeIoctl(int, unsigned long request, void *arg) {
  gRec->requests.push_back(request);
  // When set, every request fails the same way with errno set, including the SPI configuration
  // requests below.
  if (gRec->fail_ioctl_errno != 0) {
    errno = gRec->fail_ioctl_errno;
    return -1;
  }
  if (request == I2C_RDWR) {
    auto *d = static_cast<i2c_rdwr_ioctl_data *>(arg);
    std::vector<SeenMsg> msgs;
    for (__u32 i = 0; i < d->nmsgs; ++i) {
      i2c_msg &m = d->msgs[i];
      SeenMsg s{m.addr, m.flags, {}};
      if ((m.flags & I2C_M_RD) != 0) {
        // Read buffers are filled with 0xC0, 0xC1, and so on, so a 3-byte read gives C0 C1 C2,
        // which proves the caller got back the buffer the kernel would fill.
        for (int k = 0; k < m.len; ++k) m.buf[k] = static_cast<uint8_t>(0xC0 + k);
        s.data.assign(m.len, 0);
      } else {
        s.data.assign(m.buf, m.buf + m.len);
      }
      msgs.push_back(s);
    }
    gRec->i2c.push_back(msgs);
    // A successful I2C_RDWR returns the number of messages.
    return static_cast<int>(d->nmsgs);
  }
  if (request == SPI_IOC_MESSAGE(1)) {
    auto *t = static_cast<spi_ioc_transfer *>(arg);
    gRec->spi.push_back(*t);
    const auto *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(t->tx_buf));
    gRec->spi_tx.emplace_back(tx, tx + t->len);
    auto *rx = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(t->rx_buf));
    // The received bytes are the complement of the sent ones, so for example tx 0x21 gives rx
    // 0xDE; this shows that rx_buf is a separate, writable buffer of at least len bytes.
    for (__u32 k = 0; k < t->len; ++k) rx[k] = static_cast<uint8_t>(~tx[k]);
    return static_cast<int>(t->len);
  }
  // Each write request stores its value and the matching read request returns it, so a backend
  // that reads a setting back after writing it sees its own value.
  if (request == SPI_IOC_WR_MODE) gRec->spi_mode = *static_cast<uint8_t *>(arg);
  if (request == SPI_IOC_RD_MODE) *static_cast<uint8_t *>(arg) = gRec->spi_mode;
  if (request == SPI_IOC_WR_BITS_PER_WORD) gRec->spi_bits = *static_cast<uint8_t *>(arg);
  if (request == SPI_IOC_RD_BITS_PER_WORD) *static_cast<uint8_t *>(arg) = gRec->spi_bits;
  if (request == SPI_IOC_WR_MAX_SPEED_HZ) gRec->spi_speed = *static_cast<uint32_t *>(arg);
  if (request == SPI_IOC_RD_MAX_SPEED_HZ) *static_cast<uint32_t *>(arg) = gRec->spi_speed;
  return 0;
}

int FakeClose(int) {
  return 0;
}

class LinuxBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/boardlinux.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ErrCode_SetDir((dir_ + "/ErrCode").c_str());
    ErrCodeFile_init();
    gRec = &rec_;
    // Static, so the table whose address is handed to the backend outlives SetUp.
    static const BoardLinuxSyscalls calls = {FakeOpen, FakeIoctl, FakeClose};
    BoardLinux_SetSyscalls(&calls);
    // Opening the buses here means every test starts with the five I2C opens already in
    // rec_.opened.
    I2C_Init();
  }
  void TearDown() override {
    // Buses are closed while the fake calls are still installed, so the descriptors handed out by
    // FakeOpen go to FakeClose.
    for (int bus = 0; bus < I2C_BUS_COUNT; ++bus) I2C_Close(bus);
    BoardLinux_SetSyscalls(nullptr);
    ErrCode_SetDir(nullptr);
    gRec = nullptr;
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  Recorder rec_;
  std::string dir_;
};

TEST_F(LinuxBackendTest, InitOpensEveryI2cDeviceFile) {
  EXPECT_THAT(rec_.opened,
              ElementsAre("/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3", "/dev/i2c-4"));
}

TEST_F(LinuxBackendTest, WriteIsOneMessageOfRegisterThenData) {
  const uint8_t v = 0xAB;
  ASSERT_EQ(I2C_Write(0x98, 0x1234, 2, &v, 1), 1);
  ASSERT_EQ(rec_.i2c.size(), 1u);
  ASSERT_EQ(rec_.i2c[0].size(), 1u);
  // The caller passes the 8-bit address 0x98 and the kernel receives 0x98 >> 1 = 0x4C; likewise
  // 0x50 becomes 0x28 below.
  EXPECT_EQ(rec_.i2c[0][0].addr, 0x4C);  // 7-bit address
  EXPECT_EQ(rec_.i2c[0][0].flags, 0);
  // A 2-byte register 0x1234 goes out high byte first, followed directly by the data in the same
  // message, so this is a single write with no repeated start.
  EXPECT_THAT(rec_.i2c[0][0].data, ElementsAre(0x12, 0x34, 0xAB));
  EXPECT_EQ(rec_.requests.back(), static_cast<unsigned long>(I2C_RDWR));
  ASSERT_EQ(I2C_Write(0x50, 0x01, 1, &v, 1), 1);
  EXPECT_THAT(rec_.i2c[1][0].data, ElementsAre(0x01, 0xAB));
  EXPECT_EQ(rec_.i2c[1][0].addr, 0x28);
}

TEST_F(LinuxBackendTest, ReadIsRegisterWriteThenReadInOneTransfer) {
  uint8_t buf[3] = {};
  // The result 1 means success; the recorded transfer holds a register-write message and then an
  // I2C_M_RD message, both in one ioctl.
  ASSERT_EQ(I2C_Read(0xA0, 0x0102, 2, buf, 3), 1);
  ASSERT_EQ(rec_.i2c.size(), 1u);
  ASSERT_EQ(rec_.i2c[0].size(), 2u);
  EXPECT_EQ(rec_.i2c[0][0].addr, 0x50);
  EXPECT_THAT(rec_.i2c[0][0].data, ElementsAre(0x01, 0x02));
  EXPECT_EQ(rec_.i2c[0][1].flags, I2C_M_RD);
  EXPECT_EQ(rec_.i2c[0][1].data.size(), 3u);
  EXPECT_THAT(buf, ElementsAre(0xC0, 0xC1, 0xC2));
  // GS_I2C_Read sends only a read message, with no register write before it.
  ASSERT_EQ(GS_I2C_Read(0x50, buf, 2), 1);
  ASSERT_EQ(rec_.i2c[1].size(), 1u);
  EXPECT_EQ(rec_.i2c[1][0].flags, I2C_M_RD);
}

TEST_F(LinuxBackendTest, RefusedAddressMakesNoSystemCall) {
  size_t before = rec_.requests.size();
  const uint8_t v = 1;
  // Address 0x60 and a register length of 3 both return 0 before any ioctl is issued, so the
  // request count stays where it was.
  EXPECT_EQ(I2C_Write(0x60, 0, 1, &v, 1), 0);
  EXPECT_EQ(I2C_Write(0xA0, 0, 3, &v, 1), 0);  // register length 3
  EXPECT_EQ(rec_.requests.size(), before);
}

TEST_F(LinuxBackendTest, FailedTransferAndFailedOpenReportZero) {
  const uint8_t v = 1;
  // The remote I/O error affects every ioctl, so both the write and the read below reach the
  // kernel and fail.
  rec_.fail_ioctl_errno = EREMOTEIO;
  EXPECT_EQ(I2C_Write(0xA0, 0, 2, &v, 1), 0);
  uint8_t b = 0;
  EXPECT_EQ(I2C_Read(0xA0, 0, 2, &b, 1), 0);
  rec_.fail_ioctl_errno = 0;
  rec_.fail_open = true;
  // Bus 3 is closed first so that I2C_Open really calls open again, which now fails.
  I2C_Close(3);
  EXPECT_LT(I2C_Open(3), 0);
  uint8_t counts[10] = {};
  // Array 1, group 0 covers codes 0 to 9; only the one failed open is counted under code 0.
  ASSERT_EQ(ErrorCode_Get(1, 0, counts), 1);
  EXPECT_EQ(counts[0], 1);  // error code 0: an I2C device file cannot be opened
}

TEST_F(LinuxBackendTest, SpiRegisterAndTransferDescription) {
  uint8_t tx[5] = {0x21, 0, 0, 0, 0};
  uint8_t rx[5] = {};
  // The inner fields are, in order as the checks below show, the tx buffer, the rx buffer, a
  // length of 5, 4 MHz, a 10 µs delay and 8 bits per word; the fd starts at -1.
  SpiHandle h = {-1, 0, {tx, rx, 5, 4000000, 10, 8}};
  ASSERT_EQ(spi_register(2, &h), 0);
  EXPECT_EQ(rec_.opened.back(), "/dev/spidev2.0");
  EXPECT_EQ(rec_.spi_mode, 0);
  EXPECT_EQ(rec_.spi_bits, 8);
  EXPECT_EQ(rec_.spi_speed, 4000000u);
  std::vector<unsigned long> want = {SPI_IOC_WR_MODE,          SPI_IOC_RD_MODE,
                                     SPI_IOC_WR_BITS_PER_WORD, SPI_IOC_RD_BITS_PER_WORD,
                                     SPI_IOC_WR_MAX_SPEED_HZ,  SPI_IOC_RD_MAX_SPEED_HZ};
  // The last six requests are the set-up sequence: each setting is written and then read back, in
  // the order mode, bits, speed.
  std::vector<unsigned long> seen(rec_.requests.end() - 6, rec_.requests.end());
  EXPECT_EQ(seen, want);
  // spi_transfer returns the byte count of the single SPI_IOC_MESSAGE(1) transfer.
  ASSERT_EQ(spi_transfer(&h), 5);
  ASSERT_EQ(rec_.spi.size(), 1u);
  const spi_ioc_transfer &t = rec_.spi[0];
  EXPECT_EQ(t.len, 5u);
  EXPECT_EQ(t.speed_hz, 4000000u);
  EXPECT_EQ(t.delay_usecs, 10);
  EXPECT_EQ(t.bits_per_word, 8);
  EXPECT_EQ(t.tx_buf, reinterpret_cast<uintptr_t>(tx));
  EXPECT_EQ(t.rx_buf, reinterpret_cast<uintptr_t>(rx));
  EXPECT_EQ(t.cs_change, 0);
  EXPECT_THAT(rec_.spi_tx[0], ElementsAreArray(tx));
  // rx[0] is ~0x21 = 0xDE, as the fake computes.
  EXPECT_EQ(rx[0], 0xDE);

  // The second handle uses 18 MHz and 16 bits per word with no buffers; registering it on bus 0 is
  // expected to leave mode 3 in the handle.
  SpiHandle cm = {-1, 0, {nullptr, nullptr, 0, 18000000, 10, 16}};
  ASSERT_EQ(spi_register(0, &cm), 0);
  EXPECT_EQ(rec_.opened.back(), "/dev/spidev0.0");
  EXPECT_EQ(cm.mode, 3);
}

TEST_F(LinuxBackendTest, SpiFailuresEndTheProcessWithTheirMessage) {
  SpiHandle h = {-1, 0, {nullptr, nullptr, 0, 1000000, 0, 8}};
  rec_.fail_open = true;
  // EXPECT_DEATH runs spi_register in a child process; the message ends with the strerror text for
  // ENOENT, which FakeOpen sets.
  EXPECT_DEATH(spi_register(1, &h), "can't open spi bus: No such file or directory");
  rec_.fail_open = false;
  rec_.fail_ioctl_errno = EINVAL;
  // Because every ioctl now fails with EINVAL, the first setting, the mode, is the one that
  // reports the failure.
  EXPECT_DEATH(spi_register(1, &h), "can't set spi mode");
}

}  // namespace
