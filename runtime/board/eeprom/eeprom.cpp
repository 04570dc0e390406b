// EEPROM identity store: page writes under the write-protect line, the RAM mirror, and the
// checksummed items with read-back and retries.
#include "board/eeprom.h"

#include <stdio.h>
#include <string.h>

#include "board/gpio.h"
#include "board/i2c.h"

// Keeps a RAM mirror of the whole EEPROM and moves identity items between that mirror and the
// chip. Orvane_EEPROM_SR_Init fills gEEpromMirror, and a copy in gEEpromMirror2, from one
// whole-chip read. The SR functions then touch only the mirror, while the other functions go over
// I2C. Each item is located through gEEpromAddressTable and stores its data followed by one
// checksum byte that makes the bytes sum to 0 modulo 256. Chip writes go through PageWrite, which
// also copies the bytes into the mirror; item writes are read back and compared, and item reads
// from the chip are retried until the checksum holds.
uint8_t gEEpromMirror[EEPROM_SIZE];
uint8_t gEEpromMirror2[EEPROM_SIZE];

namespace {

// Largest item slot: item buffers live on the caller's stack, which may be a small task stack.
constexpr uint32_t MaxSlot() {
  uint32_t m = 0;
  for (const EepromItem &it : gEEpromAddressTable) m = it.slot > m ? it.slot : m;
  return m;
}
constexpr uint32_t kMaxSlot = MaxSlot();
// A table change that grows the largest slot breaks the build here instead of silently resizing
// the kMaxSlot stack buffers below.
static_assert(kMaxSlot == 65);

bool InRange(uint32_t address, uint32_t length) {
  // Written as a subtraction so that address + length cannot overflow; address == EEPROM_SIZE with
  // length 0 still passes.
  return address <= EEPROM_SIZE && length <= EEPROM_SIZE - address;
}

uint8_t ByteSum(const uint8_t *data, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += data[i];
  // Truncating to the low byte gives the sum modulo 256.
  return static_cast<uint8_t>(sum);
}

// Writes the data page by page with "eeprom_wp" low. Fails when any page write fails (later
// pages are then not written); the mirror is updated only when every page was written.
int PageWrite(uint32_t address, uint32_t length, const uint8_t *data) {
  gpio_set_value(GPIO_EEPROM_WP, 0);
  int ok = 1;
  uint32_t done = 0;
  while (done < length) {
    uint32_t at = address + done;
    // Bytes left before the next page boundary, so no chunk crosses a page. For example, with a
    // 16-byte page, 20 bytes at address 10 go as 6 bytes at 10, then 14 bytes at 16.
    uint32_t room = EEPROM_PAGE_SIZE - (at % EEPROM_PAGE_SIZE);
    uint32_t chunk = length - done < room ? length - done : room;
    // Every page but the first waits EEPROM_PAGE_PAUSE_MS after the previous one, and the same
    // wait follows the last page before the mirror is updated.
    if (done > 0) Board_msleep(EEPROM_PAGE_PAUSE_MS);
    // The chip address goes out as a two-byte register, high byte first.
    if (I2C_Write(EEPROM_I2C_ADDRESS, static_cast<uint16_t>(at), 2, data + done,
                  static_cast<int>(chunk)) != 1) {
      ok = 0;
      break;
    }
    done += chunk;
  }
  // The write-protect line goes high again on success and on failure alike.
  gpio_set_value(GPIO_EEPROM_WP, 1);
  if (ok == 1) {
    Board_msleep(EEPROM_PAGE_PAUSE_MS);
    // A failed write leaves the mirror at its old bytes even if some pages reached the chip.
    memcpy(gEEpromMirror + address, data, length);
  }
  return ok;
}

// Writes bytes to the chip, reads them back and compares; up to three attempts.
int WriteVerified(uint32_t address, uint32_t length, const uint8_t *bytes) {
  uint8_t back[kMaxSlot];
  // Rejects anything larger than the read-back buffer before any chip access.
  if (length > kMaxSlot) return 0;
  for (int attempt = 0; attempt < EEPROM_ITEM_TRIES; ++attempt) {
    if (attempt > 0) Board_msleep(EEPROM_RETRY_PAUSE_MS);
    // A failed write or read-back uses up an attempt, just as a mismatch does.
    if (Orvane_EEPROM_Write(address, length, bytes) != 1) continue;
    if (Orvane_EEPROM_READ(address, length, back) != 1) continue;
    if (memcmp(back, bytes, length) == 0) return 1;
  }
  return 0;
}

// Reads bytes from the chip until they sum to 0 modulo 256; up to three attempts.
int ReadChecked(uint32_t address, uint32_t length, uint8_t *bytes) {
  for (int attempt = 0; attempt < EEPROM_ITEM_TRIES; ++attempt) {
    if (attempt > 0) Board_msleep(EEPROM_RETRY_PAUSE_MS);
    if (Orvane_EEPROM_READ(address, length, bytes) != 1) continue;
    // Data plus stored checksum summing to 0 is the pass condition; on failure, bytes holds the
    // last attempt's read.
    if (ByteSum(bytes, length) == 0) return 1;
  }
  return 0;
}

const EepromItem *FindOrSay(int item, uint32_t offset, uint32_t n, const char *what) {
  const EepromItem *it = Eeprom_FindItem(item, offset, n);
  if (it == nullptr) printf("Orvane eeprom %s can't find id=%d\n", what, item);
  return it;
}

}  // namespace

