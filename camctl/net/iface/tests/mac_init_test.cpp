// The MAC address chosen at start-up from EEPROM item 25 and the MAC file, and what gets
// repaired: the file, the EEPROM, the boot loader's variable and the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_startup.h"
#include "net/net_text.h"

namespace {

// Scripted board for one case: the first five fields set what the EEPROM and MAC file hold, and
// the rest records what MAC_Address_Choose did.
struct Board {
  bool eeprom_ok;
  std::vector<uint8_t> eeprom;
  bool eeprom_write_ok;
  bool file_present;
  std::vector<uint8_t> file;
  // Observed.
  bool eeprom_written = false;
  std::vector<std::string> programs;
};

// Copies the stored bytes even when eeprom_ok is false, so a bad EEPROM hands back the junk bytes
// along with a 0 result.
int EepromRead(void *ctx, uint8_t mac[6]) {
  Board *b = static_cast<Board *>(ctx);
  std::copy(b->eeprom.begin(), b->eeprom.end(), mac);
  return b->eeprom_ok ? 1 : 0;
}
// A successful write also makes the EEPROM read as good afterwards. When eeprom_write_ok is false,
// nothing changes and 0 is returned.
int EepromWrite(void *ctx, const uint8_t mac[6]) {
  Board *b = static_cast<Board *>(ctx);
  if (!b->eeprom_write_ok) return 0;
  b->eeprom.assign(mac, mac + 6);
  b->eeprom_ok = true;
  b->eeprom_written = true;
  return 1;
}
int FileRead(void *ctx, uint8_t mac[6]) {
  Board *b = static_cast<Board *>(ctx);
  if (!b->file_present) return 0;
  std::copy(b->file.begin(), b->file.end(), mac);
  return 1;
}
// The file write always succeeds and replaces the file's contents.
int FileWrite(void *ctx, const uint8_t mac[6]) {
  Board *b = static_cast<Board *>(ctx);
  b->file_present = true;
  b->file.assign(mac, mac + 6);
  return 1;
}
void FileRemove(void *ctx) {
  Board *b = static_cast<Board *>(ctx);
  b->file_present = false;
  b->file.clear();
}
// Joins the argv words with single spaces, so a run appears as one line such as "ifconfig eth0 hw
// ether <mac>". Every program reports success.
int RunProgram(void *ctx, const char *const argv[]) {
  std::string line;
  for (int i = 0; argv[i] != nullptr; ++i) line += (i ? " " : "") + std::string(argv[i]);
  static_cast<Board *>(ctx)->programs.push_back(line);
  return 0;
}

// A vector that is not 6 bytes long prints as "-", so an empty expectation can never equal a real
// address.
std::string Text(const std::vector<uint8_t> &mac) {
  if (mac.size() != 6) return "-";
  char t[18];
  Net_FormatMac(mac.data(), t);
  return t;
}

TEST(MacInit, ChoiceAndRepairs) {
  const std::vector<uint8_t> E = {0x02, 0xCA, 0, 1, 0, 1};
  const std::vector<uint8_t> F = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The expected choice when neither the EEPROM nor the file is usable.
  const std::vector<uint8_t> D(NET_FACTORY_MAC, NET_FACTORY_MAC + 6);
  // All-0xFF bytes returned alongside a failed EEPROM read.
  const std::vector<uint8_t> junk = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<uint8_t> none;
  struct Case {
    const char *what;
    bool eeprom_ok;
    std::vector<uint8_t> eeprom;
    bool eeprom_write_ok;
    bool file_present;
    std::vector<uint8_t> file;
    // Expected.
    std::vector<uint8_t> mac;
    // An empty value means the file must be absent after the call.
    std::vector<uint8_t> file_after;  // empty: no file
    bool eeprom_written;
    // In this table, the programs run exactly when the file did not already hold the chosen MAC
    // (missing or different). The EEPROM is written only in the case where it read bad, could be
    // written and a file supplied the MAC.
    bool programs_run;  // fw_setenv and ifconfig with the MAC
  } cases[] = {
      {"EEPROM good, no file", true, E, true, false, none, E, E, false, true},
      {"EEPROM good, same file", true, E, true, true, E, E, E, false, false},
      {"EEPROM good, other file: EEPROM wins", true, E, true, true, F, E, E, false, true},
      {"EEPROM bad, no file: factory MAC", false, junk, true, false, none, D, D, false, true},
      {"EEPROM bad, file: file kept, EEPROM repaired", false, junk, true, true, F, F, F, true,
       false},
      {"EEPROM bad and not writable, file: file kept", false, junk, false, true, F, F, F, false,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The observed fields start false and empty for each case, so every case is checked on its
    // own.
    Board b{c.eeprom_ok, c.eeprom, c.eeprom_write_ok, c.file_present, c.file};
    const MacInitOps ops = {&b,        EepromRead, EepromWrite, FileRead,
                            FileWrite, FileRemove, RunProgram};
    uint8_t mac[6] = {};
    MAC_Address_Choose(ops, mac);
    // Compares formatted text, so a mismatch prints readable addresses instead of raw bytes.
    EXPECT_EQ(Text(std::vector<uint8_t>(mac, mac + 6)), Text(c.mac));
    EXPECT_EQ(b.file_present ? Text(b.file) : "no file",
              c.file_after.empty() ? "no file" : Text(c.file_after));
    EXPECT_EQ(b.eeprom_written, c.eeprom_written);
    if (c.programs_run) {
      const std::string m = Text(c.mac);
      // The expectation fixes both the order, fw_setenv before ifconfig, and that no other program
      // runs.
      EXPECT_EQ(b.programs, (std::vector<std::string>{"/etc/fw_setenv ethaddr " + m,
                                                      "ifconfig eth0 hw ether " + m}));
    } else {
      EXPECT_TRUE(b.programs.empty());
    }
  }
}

}  // namespace
