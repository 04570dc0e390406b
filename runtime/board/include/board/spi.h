// SPI buses by index: 0 "/dev/spidev0.0" (mode 3), 1 "/dev/spidev1.0", 2 "/dev/spidev2.0"
// (mode 0). Set-up and transfer failures end the process.
#pragma once

#include <stdint.h>

constexpr int SPI_BUS_COUNT = 3;

// The transfer description a bus handle carries (the fields of one Linux SPI transfer).
struct SpiTransferDesc {
  const uint8_t *tx_buf;
  uint8_t *rx_buf;
  uint32_t len;
  uint32_t speed_hz;
  uint16_t delay_usecs;
  uint8_t bits_per_word;
};

struct SpiHandle {
  int fd;  // -1 until registered
  uint8_t mode;
  SpiTransferDesc xfer;
};

// SPI mode a bus runs in.
uint8_t spi_bus_mode(int bus);

// Opens the bus, sets and reads back mode, bits per word and maximum speed (from the handle's
// transfer description). Returns 0; any failure ends the process.
int spi_register(int bus, SpiHandle *handle);
// The same for a peripheral the process can run without: -1 (errno set) when the bus cannot be
// opened or set up, instead of ending the process.
int spi_try_register(int bus, SpiHandle *handle);
// One full-duplex transfer as the handle describes it; a failure ends the process.
int spi_transfer(SpiHandle *handle);
