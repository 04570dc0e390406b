// Identity items of the EEPROM store written by command, their last-memory copies, and the
// start-up readers.
#include <stdio.h>
#include <string.h>

#include "board/eeprom.h"
#include "camctl_locks.h"
#include "cm_link.h"
#include "handler_contract.h"
#include "handlers.h"
#include "identity_internal.h"
#include "runtime/log.h"
#include "settings/last_mem_store.h"
#include "sysinfo_access.h"

namespace {

// The default camera name is seven characters followed by zero padding up to the full 12-byte item
// size, so it can be copied anywhere a 12-byte camera ID is expected.
constexpr char kDefaultName[12] = {'Z', 'V', '-', 'K', '7', '0', '0', 0, 0, 0, 0, 0};

// These are the start-up peers. Lens commands go through SendCMCmd and random bytes come from
// Identity_GetRandom. Identity_SetOps rebuilds the table from here, so any entry it is not given
// falls back to these.
IdentityOps Defaults() {
  IdentityOps o{};
  o.lens_cmd = SendCMCmd;
  o.random = Identity_GetRandom;
  return o;
}
// This is the single peer table for the process. IdentityOpsInUse reads it and only
// Identity_SetOps replaces it.
IdentityOps g_ops = Defaults();

void Accept(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
}

void CopyToLastMem(void *field, const uint8_t *bytes, size_t n) {
  // Every copy into the shared last-memory record is made under Last_mem_mutex, so a reader
  // holding the same lock never sees a half-copied field.
  OSMutexLock(&Last_mem_mutex);
  memcpy(field, bytes, n);
  OSMutexUnlock(&Last_mem_mutex);
}

// Direct write of an item, then reload from the chip and copy what it holds into the last
// memory; save at the next tick. False (nothing copied) when the write failed.
bool WriteDirect(int item, const uint8_t *bytes, uint32_t n, void *lm_field) {
  // The chip is written first. If that write fails, nothing is copied and the last memory keeps
  // its old bytes.
  if (Orvane_EEPROM_ID_Write(item, 0, n, bytes) != 1) return false;
  // Sixteen bytes covers the largest item written through here, the 12-byte camera ID.
  uint8_t stored[16] = {};
  if (Orvane_ID_Read_EEPROM_to_SR(item) != 1 || Orvane_EEPROM_ID_Read_SR(item, 0, n, stored) != 1) {
    CAM_ERROR("identity item %d written but not read back", item);
    // The chip write itself went through, so true is returned. The last memory is left as it was
    // and no save is requested.
    return true;
  }
  // The bytes copied are the ones the chip reports back, not the command's own bytes.
  CopyToLastMem(lm_field, stored, n);
  // This asks the last-memory saver to write at its next tick.
  LAST_MEM_Count = LAST_MEM_SAVE_NOW;
  return true;
}

// Write through the mirror; a failed commit reloads the item from the chip so that the mirror
// never holds bytes the chip does not.
bool WriteMirror(int item, const uint8_t *bytes, uint32_t n) {
  // Because && short-circuits, a failed stage skips the commit. Both steps must return 1 for the
  // write to count.
  if (Orvane_EEPROM_ID_Write_SR(item, 0, n, bytes) == 1 && Orvane_ID_Write_SR_to_EEPROM(item) == 1)
    return true;
  // The reload's own result is not checked; false is returned either way.
  Orvane_ID_Read_EEPROM_to_SR(item);
  return false;
}

uint8_t Nibbles(const CmdSlot *slot) {
  // Two low nibbles are packed into one byte. For example, param {0x0A, 0x03} gives 0xA3, and the
  // upper four bits of each byte are dropped.
  return static_cast<uint8_t>((slot->cmd.param[0] & 0x0F) << 4 | (slot->cmd.param[1] & 0x0F));
}

}  // namespace

void Identity_SetOps(const IdentityOps *ops) {
  // Every call starts from the defaults. A null ops, or a null entry, therefore reverts to the
  // camera's own link instead of keeping whatever an earlier call installed.
  const IdentityOps d = Defaults();
  g_ops = d;
  if (ops == nullptr) return;
  if (ops->lens_cmd != nullptr) g_ops.lens_cmd = ops->lens_cmd;
  if (ops->random != nullptr) g_ops.random = ops->random;
}

const IdentityOps &IdentityOpsInUse() {
  return g_ops;
}

uint8_t IdLmGet(size_t offset) {
  return LastMem_GetByte(offset);
}

void IdLmSet(size_t offset, uint8_t value) {
  LastMem_SetByte(offset, value);
}

void VISCA_Camera_ID_Ext_Write(CmdSlot *slot) {
  // Accept runs before HandlerAcceptOnly, so the acceptance state is already set when the handler
  // stops there.
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  // Four parameter bytes become the extended camera ID. A failed write is only printed; the
  // acceptance state stays accept.
  if (!WriteDirect(ID_ITEM_CAMERA_ID_EXT, slot->cmd.param, 4, pOrvane_LastMemroy->camera_id_ext))
    printf("[%s] Write Fail!!\n", __func__);
}

void VISCA_Camera_ID_Reset(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  // A reset writes the 12-byte default name over the camera ID and copies the chip's readback into
  // last memory.
  WriteDirect(ID_ITEM_CAMERA_ID, reinterpret_cast<const uint8_t *>(kDefaultName), 12,
              pOrvane_LastMemroy->camera_id);
}

