// The board's GPIO lines through sysfs GPIO ("/sys/class/gpio"), with the power-up table and the
// fixed reset and mode sequences of the chips on the board.
#pragma once

#include <stdint.h>

struct BoardGpio {
  int line;
  int direction;      // 1 output, 0 input
  const char *level;  // level at power-up ("1" or "0"), nullptr for inputs
  const char *name;
};

inline constexpr BoardGpio BoardGpioList[] = {
    {10, 1, "1", "mic_ctl"},         {25, 0, nullptr, "audio_detect"},
    {27, 1, "1", "5041_drv_en"},     {28, 1, "1", "standby_led_g"},
    {29, 1, "1", "standby_led_r"},   {30, 1, "0", "power_led_g"},
    {31, 1, "1", "power_led_r"},     {44, 1, "1", "rs232_sel"},
    {45, 0, nullptr, "push_rst"},    {47, 1, "1", "m343_boot"},
    {140, 1, "1", "eeprom_wp"},      {143, 1, "1", "m343_rst"},
    {145, 1, "1", "2972_861_en"},    {146, 0, nullptr, "adapter_in"},
    {147, 1, "1", "2972_rate_sel1"}, {148, 1, "1", "66121_rtsn"},
    {149, 0, nullptr, "5041_int"},   {150, 0, nullptr, "5041_pp"},
    {21, 1, "0", "2972_detect_trs"}, {23, 1, "0", "2972_grp1_en"},
    {24, 1, "0", "2972_rst"},        {13, 1, "1", "ir_mcu_rst"},
};
inline constexpr int BoardGpioCount = sizeof(BoardGpioList) / sizeof(BoardGpioList[0]);
static_assert(BoardGpioCount == 22);

// Line number of a named entry, -1 when the name is not in the table.
constexpr int gpio_line_of(const char *name) {
  for (const BoardGpio &g : BoardGpioList) {
    const char *a = g.name;
    const char *b = name;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return g.line;
  }
  return -1;
}

inline constexpr int GPIO_EEPROM_WP = gpio_line_of("eeprom_wp");
static_assert(GPIO_EEPROM_WP == 140);

constexpr char GPIO_SYSFS_ROOT[] = "/sys/class/gpio";
// Tests point the GPIO code at a directory of their own; nullptr restores the camera's path.
void gpio_set_sysfs_root(const char *root);

void gpio_init();
int gpio_io_id_init(int line, int level);
int gpio_set_value(int line, int value);
int gpio_get_value(int line);

void gpio_set_m343_download_mode();
void gpio_set_m343_normal_operation();
void gpio_set_GS2972_HW_Reset();
void gpio_set_GS2972_HW_Reset_Ctrl(int on);
void gpio_set_GS2972_Mode_Set(int mode);
void gpio_set_GS2972_Audio_En(int mode);
void gpio_set_IT66121_HW_Reset();
void gpio_set_IR_MCU_HW_Reset();

// Pause used by the chip sequences and the EEPROM code; tests may replace it (nullptr restores).
using BoardSleepFn = void (*)(uint32_t ms);
void Board_SetSleep(BoardSleepFn fn);
void Board_msleep(uint32_t ms);
// Milliseconds slept through Board_msleep since the process started: the board's prescribed
// pulse lengths and settling times.
uint64_t Board_SleptMs();
