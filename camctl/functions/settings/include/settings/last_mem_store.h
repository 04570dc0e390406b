// The last memory and the image-quality last memory of camctl: factory and user defaults,
// stamping and checksums, loading and saving with the working and backup copies, and the
// periodic save monitor.
//
// Settings functions return 1 (OK) or 0 (NG).
#pragma once

#include <stdint.h>

#include <atomic>

#include "runtime/cmd_record.h"
#include "runtime/last_mem.h"
#include "runtime/os.h"

// ---- Records in memory ----------------------------------------------------------------------

extern LastMemRecord *pOrvane_LastMemroy;       // segment 0x00123456
extern IqLastMemRecord *pOrvane_IQ_LastMemory;  // segment 0x20230614
// Creates (or opens) and attaches both segments and sets the two pointers. 1 or 0.
int LastMem_AttachSegments();

// Both records are guarded inside camctl by Last_mem_mutex (camctl_locks.h), held only around
// single reads and writes.

// The last memory as last written or loaded: the baseline of change detection.
extern LastMemRecord gOrvane_LastMemroy_cmp;
// The image-quality record as last written or loaded.
extern IqLastMemRecord gOrvane_IQ_LastMemory_cmp;
// 1 = the backup area is known to hold a good copy.
extern std::atomic<uint8_t> g_bLastMemBak_Avail;
// Tick counter of the save monitor; a handler sets it to LAST_MEM_SAVE_NOW for a save at the
// next tick.
extern std::atomic<uint8_t> LAST_MEM_Count;
constexpr uint8_t LAST_MEM_SAVE_NOW = 150;
constexpr uint8_t LAST_MEM_SAVE_TICKS = 150;  // one save cycle per 150 ticks of 100 ms

// ---- Defaults, stamping, checksums -----------------------------------------------------------

// Inverted byte sum modulo 256 of the covered bytes.
uint8_t u8Settings_Checksum(const void *data, uint32_t length);
void LastMem_Stamp(LastMemRecord *record);
void IQLastMem_Stamp(IqLastMemRecord *record);
bool LastMem_ChecksumsOk(const LastMemRecord *record);
bool IQLastMem_ChecksumOk(const IqLastMemRecord *record);

// Factory defaults (markers and checksums 0). The lens controller's default wide-end focus
// position replaces focus_pos of LastMemroy_Default at start-up.
extern const LastMemRecord kLastMemFactoryDefault;
extern LastMemRecord LastMemroy_Default;
extern const IqLastMemRecord gIQ_LastMemroy_Default;
void LastMem_SetDefaultFocusPos(uint16_t focus_pos);

// ---- Last memory -----------------------------------------------------------------------------

// One field of the live record under Last_mem_mutex (0 before the segment is attached); 16-bit
// fields little-endian, byte by byte.
uint8_t LastMem_GetByte(size_t offset);
void LastMem_SetByte(size_t offset, uint8_t value);
uint16_t LastMem_GetU16(size_t offset);

uint8_t u8SaveLastMem(LastMemRecord *record);  // stamps the caller's buffer
uint8_t u8ReadLastMem(LastMemRecord *record);
// mode 255: factory default; 1: keep identity and protocol; 0: also keep network, stream, output.
constexpr uint8_t LASTMEM_DEFAULT_FACTORY = 255;
constexpr uint8_t LASTMEM_DEFAULT_KEEP_ID = 1;
constexpr uint8_t LASTMEM_DEFAULT_KEEP_NET = 0;
void LastMem_Load_Default(LastMemRecord *record, uint8_t mode);
void vLoad_LastMem();
void Last_Mem_Not_Record(uint8_t apply);

uint8_t u8UserDefine_Save(LastMemRecord *record);
uint8_t u8UserDefine_Check(LastMemRecord *record);
void UserDefine_Reset();

// ---- Image-quality last memory -------------------------------------------------------------

uint8_t u8SaveIQLastMem(IqLastMemRecord *record);
uint8_t u8ReadIQLastMem(IqLastMemRecord *record);
void IQLastMem_Load_Default(IqLastMemRecord *record);
uint8_t u8UserIQDefine_Save(IqLastMemRecord *record);
uint8_t u8UserIQDefine_Check(IqLastMemRecord *record);
void UserIQDefine_Reset();

// ---- Save monitor ----------------------------------------------------------------------------

// One call per 100 ms tick of the polling task, while the system is ready.
void vLastMem_Monitor();

// Work that belongs to other areas, wired in by camctl's start-up. Empty entries are skipped.
struct LastMemPeerHooks {
  void (*ai_monitor_save)();           // compare the AI last memory with its baseline, save
  void (*errlog_save)();               // save the error-code log, publish it in SystemInfo
  void (*errlog_add)(uint8_t code);    // record an error code
  uint8_t (*ai_user_define_save)();    // copy the AI last memory under its lock, save as default
  void (*ai_user_define_reset)();      // delete the AI user default
  void (*tally_apply)(CmdSlot *slot);  // the tally lamp handler
};
void LastMem_SetPeerHooks(const LastMemPeerHooks *hooks);

// Activities during which the monitor does not save (besides a preset recall and a firmware
// upgrade, which it sees in the SystemInfoRecord). The camera module merely being unavailable
// does not pause it.
enum LastMemPause : uint8_t {
  LASTMEM_PAUSE_CM_DOWNLOAD = 0x01,
  LASTMEM_PAUSE_FW_UPGRADE = 0x02,
  LASTMEM_PAUSE_PROFILE_IMPORT = 0x04,
};
void vLastMem_SetPause(LastMemPause reason, bool on);

// ---- Command handlers ------------------------------------------------------------------------

void FUNCT_Lastmemory_Sync_Save(CmdSlot *slot);  // FuncId 252
void FunTbl_FactoryResetByUser(CmdSlot *slot);   // FuncId 428
