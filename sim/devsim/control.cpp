// Text commands of the control socket (answers start with "ok" or "err").
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "board/gpio.h"
#include "devsim.h"

namespace {

// Control_Run keeps at most this many tokens; any words after the sixteenth are dropped without an
// error.
constexpr size_t kMaxArgs = 16;

// GpioValuePath builds paths under this root, and the camera module model reads its boot GPIO
// under the same root through Control_GpioRoot. Control_SetGpioRoot replaces it.
std::string gGpioRoot = "/sys/class/gpio";

// Value file of a line of the board's table; empty for any other line.
std::string GpioValuePath(const char *text) {
  char *end = nullptr;
  long line = strtol(text, &end, 10);
  if (end == text || *end != '\0') return std::string();
  for (const BoardGpio &g : BoardGpioList) {
    if (g.line == line) return gGpioRoot + "/gpio" + std::to_string(line) + "/value";
  }
  return std::string();
}

// argv[1] is the line number; Control_Run only calls this when argc >= 2. For a set, the value
// must be exactly "0" or "1", and that single byte is written. O_NOFOLLOW makes the open fail if
// the value file is a symlink. A get answers "ok " followed by the file's first byte.
std::string GpioCommand(bool set, int argc, char **argv) {
  std::string path = GpioValuePath(argv[1]);
  if (path.empty()) return "err not a board line";
  if (set) {
    if (argc != 3 || (strcmp(argv[2], "0") != 0 && strcmp(argv[2], "1") != 0)) return "err usage";
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "err " + std::string(strerror(errno));
    ssize_t n = write(fd, argv[2], 1);
    close(fd);
    return n == 1 ? "ok" : "err write";
  }
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "err " + std::string(strerror(errno));
  char c = '?';
  ssize_t n = read(fd, &c, 1);
  close(fd);
  return n == 1 ? std::string("ok ") + c : "err read";
}

const char kHelp[] =
    "ok commands:\n"
    "  ping\n"
    "  log [from]                 transfer log lines from index (first line: ok next=N)\n"
    "  log-clear\n"
    "  eeprom-read ADDR LEN       hex bytes of the EEPROM\n"
    "  eeprom-write ADDR HEX      store bytes directly (bypasses write protection)\n"
    "  reg-read BUS ADDR8 REG [N] register bytes (SDI 0x50: 16-bit values)\n"
    "  reg-write BUS ADDR8 REG HEX\n"
    "  fail BUS ADDR8 N [SKIP]    fail N transfers to the device after SKIP good ones\n"
    "  bus-missing i2c|spi BUS 0|1\n"
    "  spi-list | spi-attach BUS NAME|none | spi BUS ARGS...\n"
    "  gpio-get LINE | gpio-set LINE 0|1   value file of a board GPIO line\n";

}  // namespace

void Control_SetGpioRoot(const std::string &root) {
  gGpioRoot = root;
}

std::string Control_GpioRoot() {
  return gGpioRoot;
}

// strtok_r writes NULs into the copy called text, so the argv pointers point into it and are valid
// only during this call. Verbs are tried in order: built-ins first, then the I2C models, then the
// SPI models, and the first one that claims the verb answers.
std::string Control_Run(const std::string &command) {
  std::string text = command;
  std::vector<char *> argv;
  char *save = nullptr;
  for (char *tok = strtok_r(text.data(), " \t\r\n", &save);
       tok != nullptr && argv.size() < kMaxArgs; tok = strtok_r(nullptr, " \t\r\n", &save)) {
    argv.push_back(tok);
  }
  if (argv.empty()) return "err empty";
  int argc = static_cast<int>(argv.size());
  std::string verb = argv[0];
  std::string answer;
  if (verb == "ping") return "ok";
  if (verb == "help") return kHelp;
  if (verb == "log") {
    // The page cap is 256 bytes under DEVSIM_MAX_MESSAGE, which leaves room for the "ok next=
    // total=" line and the response header. Clients continue the read from the returned next
    // index.
    size_t from = argc >= 2 ? strtoul(argv[1], nullptr, 0) : 0;
    std::string lines;
    size_t next = XferLog_Read(from, DEVSIM_MAX_MESSAGE - 256, &lines);
    return "ok next=" + std::to_string(next) + " total=" + std::to_string(XferLog_Size()) + "\n" +
           lines;
  }
  if (verb == "log-clear") {
    XferLog_Clear();
    return "ok";
  }
  // Needs exactly four tokens. Any nonzero number marks the bus as missing, and 0 brings it back.
  if (verb == "bus-missing" && argc == 4) {
    int bus = atoi(argv[2]);
    bool missing = atoi(argv[3]) != 0;
    if (strcmp(argv[1], "i2c") == 0) {
      I2cBus_SetMissing(bus, missing);
    } else if (strcmp(argv[1], "spi") == 0) {
      SpiBus_SetMissing(bus, missing);
    } else {
      return "err kind";
    }
    return "ok";
  }
  if ((verb == "gpio-get" || verb == "gpio-set") && argc >= 2) {
    return GpioCommand(verb == "gpio-set", argc, argv.data());
  }
  if (I2cModels_Control(argc, argv.data(), &answer)) return answer;
  if (SpiModels_Control(argc, argv.data(), &answer)) return answer;
  return "err unknown command (try help)";
}
