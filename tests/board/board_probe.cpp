// A camera-side program for the board system tests: runs the board code inside a sandbox with
// the camera's fixed paths (devsim socket, /sys/class/gpio, /tmp/ErrCode).
//   board_probe boot                 start-up: GPIO, buses, error files, EEPROM mirror, load
//   board_probe add CODE TIMES       record an error code TIMES times
//   board_probe save | clear         save the lifetime counts to the EEPROM / clear them
//   board_probe get ARRAY            the 60 counts of an array, hex
//   board_probe io                   one I2C write and read, one SPI transfer, GPIO levels
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/eeprom.h"
#include "board/errcode.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "board/spi.h"

namespace {

void Hex(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) printf("%02X", p[i]);
  printf("\n");
}

int Io() {
  const uint8_t v[2] = {0x3D, 0x5A};
  uint8_t back[2] = {};
  int w = I2C_Write(0x98, 0x0F, 1, v, 2);
  int r = I2C_Read(0x98, 0x0F, 1, back, 2);
  printf("i2c write=%d read=%d data=", w, r);
  Hex(back, 2);
  uint8_t tx[5] = {0x21, 0, 0, 0, 0};
  uint8_t rx[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  SpiHandle h = {-1, 0, {tx, rx, 5, 4000000, 10, 8}};
  spi_register(2, &h);
  int s = spi_transfer(&h);
  printf("spi len=%d mode=%u rx=", s, h.mode);
  Hex(rx, 5);
  printf("gpio power_led_g=%d power_led_r=%d eeprom_wp=%d\n", gpio_get_value(30),
         gpio_get_value(31), gpio_get_value(GPIO_EEPROM_WP));
  return w == 1 && r == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *cmd = argv[1];
  I2C_User_DisableDebugMessage();
  if (strcmp(cmd, "boot") == 0) {
    gpio_init();
    ErrCodeFile_init();
  }
  I2C_Init();
  int sr = Orvane_EEPROM_SR_Init();
  if (strcmp(cmd, "boot") == 0) {
    ErrorCode_Load();
    printf("boot mirror=%d\n", sr);
    return 0;
  }
  if (strcmp(cmd, "add") == 0 && argc == 4) {
    int times = atoi(argv[3]);
    for (int i = 0; i < times; ++i) ErrorCode_Add(atoi(argv[2]));
    return 0;
  }
  if (strcmp(cmd, "save") == 0) {
    ErrorCode_Save();
    return 0;
  }
  if (strcmp(cmd, "clear") == 0) {
    ErrorCode_Clear();
    return 0;
  }
  if (strcmp(cmd, "get") == 0 && argc == 3) {
    uint8_t counts[ERRCODE_COUNT] = {};
    if (ErrCode_Read_File(atoi(argv[2]), counts) != 1) return 1;
    Hex(counts, ERRCODE_COUNT);
    return 0;
  }
  if (strcmp(cmd, "io") == 0) return Io();
  return 2;
}
