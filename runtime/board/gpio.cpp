// Sysfs GPIO: export, direction and value files of the board's lines.
#include "board/gpio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// Drives the board's GPIO lines through the sysfs files under gGpioRoot, which gpio_set_sysfs_root
// can move. gpio_init and gpio_io_id_init export each line and set its direction and starting
// level. gpio_set_value and gpio_get_value then write or read the line's value file as text.
// Board_msleep sends every delay through the replaceable gSleep and adds it to a running total.
// The reset and mode helpers are fixed sequences of named line writes spaced by those delays.
char gGpioRoot[256] = "/sys/class/gpio";

void DefaultSleep(uint32_t ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep stores the time left in ts, so after a signal the sleep resumes for the remainder
  // instead of ending early.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Board_SetSleep can replace this function; passing null restores DefaultSleep.
BoardSleepFn gSleep = DefaultSleep;

const BoardGpio *FindLine(int line) {
  for (const BoardGpio &g : BoardGpioList) {
    if (g.line == line) return &g;
  }
  return nullptr;
}

// O_TRUNC is a no-op on sysfs attributes and keeps the sandbox's plain files exact.
int WriteText(const char *path, const char *text) {
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  // Returns -errno when the file cannot be opened and close's result otherwise; a short or failed
  // write is not reported.
  if (fd < 0) return -errno;
  ssize_t n = write(fd, text, strlen(text));
  (void)n;
  return close(fd);
}

// Exports the line and sets its direction and (for outputs) its level.
int SetupLine(const BoardGpio &g, const char *level) {
  char path[320];
  char num[16];
  snprintf(num, sizeof(num), "%d", g.line);
  snprintf(path, sizeof(path), "%s/export", gGpioRoot);
  // Setup continues whatever the export returns.
  WriteText(path, num);
  snprintf(path, sizeof(path), "%s/gpio%d/direction", gGpioRoot, g.line);
  int fd = open(path, O_WRONLY | (g.line != 44 ? O_TRUNC : 0) | O_CLOEXEC);
  if (fd < 0) {
    printf("set gpio%d direction error\n", g.line);
    return -1;
  }
  // Only outputs receive a level; for an input, the level argument is unused.
  if (g.direction == 1) {
    printf("gpio%d out\n", g.line);
    if (g.line != 44) {  // the RS-232 selector keeps the direction it has
      ssize_t n = write(fd, "out", 3);
      (void)n;
    }
    close(fd);
    snprintf(path, sizeof(path), "%s/gpio%d/value", gGpioRoot, g.line);
    WriteText(path, level);
  } else {
    printf("gpio%d in\n", g.line);
    ssize_t n = write(fd, "in", 2);
    (void)n;
    close(fd);
  }
  return 0;
}

void SetNamed(const char *name, int value) {
  gpio_set_value(gpio_line_of(name), value);
}

}  // namespace

void Board_SetSleep(BoardSleepFn fn) {
  gSleep = fn != nullptr ? fn : DefaultSleep;
}
namespace {
uint64_t gSleptMs = 0;  // pulse lengths and settling times of the board, in total
}  // namespace

void Board_msleep(uint32_t ms) {
  // Counted before the sleep, whichever sleep function is installed; relaxed ordering suffices for
  // a running total.
  __atomic_fetch_add(&gSleptMs, uint64_t{ms}, __ATOMIC_RELAXED);
  gSleep(ms);
}

uint64_t Board_SleptMs() {
  return __atomic_load_n(&gSleptMs, __ATOMIC_RELAXED);
}

void gpio_set_sysfs_root(const char *root) {
  snprintf(gGpioRoot, sizeof(gGpioRoot), "%s", root != nullptr ? root : GPIO_SYSFS_ROOT);
}

void gpio_init() {
  for (const BoardGpio &g : BoardGpioList) SetupLine(g, g.level);
}

int gpio_io_id_init(int line, int level) {
  const BoardGpio *g = FindLine(line);
  if (g == nullptr) return -1;
  // Any level other than 1 writes 0; a line missing from BoardGpioList gives -1.
  return SetupLine(*g, level == 1 ? "1" : "0");
}

int gpio_set_value(int line, int value) {
  char path[320];
  char text[16];
  snprintf(path, sizeof(path), "%s/gpio%d/value", gGpioRoot, line);
  snprintf(text, sizeof(text), "%d", value);
  return WriteText(path, text);
}

int gpio_get_value(int line) {
  char path[320];
  snprintf(path, sizeof(path), "%s/gpio%d/value", gGpioRoot, line);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 255;
  char c = 0;
  ssize_t n = read(fd, &c, 1);
  close(fd);
  // 255 marks every failure: a missing file, an empty read, or a first character other than '0' or
  // '1'.
  if (n != 1) return 255;
  if (c == '1') return 1;
  if (c == '0') return 0;
  return 255;
}

void gpio_set_m343_download_mode() {
  // Boot is set while reset is held low, and reset is released after 20 ms; download mode uses
  // boot 0, normal operation boot 1.
  SetNamed("m343_rst", 0);
  SetNamed("m343_boot", 0);
  Board_msleep(20);
  SetNamed("m343_rst", 1);
}

void gpio_set_m343_normal_operation() {
  SetNamed("m343_rst", 0);
  SetNamed("m343_boot", 1);
  Board_msleep(20);
  SetNamed("m343_rst", 1);
}

void gpio_set_GS2972_HW_Reset() {
  // Only raises lines, 20 ms apart, and never drives 2972_rst low itself;
  // gpio_set_GS2972_HW_Reset_Ctrl with a value other than 1 does that.
  Board_msleep(20);
  SetNamed("2972_rst", 1);
  Board_msleep(20);
  SetNamed("2972_grp1_en", 1);
  Board_msleep(20);
  SetNamed("2972_detect_trs", 1);
  Board_msleep(20);
  SetNamed("2972_861_en", 1);
}

void gpio_set_GS2972_HW_Reset_Ctrl(int on) {
  // Any value other than 1 holds the reset line low.
  if (on == 1) {
    gpio_set_GS2972_HW_Reset();
    Board_msleep(20);
  } else {
    SetNamed("2972_rst", 0);
  }
}

void gpio_set_GS2972_Mode_Set(int mode) {
  if (mode == 0 || mode == 1) {
    // rate_sel1 is 1 for mode 0 and 0 for mode 1; modes other than 0, 1 and 2 change nothing.
    SetNamed("2972_rate_sel1", 1 - mode);
    SetNamed("2972_detect_trs", 1);
    SetNamed("2972_861_en", 1);
  } else if (mode == 2) {
    SetNamed("2972_rate_sel1", 0);
    SetNamed("2972_detect_trs", 1);
    SetNamed("2972_861_en", 0);
  }
}

void gpio_set_GS2972_Audio_En(int mode) {
  // Only mode 2 enables audio; every other mode disables it.
  SetNamed("2972_grp1_en", mode == 2 ? 1 : 0);
}

void gpio_set_IT66121_HW_Reset() {
  Board_msleep(20);
  // Ends high after a 20 ms low pulse; gpio_set_IR_MCU_HW_Reset uses the same shape.
  SetNamed("66121_rtsn", 1);
  Board_msleep(20);
  SetNamed("66121_rtsn", 0);
  Board_msleep(20);
  SetNamed("66121_rtsn", 1);
}

void gpio_set_IR_MCU_HW_Reset() {
  SetNamed("ir_mcu_rst", 1);
  Board_msleep(20);
  SetNamed("ir_mcu_rst", 0);
  Board_msleep(20);
  SetNamed("ir_mcu_rst", 1);
}
