// I2C device models: the identity EEPROM (bus 0, 0xA0) kept in a flash file, and register maps
// of the video output chips (bus 3: 0x90, 0x98, 0x9C; bus 4: 0x4A, 0x50 SDI transmitter).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "board/gpio.h"
#include "devsim.h"

namespace {

constexpr uint32_t kEepromSize = 8192;
constexpr uint32_t kEepromPage = 32;
constexpr char kEepromFile[] = "eeprom.bin";

enum ModelKind { kEeprom, kRegMap8, kSdi };

struct I2cModel {
  uint8_t bus;
  uint8_t addr8;
  ModelKind kind;
  uint32_t fail_next;  // transfers still to fail
  uint32_t fail_skip;  // transfers to let through before failing
  uint16_t pointer;    // current register / memory address
  uint8_t regs[256];   // 8-bit register maps (bank 0 of the banked transmitter)
  bool banked;         // HDMI transmitter: bank 1 when bit 0 of register 0x0F is set
  uint8_t bank1[256];  // its bank 1 (0x0F is the same register in both banks)
  uint16_t sdi[4096];  // SDI 12-bit register file
  uint16_t sdi_read;   // register a read frame asked for
};

constexpr uint8_t kBankRegister = 0x0F;

I2cModel gModels[] = {
    {0, 0xA0, kEeprom, 0, 0, 0, {}, false, {}, {}, 0},
    {3, 0x90, kRegMap8, 0, 0, 0, {}, false, {}, {}, 0},
    {3, 0x98, kRegMap8, 0, 0, 0, {}, true, {}, {}, 0},
    {3, 0x9C, kRegMap8, 0, 0, 0, {}, false, {}, {}, 0},
    {4, 0x4A, kRegMap8, 0, 0, 0, {}, false, {}, {}, 0},
    {4, 0x50, kSdi, 0, 0, 0, {}, false, {}, {}, 0},
};

uint8_t gEeprom[kEepromSize];
int gEepromFd = -1;
std::string gWpPath;
bool gBusMissing[DEVSIM_I2C_BUSES] = {};

I2cModel *Find(int bus, uint8_t addr8) {
  for (I2cModel &m : gModels) {
    if (m.bus == bus && m.addr8 == addr8) return &m;
  }
  return nullptr;
}

// The write-protect line as the chip sees it: the sysfs value file at the moment of the write.
// A line that is not exported is held high by the board's pull-up.
bool WriteProtected() {
  int fd = open(gWpPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char c = '1';
  ssize_t n = read(fd, &c, 1);
  close(fd);
  return n != 1 || c != '0';
}

void PersistEeprom(uint32_t from, uint32_t len) {
  if (gEepromFd < 0) return;
  if (pwrite(gEepromFd, gEeprom + from, len, from) != static_cast<ssize_t>(len)) {
    fprintf(stderr, "devsim: eeprom file write failed: %s\n", strerror(errno));
  }
}

std::string EepromWrite(I2cModel &m, const uint8_t *data, uint16_t len) {
  if (len < 2) return "wp=- ";
  m.pointer = static_cast<uint16_t>(((data[0] << 8) | data[1]) % kEepromSize);
  bool wp = WriteProtected();
  if (len > 2 && !wp) {
    uint32_t page = m.pointer - (m.pointer % kEepromPage);
    for (uint16_t i = 2; i < len; ++i) {
      uint32_t at = page + ((m.pointer - page + (i - 2)) % kEepromPage);
      gEeprom[at] = data[i];
    }
    PersistEeprom(page, kEepromPage);
  }
  if (len > 2) {
    uint32_t page = m.pointer - (m.pointer % kEepromPage);
    m.pointer = static_cast<uint16_t>(page + (m.pointer - page + (len - 2)) % kEepromPage);
  }
  return wp ? "wp=1 " : "wp=0 ";
}

void EepromRead(I2cModel &m, uint8_t *out, uint16_t len) {
  for (uint16_t i = 0; i < len; ++i) {
    out[i] = gEeprom[m.pointer];
    m.pointer = static_cast<uint16_t>((m.pointer + 1) % kEepromSize);
  }
}

int BankOf(const I2cModel &m) {
  return m.banked ? (m.regs[kBankRegister] & 1) : 0;
}

// A register of the map as the chip addresses it: reg 0x000..0x0FF in bank 0, 0x100..0x1FF in
// bank 1 of a banked chip; the bank register is one register in both banks.
uint8_t &RegAt(I2cModel &m, int bank, uint8_t reg) {
  if (bank == 1 && m.banked && reg != kBankRegister) return m.bank1[reg];
  return m.regs[reg];
}

void RegMapWrite(I2cModel &m, const uint8_t *data, uint16_t len) {
  if (len < 1) return;
  m.pointer = data[0];
  for (uint16_t i = 1; i < len; ++i) {
    RegAt(m, BankOf(m), static_cast<uint8_t>(m.pointer)) = data[i];
    m.pointer = static_cast<uint16_t>((m.pointer + 1) & 0xFF);
  }
}

void RegMapRead(I2cModel &m, uint8_t *out, uint16_t len) {
  for (uint16_t i = 0; i < len; ++i) {
    out[i] = RegAt(m, BankOf(m), static_cast<uint8_t>(m.pointer));
    m.pointer = static_cast<uint16_t>((m.pointer + 1) & 0xFF);
  }
}

// SDI frames: write 0x01, address (12 bits, high first), value (16 bits, high first); a read
// request carries the address with bit 15 set and 0xFF 0xFF; the following 4-byte read answers
// the value in bytes 2 and 3. Any other write is not a frame the chip takes: false.
bool SdiWrite(I2cModel &m, const uint8_t *data, uint16_t len) {
  if (len != 5 || data[0] != 0x01) return false;
  uint16_t reg = static_cast<uint16_t>((data[1] << 8) | data[2]);
  if ((reg & 0x8000) != 0) {
    m.sdi_read = reg & 0x0FFF;
  } else {
    m.sdi[reg & 0x0FFF] = static_cast<uint16_t>((data[3] << 8) | data[4]);
  }
  return true;
}

void SdiRead(I2cModel &m, uint8_t *out, uint16_t len) {
  uint16_t v = m.sdi[m.sdi_read];
  uint8_t frame[4] = {static_cast<uint8_t>(m.sdi_read >> 8), static_cast<uint8_t>(m.sdi_read),
                      static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  for (uint16_t i = 0; i < len; ++i) out[i] = i < 4 ? frame[i] : 0xFF;
}

std::string Head(int bus, uint16_t addr7, bool rd, uint16_t len) {
  char buf[96];
  snprintf(buf, sizeof(buf), "i2c bus=%d addr=0x%02X %s len=%u ", bus, (addr7 << 1) & 0xFF,
           rd ? "r" : "w", len);
  return buf;
}

long Num(const char *text) {
  return strtol(text, nullptr, 0);
}

}  // namespace

int I2cModels_Init(const DevsimConfig &cfg) {
  gWpPath = cfg.gpio_root + "/gpio" + std::to_string(GPIO_EEPROM_WP) + "/value";
  memset(gEeprom, 0xFF, sizeof(gEeprom));  // a new chip is erased
  mkdir(cfg.flash_dir.c_str(), 0755);      // the flash folder may be new
  std::string path = cfg.flash_dir + "/" + kEepromFile;
  gEepromFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (gEepromFd < 0) {
    fprintf(stderr, "devsim: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  ssize_t got = pread(gEepromFd, gEeprom, kEepromSize, 0);
  if (got < static_cast<ssize_t>(kEepromSize)) {
    // New or short file: keep what was there, fill the rest as erased.
    memset(gEeprom + (got > 0 ? got : 0), 0xFF, kEepromSize - (got > 0 ? got : 0));
    PersistEeprom(0, kEepromSize);
  }
  return 0;
}

bool I2cBus_Missing(int bus) {
  return bus < 0 || bus >= DEVSIM_I2C_BUSES || gBusMissing[bus];
}
void I2cBus_SetMissing(int bus, bool missing) {
  if (bus >= 0 && bus < DEVSIM_I2C_BUSES) gBusMissing[bus] = missing;
}

int I2cModels_Transfer(int bus, const DevsimI2cMsg *msgs, int count, const uint8_t *wdata,
                       size_t wlen, std::string *rx) {
  if (I2cBus_Missing(bus)) {
    XferLog_Add("i2c bus=" + std::to_string(bus) + " res=" + std::to_string(-ENODEV) +
                " (bus missing)");
    return -ENODEV;
  }
  size_t woff = 0;
  for (int i = 0; i < count; ++i) {
    const DevsimI2cMsg &msg = msgs[i];
    bool rd = (msg.flags & 1) != 0;
    std::string line = Head(bus, msg.addr, rd, msg.len);
    if (!rd && woff + msg.len > wlen) return -EINVAL;
    I2cModel *m = msg.addr < 0x80 ? Find(bus, static_cast<uint8_t>(msg.addr << 1)) : nullptr;
    if (m == nullptr) {
      XferLog_Add(line + "res=" + std::to_string(-ENXIO) + " (no device)");
      return -ENXIO;
    }
    if (i == 0 && m->fail_next > 0) {  // injected faults count whole transfers
      if (m->fail_skip > 0) {
        m->fail_skip--;
      } else {
        m->fail_next--;
        XferLog_Add(line + "res=" + std::to_string(-EIO) + " (injected)");
        return -EIO;
      }
    }
    if (m->banked) line += "bank=" + std::to_string(BankOf(*m)) + " ";
    if (rd) {
      uint8_t out[65536];
      if (m->kind == kEeprom) EepromRead(*m, out, msg.len);
      if (m->kind == kRegMap8) RegMapRead(*m, out, msg.len);
      if (m->kind == kSdi) SdiRead(*m, out, msg.len);
      rx->append(reinterpret_cast<const char *>(out), msg.len);
      XferLog_Add(line + "res=0 data=" + LogHex(out, msg.len));
    } else {
      const uint8_t *data = wdata + woff;
      woff += msg.len;
      std::string extra;
      if (m->kind == kEeprom) extra = EepromWrite(*m, data, msg.len);
      if (m->kind == kRegMap8) RegMapWrite(*m, data, msg.len);
      if (m->kind == kSdi && !SdiWrite(*m, data, msg.len)) {
        XferLog_Add(line + "res=" + std::to_string(-EIO) +
                    " (malformed frame) data=" + LogHex(data, msg.len));
        return -EIO;
      }
      XferLog_Add(line + extra + "res=0 data=" + LogHex(data, msg.len));
    }
  }
  return 0;
}

bool I2cModels_Control(int argc, char **argv, std::string *answer) {
  std::string verb = argv[0];
  if (verb == "eeprom-read" && argc == 3) {
    long at = Num(argv[1]);
    long len = Num(argv[2]);
    if (at < 0 || len < 0 || at + len > static_cast<long>(kEepromSize)) {
      *answer = "err range";
    } else {
      *answer = "ok " + HexOf(gEeprom + at, static_cast<size_t>(len));
    }
    return true;
  }
  if (verb == "eeprom-write" && argc == 3) {
    long at = Num(argv[1]);
    std::string bytes;
    if (!ParseHex(argv[2], &bytes) || at < 0 ||
        at + static_cast<long>(bytes.size()) > static_cast<long>(kEepromSize)) {
      *answer = "err range";
    } else {
      memcpy(gEeprom + at, bytes.data(), bytes.size());
      PersistEeprom(static_cast<uint32_t>(at), static_cast<uint32_t>(bytes.size()));
      *answer = "ok";
    }
    return true;
  }
  if ((verb == "reg-read" || verb == "reg-write" || verb == "fail") && argc >= 4) {
    I2cModel *m = Find(static_cast<int>(Num(argv[1])), static_cast<uint8_t>(Num(argv[2])));
    if (m == nullptr) {
      *answer = "err no device";
      return true;
    }
    long a = Num(argv[3]);
    if (verb == "fail") {
      long skip = argc >= 5 ? Num(argv[4]) : 0;
      m->fail_next = static_cast<uint32_t>(a < 0 ? 0 : a);
      m->fail_skip = static_cast<uint32_t>(skip < 0 ? 0 : skip);
      *answer = "ok";
    } else if (m->kind == kEeprom) {
      *answer = "err use eeprom-read/eeprom-write";
    } else if (verb == "reg-read") {
      long n = argc >= 5 ? Num(argv[4]) : 1;
      std::string hex;
      for (long i = 0; i < n && i < 4096; ++i) {
        if (m->kind == kSdi) {
          uint16_t v = m->sdi[(a + i) & 0x0FFF];
          uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
          hex += HexOf(b, 2);
        } else {
          long r = (a + i) & (m->banked ? 0x1FF : 0xFF);
          hex += HexOf(&RegAt(*m, static_cast<int>(r >> 8), static_cast<uint8_t>(r)), 1);
        }
      }
      *answer = "ok " + hex;
    } else if (argc == 5) {
      std::string bytes;
      if (!ParseHex(argv[4], &bytes)) {
        *answer = "err hex";
        return true;
      }
      for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (m->kind == kSdi) {
          uint16_t &r = m->sdi[(a + static_cast<long>(i / 2)) & 0x0FFF];
          r = (i % 2 == 0) ? static_cast<uint16_t>((r & 0x00FF) | (b << 8))
                           : static_cast<uint16_t>((r & 0xFF00) | b);
        } else {
          long r = (a + static_cast<long>(i)) & (m->banked ? 0x1FF : 0xFF);
          RegAt(*m, static_cast<int>(r >> 8), static_cast<uint8_t>(r)) = b;
        }
      }
      *answer = "ok";
    } else {
      *answer = "err usage";
    }
    return true;
  }
  return false;
}
