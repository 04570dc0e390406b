// The MAC address at start-up: EEPROM item 25 is the permanent home, "/setting_A/MAC_Addr.bin"
// a copy on the settings volume; the boot loader gets it through its "ethaddr" variable.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "board/eeprom.h"
#include "net/net_record.h"
#include "net/net_startup.h"
#include "net/net_text.h"
#include "runtime/log.h"
#include "runtime/run.h"

namespace {

constexpr int kMacItem = 25;
constexpr uint32_t kProgramTimeoutMs = 5000;

// The 18-byte buffer holds the 17 characters of the "XX:XX:XX:XX:XX:XX" form plus the NUL.
void print_mac(const char *label, const uint8_t mac[6]) {
  char text[18];
  Net_FormatMac(mac, text);
  printf("%s %s\n", label, text);
}

// Step 3: the MAC file, the boot loader's variable and the interface get the address.
void apply_everywhere(const MacInitOps &ops, const uint8_t mac[6]) {
  // file_write reports success as 1. A failure is only printed: the boot loader variable and the
  // interface still get the address.
  if (ops.file_write(ops.ctx, mac) != 1) {
    printf("%s:%d file open failure (%s)\n\r\n", __FILE_NAME__, __LINE__, NET_MAC_FILE);
  }
  // Flushes the renamed MAC file to storage before the external programs run.
  sync();
  char text[18];
  Net_FormatMac(mac, text);
  const char *const fw_setenv[] = {"/etc/fw_setenv", "ethaddr", text, nullptr};
  if (ops.run(ops.ctx, fw_setenv) != 0) CAM_ERROR("fw_setenv ethaddr %s failed", text);
  const char *const ifconfig[] = {"ifconfig", "eth0", "hw", "ether", text, nullptr};
  if (ops.run(ops.ctx, ifconfig) != 0) CAM_ERROR("ifconfig eth0 hw ether %s failed", text);
  // Reached only when the copies disagreed or one was missing, so this message appears on every
  // such start.
  printf("Flash MAC Addr Data NG\n");
  print_mac("Apply Eprom_MAC_addr", mac);
}

}  // namespace

const uint8_t NET_FACTORY_MAC[6] = {CAM_FACTORY_MAC};

// Four cases. If both copies read and match, the EEPROM value is used and nothing is written. If
// only the file reads, its value is used and the EEPROM is rewritten, with no apply. If both read
// but differ, the file is removed and the EEPROM value is applied. If there is no file, the EEPROM
// value, or the factory MAC when the EEPROM fails, is applied everywhere.
void MAC_Address_Choose(const MacInitOps &ops, uint8_t mac[6]) {
  uint8_t eeprom[6] = {};
  const bool eeprom_ok = ops.eeprom_read(ops.ctx, eeprom) == 1;
  uint8_t file[6] = {};
  const bool have_file = ops.file_read(ops.ctx, file) == 1;
  if (have_file && eeprom_ok && memcmp(file, eeprom, 6) == 0) {
    memcpy(mac, eeprom, 6);
    return;
  }
  if (have_file) {
    printf("MAC Addr Data memcmp NG\n");
    print_mac("Flash_MAC_addr", file);
    print_mac("Eprom_MAC_addr", eeprom);
    if (!eeprom_ok) {
      // The file is the only good copy: it stays, and the EEPROM is repaired from it.
      memcpy(mac, file, 6);
      if (ops.eeprom_write(ops.ctx, mac) != 1) printf("=== Write MAC to EEPROM FAIL ! ===\n");
      return;
    }
    // With two readable but different copies, the EEPROM wins. The file is deleted here and
    // written again by apply_everywhere.
    ops.file_remove(ops.ctx);
  }
  memcpy(mac, eeprom_ok ? eeprom : NET_FACTORY_MAC, 6);
  apply_everywhere(ops, mac);
}

namespace {

// Maps the EEPROM call's result onto the 1/0 contract of MacInitOps; the context pointer is
// unused.
int cam_eeprom_read(void *, uint8_t mac[6]) {
  return Orvane_EEPROM_ID_Read_SR(kMacItem, 0, 6, mac) == 1 ? 1 : 0;
}
int cam_eeprom_write(void *, const uint8_t mac[6]) {
  return Orvane_EEPROM_ID_Write(kMacItem, 0, 6, mac) == 1 ? 1 : 0;
}
int cam_file_read(void *, uint8_t mac[6]) {
  const int fd = open(NET_MAC_FILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // A file shorter than six bytes counts as no file.
  const ssize_t n = read(fd, mac, 6);
  close(fd);
  return n == 6 ? 1 : 0;
}
int cam_file_write(void *, const uint8_t mac[6]) {
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%s.new", NET_MAC_FILE);
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const bool ok = write(fd, mac, 6) == 6 && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp, NET_MAC_FILE) != 0) {
    unlink(tmp);
    return 0;
  }
  return 1;
}
void cam_file_remove(void *) {
  if (unlink(NET_MAC_FILE) != 0) CAM_ERROR("%s could not be removed", NET_MAC_FILE);
}
int cam_run(void *, const char *const argv[]) {
  return RunArgv(argv, kProgramTimeoutMs);
}

// The initializer order must follow the member order of MacInitOps. The context is null because
// every callback ignores it.
constexpr MacInitOps kCameraMacOps = {nullptr,       cam_eeprom_read, cam_eeprom_write,
                                      cam_file_read, cam_file_write,  cam_file_remove,
                                      cam_run};

}  // namespace

// The chosen address is also stored in the shared record, and in its comparison copy, through
// NetRecord_SetMac.
void MAC_Address_Init() {
  uint8_t mac[6];
  MAC_Address_Choose(kCameraMacOps, mac);
  NetRecord_SetMac(mac);
}
