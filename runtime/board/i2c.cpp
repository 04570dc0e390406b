// I2C devices by 8-bit address: one descriptor per bus, combined transfers through the backend.
#include "board/i2c.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "board/board_backend.h"
#include "board/errcode.h"

namespace {

// Carries register reads and writes to I2C devices named by 8-bit address, routing each address to
// its bus through I2cDeviceTable. gI2cFd holds one backend descriptor per bus, or -1 while the bus
// is closed. I2C_Init opens every bus, and a transfer on a closed bus reopens it but fails that
// call. Writes send register bytes and data as one message; register reads send the register and
// then read, as two messages of one transfer. Only some failure messages go through
// gI2cDebugPrint, which the Disable and Enable calls switch between silence and printf.
int gI2cFd[I2C_BUS_COUNT] = {-1, -1, -1, -1, -1};

int SilentPrinter(const char *, ...) {
  return 0;
}
I2cDebugPrinter gI2cDebugPrint = printf;

bool BusValid(int bus) {
  // Guards every index into gI2cFd.
  return bus >= 0 && bus < I2C_BUS_COUNT;
}

}  // namespace

int I2C_BusOfAddress(uint8_t address) {
  for (const I2cDeviceRoute &r : I2cDeviceTable) {
    // The first route listing the address wins; an unlisted address gives -1, which every transfer
    // rejects.
    if (r.address == address) return r.bus;
  }
  return -1;
}

void I2C_User_DisableDebugMessage() {
  gI2cDebugPrint = SilentPrinter;
}
void I2C_User_EnableDebugMessage() {
  gI2cDebugPrint = printf;
}

void I2C_Init() {
  for (int bus = 0; bus < I2C_BUS_COUNT; ++bus) I2C_Open(bus);
}

int I2C_Open(int bus) {
  if (!BusValid(bus)) return -1;
  int fd = BoardI2c_Open(bus);
  if (fd < 0) {
    gI2cDebugPrint("Unable to open i2c control file\n");
    // An open failure records error code 0 and stores the negative descriptor, so later transfers
    // on the bus try to reopen it.
    ErrorCode_Add(0);
  }
  gI2cFd[bus] = fd;
  return fd;
}

void I2C_Close(int bus) {
  if (!BusValid(bus) || gI2cFd[bus] < 0) {
    printf("I2C device is not open\n");
    return;
  }
  BoardI2c_Close(gI2cFd[bus]);
  gI2cFd[bus] = -1;
}

int I2C_Write(uint8_t address, uint16_t reg, int reg_len, const uint8_t *data, int length) {
  int bus = I2C_BusOfAddress(address);
  // length is capped at I2C_WRITE_MAX because the message is built in a stack buffer of that size
  // plus two register bytes.
  if (bus < 0 || (reg_len != 1 && reg_len != 2) || length < 0 || length > I2C_WRITE_MAX ||
      (length > 0 && data == nullptr)) {
    return 0;
  }
  // Reopens the bus but still fails this call, so only a later call can use the reopened bus.
  if (gI2cFd[bus] < 0) {
    I2C_Open(bus);
    printf("I2C_Write:");
    printf("busId=%d slv_addr=0x%02x sub_addr=0x%02x length=%d buf=%p\n", bus, address, reg, length,
           static_cast<const void *>(data));
    return 0;
  }
  uint8_t buf[2 + I2C_WRITE_MAX];
  int n = 0;
  // Register bytes go high byte first: reg 0x0123 with reg_len 2 sends 01 23 before the data.
  if (reg_len == 2) buf[n++] = static_cast<uint8_t>(reg >> 8);
  buf[n++] = static_cast<uint8_t>(reg & 0xFF);
  if (length > 0) memcpy(buf + n, data, static_cast<size_t>(length));
  // The 8-bit address is shifted to 7-bit form, so 0xA0 becomes 0x50; the length covers the
  // register and data bytes.
  BoardI2cMsg msg = {static_cast<uint16_t>(address >> 1), 0, static_cast<uint16_t>(n + length),
                     buf};
  if (BoardI2c_Transfer(gI2cFd[bus], &msg, 1) < 0) {
    printf("Unable to send data by i2c,  %s, %d, Write dev:%x reg:%x ", __func__, __LINE__, address,
           reg);
    return 0;
  }
  return 1;
}

