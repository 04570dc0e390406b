// SPI buses by index; set-up and transfer failures end the process.
#include "board/spi.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/board_backend.h"

namespace {

// Prints the message and strerror(errno) on stderr, then aborts. The death tests match on these
// messages.
[[noreturn]] void SpiFatal(const char *message) {
  fprintf(stderr, "%s: %s\n", message, strerror(errno));
  abort();
}

}  // namespace

// Bus 0 runs in mode 3; every other index runs in mode 0.
uint8_t spi_bus_mode(int bus) {
  return bus == 0 ? 3 : 0;
}

// The caller must fill xfer.bits_per_word and xfer.speed_hz first, because those are the values
// set. The read-back mode is stored in the handle, but bits and speed are read back into locals,
// so the handle keeps the requested values. An out-of-range bus ends the process with ENODEV
// before any open.
int spi_register(int bus, SpiHandle *handle) {
  if (bus < 0 || bus >= SPI_BUS_COUNT) {
    errno = ENODEV;
    SpiFatal("can't open spi bus");
  }
  handle->fd = BoardSpi_Open(bus);
  if (handle->fd < 0) SpiFatal("can't open spi bus");
  handle->mode = spi_bus_mode(bus);
  if (BoardSpi_SetMode(handle->fd, handle->mode) < 0) SpiFatal("can't set spi mode");
  if (BoardSpi_GetMode(handle->fd, &handle->mode) < 0) SpiFatal("can't get spi mode");
  uint8_t bits = handle->xfer.bits_per_word;
  if (BoardSpi_SetBits(handle->fd, bits) < 0) SpiFatal("can't set bits per word");
  if (BoardSpi_GetBits(handle->fd, &bits) < 0) SpiFatal("can't get bits per word");
  uint32_t speed = handle->xfer.speed_hz;
  if (BoardSpi_SetSpeed(handle->fd, speed) < 0) SpiFatal("can't set max speed hz");
  if (BoardSpi_GetSpeed(handle->fd, &speed) < 0) SpiFatal("can't get max speed hz");
  return 0;
}

int spi_try_register(int bus, SpiHandle *handle) {
  if (bus < 0 || bus >= SPI_BUS_COUNT) {
    errno = ENODEV;
    return -1;
  }
  handle->fd = BoardSpi_Open(bus);
  if (handle->fd < 0) return -1;
  handle->mode = spi_bus_mode(bus);
  uint8_t bits = handle->xfer.bits_per_word;
  uint32_t speed = handle->xfer.speed_hz;
  // The chain stops at the first failing call. The descriptor is then closed and fd set back to
  // -1, and errno is saved across the close so the caller sees the failing step's error.
  if (BoardSpi_SetMode(handle->fd, handle->mode) < 0 ||
      BoardSpi_GetMode(handle->fd, &handle->mode) < 0 || BoardSpi_SetBits(handle->fd, bits) < 0 ||
      BoardSpi_GetBits(handle->fd, &bits) < 0 || BoardSpi_SetSpeed(handle->fd, speed) < 0 ||
      BoardSpi_GetSpeed(handle->fd, &speed) < 0) {
    const int e = errno;
    BoardSpi_Close(handle->fd);
    handle->fd = -1;
    errno = e;
    return -1;
  }
  return 0;
}

// A return of 0 is also fatal, with errno set to EIO, so a zero-length transfer ends the process.
int spi_transfer(SpiHandle *handle) {
  BoardSpiXfer x = {handle->xfer.tx_buf,   handle->xfer.rx_buf,      handle->xfer.len,
                    handle->xfer.speed_hz, handle->xfer.delay_usecs, handle->xfer.bits_per_word};
  int ret = BoardSpi_Transfer(handle->fd, &x);
  if (ret < 1) {
    if (ret == 0) errno = EIO;
    SpiFatal("can't send spi message");
  }
  return ret;
}