void VISCA_Serial_Number_Write(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  // The %.9s format limits the print to the nine serial bytes, since the parameters need not be
  // zero-terminated.
  printf("Serial_Number:%.9s\n", reinterpret_cast<const char *>(slot->cmd.param));
  if (!WriteDirect(ID_ITEM_SERIAL_NUMBER, slot->cmd.param, 9, pOrvane_LastMemroy->serial_number))
    printf("[%s] Write Fail!!\n", __func__);
  fflush(stdout);
}

// The model name is stored exactly as sent; the places that use it (host name, DHCP client)
// make it safe themselves.
void FunTbl_ModelName_Set(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  // The model name goes only through the mirror and the chip; the last memory is not touched here.
  if (!WriteMirror(ID_ITEM_MODEL_NAME, slot->cmd.param, 12))
    printf("[%s] Write Model Name Fail!!\n", __func__);
}

void FunTbl_Cust_SerialNumber_Set(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  if (!WriteMirror(ID_ITEM_CUST_SERIAL, slot->cmd.param, 10))
    printf("[%s] Write CUST_SERIAL_NUMBER Fail!!\n", __func__);
}

void FunTbl_Model_Index_Set(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t v = Nibbles(slot);
  if (!WriteMirror(ID_ITEM_MODEL_INDEX, &v, 1)) printf("[%s] Write Model_Index Fail!!\n", __func__);
}

void FunTbl_ResolutionLimit_Set(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  const uint8_t v = Nibbles(slot);
  // The system-info copy is updated only after the commit succeeds, so a failed write leaves the
  // running limit unchanged.
  if (WriteMirror(ID_ITEM_RESOLUTION_LIMIT, &v, 1)) {
    SysInfoSet(SYSINFO_OFF(resolution_limit), v);
  } else {
    printf("[%s] Write Resolution Limit Fail!!\n", __func__);
  }
}

int FunTbl_ResolutionLimit_Get(uint8_t *limit) {
  // This reads the mirror, not the chip. On failure *limit becomes 255 and 0 is returned.
  if (Orvane_EEPROM_ID_Read_SR(ID_ITEM_RESOLUTION_LIMIT, 0, 1, limit) == 1) return 1;
  *limit = 255;
  printf("[%s] Read Resolution Limit Fail!!\n", __func__);
  return 0;
}

bool Identity_CameraNameValid(const uint8_t name[12]) {
  // A first byte of 0 (empty) or 0xFF (erased) is rejected at once. Later bytes may be zero
  // padding, and each non-zero byte must be a letter, a digit, '-' or '_'. For example, "CAM 01"
  // fails on its space.
  if (name[0] == 0 || name[0] == 0xFF) return false;
  for (int i = 0; i < 12; ++i) {
    const uint8_t c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == 0;
    if (!ok) return false;
  }
  return true;
}

void VISCA_Camera_ID_Read() {
  uint8_t name[32];
  memset(name, 0, sizeof name);
  // On a failed read, the 12 name bytes become 0xFF. The validity check rejects that, so the
  // default name goes into last memory.
  if (Orvane_EEPROM_ID_Read_SR(ID_ITEM_CAMERA_ID, 0, 12, name) != 1) memset(name, 0xFF, 12);
  const uint8_t *use =
      Identity_CameraNameValid(name) ? name : reinterpret_cast<const uint8_t *>(kDefaultName);
  CopyToLastMem(pOrvane_LastMemroy->camera_id, use, 12);
}

void VISCA_Serial_Number_Read() {
  uint8_t serial[9];
  // On a failed read, the last-memory serial number keeps its old bytes and nothing is printed.
  if (Orvane_EEPROM_ID_Read_SR(ID_ITEM_SERIAL_NUMBER, 0, 9, serial) != 1) return;
  printf("SerialNumber:%.9s\n", reinterpret_cast<const char *>(serial));
  fflush(stdout);
  CopyToLastMem(pOrvane_LastMemroy->serial_number, serial, 9);
}

// The infrared controller's version report.
void IR_MCU_Ver_Ctrl(CmdSlot *slot) {
  Accept(slot);
  if (HandlerAcceptOnly(slot)) return;
  // The three version bytes land at offsets 3, 4 and 5 of the ir_version block in system info.
  for (int i = 0; i < 3; ++i) SysInfoSet(SYSINFO_OFF(ir_version) + 3 + i, slot->cmd.param[i]);
}

void FUNCT_VISCA_Cross_Line(CmdSlot *slot) {
  const uint8_t v = slot->cmd.param[0];
  // Only 3 or 4 is accepted. Either value does the same thing: it closes the on-screen menu when
  // menu_state is 2.
  slot->cmd.ack_state = v == 3 || v == 4 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
  if (SysInfoGet(SYSINFO_OFF(menu_state)) == 2) {
    // A separate slot, marked internal and already accepted, carries the menu-off request, so the
    // caller's slot and its acceptance state are left alone.
    CmdSlot off{};
    off.cmd.source = SRC_INTERNAL;
    off.cmd.kind = KIND_COMMAND;
    off.cmd.ack_state = ACK_STATE_ACCEPT;
    vOSD_MenuOff(&off);
  }
}

// The user LED mode is accepted and has no effect on this camera.
void User_LED_Mode(CmdSlot *slot) {
  // Only 0 or 1 is accepted; anything else is not executable.
  slot->cmd.ack_state = slot->cmd.param[0] <= 1 ? ACK_STATE_ACCEPT : ACK_STATE_NOT_EXECUTABLE;
  if (HandlerAcceptOnly(slot)) return;
}