int I2C_Read(uint8_t address, uint16_t reg, int reg_len, uint8_t *buffer, int length) {
  int bus = I2C_BusOfAddress(address);
  // length stops at 0xFFFF because the message length field is 16 bits.
  if (bus < 0 || (reg_len != 1 && reg_len != 2) || length < 1 || length > 0xFFFF ||
      buffer == nullptr) {
    return 0;
  }
  if (gI2cFd[bus] < 0) {
    I2C_Open(bus);
    fprintf(stderr, "I2C_Read:\n");
    fprintf(stderr, "    busId=%d slv_addr=0x%02x sub_addr=0x%02x sub_addr_size=%d length=%d\n",
            bus, address, reg, reg_len, length);
    return 0;
  }
  uint8_t regbuf[2];
  int n = 0;
  if (reg_len == 2) regbuf[n++] = static_cast<uint8_t>(reg >> 8);
  regbuf[n++] = static_cast<uint8_t>(reg & 0xFF);
  uint16_t dev = static_cast<uint16_t>(address >> 1);
  // The register write and the data read go as two messages of a single transfer call.
  BoardI2cMsg msgs[2] = {{dev, 0, static_cast<uint16_t>(n), regbuf},
                         {dev, BOARD_I2C_M_RD, static_cast<uint16_t>(length), buffer}};
  int ret = BoardI2c_Transfer(gI2cFd[bus], msgs, 2);
  if (ret < 0) {
    gI2cDebugPrint("Unable to send data by i2c err:%X   %s, %d, Read dev:%x reg:%x \n",
                   static_cast<unsigned>(ret), __func__, __LINE__, address, reg);
    return 0;
  }
  return 1;
}

int GS_I2C_Read(uint8_t address, uint8_t *buffer, int length) {
  int bus = I2C_BusOfAddress(address);
  if (bus < 0 || length < 1 || length > 0xFFFF || buffer == nullptr) return 0;
  if (gI2cFd[bus] < 0) {
    I2C_Open(bus);
    fprintf(stderr, "I2C_Read:\n");
    fprintf(stderr, "    busId=%d slv_addr=0x%02x length=%d\n", bus, address, length);
    return 0;
  }
  // Reads without sending a register first.
  BoardI2cMsg msg = {static_cast<uint16_t>(address >> 1), BOARD_I2C_M_RD,
                     static_cast<uint16_t>(length), buffer};
  int ret = BoardI2c_Transfer(gI2cFd[bus], &msg, 1);
  if (ret < 0) {
    gI2cDebugPrint("Unable to send data by i2c err:%X   %s, %d, Read dev:%x reg:%x \n",
                   static_cast<unsigned>(ret), __func__, __LINE__, address, 0);
    return 0;
  }
  return 1;
}

void I2C_Reset_Bus(uint8_t address) {
  int bus = I2C_BusOfAddress(address);
  // Prints before validating, so an unknown address logs bus -1 and then returns.
  printf("I2C Reset bus %d addr: %X\n", bus, address);
  if (bus < 0) return;
  // Closing a bus that is not open only prints a notice; the reopen follows either way.
  I2C_Close(bus);
  I2C_Open(bus);
}

void I2C_Help() {
  printf("Usage: $ I2C [busId] [slvaddr] [reg] [length] [data]...\n");
  printf("Read/Write I2C devices.\n");
  printf("ex:\n");
  printf("$ I2C 1 20 20 3 A B C (For Write)\n");
  printf("$ I2C 1 21 0 3      (For Read)\n");
  printf("data:    XX must be hexdecimal and need to use space to separate different data\n");
}
