// The error-code log: 60 counts per array, saturating at 254. Array 0 holds the lifetime counts
// ("/tmp/ErrCode/ErrCode.bin", saved to EEPROM item 24), array 1 the counts since power-up
// ("/tmp/ErrCode/CurrErrCode.bin"). The read-modify-write of a count holds an exclusive lock on
// the directory, so processes recording at the same moment lose no count.
#pragma once

#include <stdint.h>

#include "runtime/system_info.h"

constexpr uint8_t ERRCODE_SATURATION = 254;
constexpr int ERRCODE_EEPROM_ITEM = 24;
constexpr int ERRCODE_GROUP_SIZE = 10;
constexpr char ERRCODE_DIR[] = "/tmp/ErrCode";
constexpr char ERRCODE_FILE_LIFETIME[] = "ErrCode.bin";
constexpr char ERRCODE_FILE_SESSION[] = "CurrErrCode.bin";
constexpr uint32_t ERRCODE_LOCK_BUDGET_MS = 2000;

// Tests use a directory of their own; nullptr restores "/tmp/ErrCode".
void ErrCode_SetDir(const char *dir);

void ErrCodeFile_init();
// 1 when the 60 bytes were read (a missing or short file leaves the rest of buffer unchanged).
int ErrCode_Read_File(int array, uint8_t *buffer);
int ErrCode_Write_File(int array, const uint8_t *buffer);
void ErrorCode_Add(int code);
// Copies the counts of codes 10 * group .. 10 * group + 9; 0 for a bad array or group.
int ErrorCode_Get(int array, int group, uint8_t *out);
void ErrorCode_Load();
void ErrorCode_Save();
void ErrorCode_Clear();

// Copies both arrays into a SystemInfoRecord (bytes 88..147 and 148..207).
void ErrCode_PublishTo(SystemInfoRecord *rec);
// The same into this process's attached record.
void vUpdate_SystemInfo_ErrCode();
// What the clear command (function 208) runs in its execution phase.
void ErrCode_ClearAndPublish();
