// Linux board backend: i2c-dev ("/dev/i2c-%d", I2C_RDWR) and spidev ("/dev/spidev%d.0",
// SPI_IOC_MESSAGE and the mode, word-size and speed requests).
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "board/board_backend.h"
#include "board_linux_hooks.h"

namespace {

// Every descriptor is opened with O_CLOEXEC added to the caller's flags, so a bus device file is
// not inherited by a program the process later execs.
int RealOpen(const char *path, int flags) {
  return open(path, flags | O_CLOEXEC);
}
int RealIoctl(int fd, unsigned long request, void *arg) {
  return ioctl(fd, request, arg);
}
int RealClose(int fd) {
  return close(fd);
}

// kRealCalls is the fixed table that BoardLinux_SetSyscalls falls back to. gCalls is the table
// every function below calls through, so a test that installs its own functions sees each open,
// ioctl and close.
constexpr BoardLinuxSyscalls kRealCalls = {RealOpen, RealIoctl, RealClose};
BoardLinuxSyscalls gCalls = kRealCalls;

int OpenDevice(const char *path) {
  return gCalls.open_fn(path, O_RDWR);
}

}  // namespace

// Copies the table by value, so the caller's struct need not outlive the call.
void BoardLinux_SetSyscalls(const BoardLinuxSyscalls *calls) {
  gCalls = calls != nullptr ? *calls : kRealCalls;
}

int BoardI2c_Open(int bus) {
  char path[32];
  snprintf(path, sizeof(path), "/dev/i2c-%d", bus);
  return OpenDevice(path);
}

int BoardI2c_Close(int fd) {
  return gCalls.close_fn(fd);
}

// Copies the backend messages into the kernel's i2c_msg array on the stack. Only the read bit of
// flags is carried over and every other bit is dropped. The buffers are passed by pointer, so read
// messages fill the caller's buffers directly. A count outside 1..8 fails with EINVAL before any
// ioctl, which is the same limit as DEVSIM_MAX_I2C_MSGS on the sim side.
int BoardI2c_Transfer(int fd, BoardI2cMsg *msgs, int count) {
  constexpr int kMaxMsgs = 8;
  if (count < 1 || count > kMaxMsgs) {
    errno = EINVAL;
    return -1;
  }
  i2c_msg kmsgs[kMaxMsgs];
  for (int i = 0; i < count; ++i) {
    kmsgs[i].addr = msgs[i].addr;
    kmsgs[i].flags = (msgs[i].flags & BOARD_I2C_M_RD) != 0 ? I2C_M_RD : 0;
    kmsgs[i].len = msgs[i].len;
    kmsgs[i].buf = msgs[i].buf;
  }
  i2c_rdwr_ioctl_data data;
  data.msgs = kmsgs;
  data.nmsgs = static_cast<__u32>(count);
  return gCalls.ioctl_fn(fd, I2C_RDWR, &data);
}

int BoardSpi_Open(int bus) {
  char path[32];
  snprintf(path, sizeof(path), "/dev/spidev%d.0", bus);
  return OpenDevice(path);
}

int BoardSpi_Close(int fd) {
  return gCalls.close_fn(fd);
}

// The set calls pass the address of their by-value parameter, because the spidev requests take a
// pointer.
int BoardSpi_SetMode(int fd, uint8_t mode) {
  return gCalls.ioctl_fn(fd, SPI_IOC_WR_MODE, &mode);
}
int BoardSpi_GetMode(int fd, uint8_t *mode) {
  return gCalls.ioctl_fn(fd, SPI_IOC_RD_MODE, mode);
}
int BoardSpi_SetBits(int fd, uint8_t bits) {
  return gCalls.ioctl_fn(fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
}
int BoardSpi_GetBits(int fd, uint8_t *bits) {
  return gCalls.ioctl_fn(fd, SPI_IOC_RD_BITS_PER_WORD, bits);
}
int BoardSpi_SetSpeed(int fd, uint32_t hz) {
  return gCalls.ioctl_fn(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz);
}
int BoardSpi_GetSpeed(int fd, uint32_t *hz) {
  return gCalls.ioctl_fn(fd, SPI_IOC_RD_MAX_SPEED_HZ, hz);
}

// The kernel struct is zeroed first, so every field this code does not set goes to the driver as
// 0. Null tx or rx pointers become address 0, which the driver accepts for a one-sided transfer.
int BoardSpi_Transfer(int fd, const BoardSpiXfer *xfer) {
  spi_ioc_transfer tr;
  memset(&tr, 0, sizeof(tr));
  tr.tx_buf = reinterpret_cast<uintptr_t>(xfer->tx);
  tr.rx_buf = reinterpret_cast<uintptr_t>(xfer->rx);
  tr.len = xfer->len;
  tr.speed_hz = xfer->speed_hz;
  tr.delay_usecs = xfer->delay_usecs;
  tr.bits_per_word = xfer->bits_per_word;
  return gCalls.ioctl_fn(fd, SPI_IOC_MESSAGE(1), &tr);
}