uint8_t Eeprom_Checksum(const uint8_t *data, uint32_t n) {
  // Complement to 256, truncated to a byte. Bytes 0A 14 05 0F sum to 0x32, which gives 0xCE, and
  // 0x32 + 0xCE = 0x100, which is 0 modulo 256. Data summing to 0 gives 0x100, which truncates to
  // 0.
  return static_cast<uint8_t>(0x100 - ByteSum(data, n));
}

const EepromItem *Eeprom_FindItem(int item, uint32_t offset, uint32_t n) {
  for (const EepromItem &it : gEEpromAddressTable) {
    // Only the first entry with this item number is considered; if its range check fails, the
    // search ends with nullptr.
    if (it.item != item) continue;
    // The n data bytes plus the checksum byte must fit after offset; for example, a 65-byte slot
    // at offset 4 takes n up to 60.
    if (offset <= it.slot && n + 1 <= it.slot - offset) return &it;
    return nullptr;
  }
  return nullptr;
}

int Orvane_EEPROM_SR_Init() {
  // Static, so the whole-chip buffer stays off the caller's stack.
  static uint8_t whole[EEPROM_SIZE];
  int ok = I2C_Read(EEPROM_I2C_ADDRESS, 0, 2, whole, static_cast<int>(EEPROM_SIZE));
  if (ok == 1) {
    memcpy(gEEpromMirror, whole, EEPROM_SIZE);
  } else {
    // Nothing read: no item may pass its checksum.
    memset(gEEpromMirror, 0xFF, EEPROM_SIZE);
  }
  // gEEpromMirror2 keeps the state as loaded, whether it was read from the chip or filled with
  // 0xFF.
  memcpy(gEEpromMirror2, gEEpromMirror, EEPROM_SIZE);
  return ok;
}

int Orvane_EEPROM_Write(uint32_t address, uint32_t length, const uint8_t *data) {
  if (!InRange(address, length)) return 0;
  // An empty write succeeds without touching the write-protect line or the bus.
  if (length == 0) return 1;
  return PageWrite(address, length, data);
}

int Orvane_EEPROM_READ(uint32_t address, uint32_t length, uint8_t *buffer) {
  // Unlike the write, a zero-length read fails.
  if (!InRange(address, length) || length == 0) return 0;
  return I2C_Read(EEPROM_I2C_ADDRESS, static_cast<uint16_t>(address), 2, buffer,
                  static_cast<int>(length));
}

int Orvane_EEPROM_SR_Write(uint32_t address, uint32_t length, const uint8_t *data) {
  if (!InRange(address, length)) return 0;
  if (length > 0) memcpy(gEEpromMirror + address, data, length);
  return 1;
}

int Orvane_EEPROM_SR_READ(uint32_t address, uint32_t length, uint8_t *buffer) {
  if (!InRange(address, length)) return 0;
  if (length > 0) memcpy(buffer, gEEpromMirror + address, length);
  return 1;
}

int cmd_orvane_Eeprom_Erase() {
  static uint8_t blank[EEPROM_SIZE];
  memset(blank, 0xFF, sizeof(blank));
  // Goes through the paged write, so the mirror also becomes all 0xFF when every page succeeds.
  return Orvane_EEPROM_Write(0, EEPROM_SIZE, blank);
}

int Orvane_EEPROM_ID_Write(int item, uint32_t offset, uint32_t n, const uint8_t *data) {
  const EepromItem *it = FindOrSay(item, offset, n, "write");
  if (it == nullptr) return 0;
  // The lookup has checked that n + 1 fits the slot, and no slot exceeds kMaxSlot.
  uint8_t bytes[kMaxSlot];
  if (n > 0) memcpy(bytes, data, n);
  bytes[n] = Eeprom_Checksum(data, n);
  // Only the n + 1 bytes at offset reach the chip; on success, PageWrite has already updated the
  // mirror.
  return WriteVerified(it->address + offset, n + 1, bytes);
}

int Orvane_EEPROM_ID_Write_SR(int item, uint32_t offset, uint32_t n, const uint8_t *data) {
  const EepromItem *it = FindOrSay(item, offset, n, "write");
  if (it == nullptr) return 0;
  uint8_t *at = gEEpromMirror + it->address + offset;
  // memmove tolerates data that overlaps the mirror.
  if (n > 0) memmove(at, data, n);
  // The checksum is computed from the mirror after the copy. Only RAM changes until
  // Orvane_ID_Write_SR_to_EEPROM writes the slot out.
  at[n] = Eeprom_Checksum(at, n);
  return 1;
}

int Orvane_ID_Write_SR_to_EEPROM(int item) {
  const EepromItem *it = FindOrSay(item, 0, 0, "write");
  if (it == nullptr) return 0;
  uint8_t bytes[kMaxSlot];
  // Copies the whole slot as the mirror holds it, checksum byte included; nothing is recomputed.
  memcpy(bytes, gEEpromMirror + it->address, it->slot);
  return WriteVerified(it->address, it->slot, bytes);
}

int Orvane_ID_Read_EEPROM_to_SR(int item) {
  const EepromItem *it = Eeprom_FindItem(item, 0, 0);
  if (it == nullptr) return 0;
  uint8_t bytes[kMaxSlot];
  // The whole slot must sum to 0, and the mirror changes only after a read passes.
  if (ReadChecked(it->address, it->slot, bytes) != 1) return 0;
  memcpy(gEEpromMirror + it->address, bytes, it->slot);
  return 1;
}

int Orvane_EEPROM_ID_Read_SR(int item, uint32_t offset, uint32_t n, uint8_t *buffer) {
  const EepromItem *it = Eeprom_FindItem(item, offset, n);
  if (it != nullptr) {
    const uint8_t *at = gEEpromMirror + it->address + offset;
    // Checks the n data bytes together with the byte after them, which holds the checksum written
    // for that range.
    if (ByteSum(at, n + 1) == 0) {
      if (n > 0) memcpy(buffer, at, n);
      return 1;
    }
  }
  // On any failure, the caller's buffer is filled with 0xFF rather than left as it was.
  if (n > 0) memset(buffer, 0xFF, n);
  return 0;
}

int Orvane_EEPROM_ID_Read(int item, uint32_t offset, uint32_t n, uint8_t *buffer) {
  const EepromItem *it = Eeprom_FindItem(item, offset, n);
  uint8_t bytes[kMaxSlot];
  // Reads from the chip with retries, not from the mirror, and never updates the mirror.
  if (it != nullptr && ReadChecked(it->address + offset, n + 1, bytes) == 1) {
    if (n > 0) memcpy(buffer, bytes, n);
    return 1;
  }
  if (n > 0) memset(buffer, 0xFF, n);
  return 0;
}
