// The AI segments of camctl (AI information, AI last memory, track setting, tracking
// calibration), their named semaphores, the AI last memory's files and defaults, the two
// syncs that publish the settings for the AI process, and the tracking presets.
//
// Lock order whenever several are held: track setting, AI information, AI last memory, track
// calibration, then Last_mem_mutex. Named semaphores do not nest: a routine that takes one
// never calls a routine that takes it again.
#pragma once

#include <stdint.h>

#include <atomic>

#include "runtime/ai_records.h"

// ---- Segments and semaphores ----------------------------------------------------------------

extern AiInfoRecord *g_pAI_Info;
extern AiLastMemRecord *g_pAI_LastMem;
extern AiTrackSetRecord *g_pAI_TrackSet;
extern AiTrackCaliRecord *g_pAI_TrackCali;

// Creates the four segments and opens their semaphores, in the order AI information, AI last
// memory, track setting, track calibration. 1 on success; 0 when a semaphore could not be
// opened (the segments already made stay).
int s32AICfg_Init_AI_ShareMem();

enum AiLockBits : uint8_t {
  AI_LOCK_TRACKSET = 0x01,
  AI_LOCK_INFO = 0x02,
  AI_LOCK_LASTMEM = 0x04,
  AI_LOCK_CALI = 0x08,
};

// Holds a set of the AI semaphores for its scope, taken in the fixed order and released in
// reverse. Each take is bounded; a semaphore still held after two bounded waits by no thread of
// camctl (a crashed or hung AI process) is taken over with a red log line. ok() is false when a
// semaphore could not be had: the caller must then not touch the segments.
class AiLock {
 public:
  explicit AiLock(uint8_t bits);
  ~AiLock();
  AiLock(const AiLock &) = delete;
  AiLock &operator=(const AiLock &) = delete;
  bool ok() const { return ok_; }
  void release();

 private:
  uint8_t held_ = 0;
  bool ok_ = true;
};

// ---- AI last memory -------------------------------------------------------------------------

extern const AiLastMemRecord g_tsAI_LastMem_Default;
extern AiLastMemRecord g_tsAI_LastMem_cmp;           // baseline of the save monitor
extern std::atomic<uint8_t> g_bAI_LastMem_Avail;     // working copy read or written
extern std::atomic<uint8_t> g_bAI_LastMemBak_Avail;  // backup copy read or written

uint8_t u8AICfg_Checksum(const AiLastMemRecord *record);
void vAICfg_Stamp(AiLastMemRecord *record);
// Bad modes of a record from a file get their defaults (a mode indexes the per-mode arrays).
void vAICfg_SanitizeModes(AiLastMemRecord *record);

uint8_t u8AICfg_ReadAILastMem(AiLastMemRecord *record);
uint8_t u8AICfg_SaveAILastMem(AiLastMemRecord *record);  // stamps the caller's record
void vAICfg_AI_LastMem_Load_Default(AiLastMemRecord *record);
void vAICfg_Load_AI_LastMem();
uint8_t u8AICfg_UserDefine_AI_LastMem_Save(AiLastMemRecord *record);
uint8_t u8AICfg_UserAIDefine_Check(AiLastMemRecord *record);
void vAICfg_UserDefine_AI_LastMem_Reset();

// Hooks of the settings save monitor and of the save-as-user-default command.
void vAICfg_Monitor_Save();
uint8_t u8AICfg_UserDefine_FromLive();

// ---- Syncs ----------------------------------------------------------------------------------

// Negates pan (mirror on), tilt (flip on) or both; returns 0, 1 (mirror), 2 (flip) or 3.
uint8_t u8AI_PTZMirrorFlipGet(int16_t *pan, int16_t *tilt, uint8_t pict_mirror, uint8_t pict_flip);
// A camera position (motor steps, lens zoom position) in AI units.
AiPtz AiCfg_ToAiPtz(int32_t pan_steps, int32_t tilt_steps, uint16_t zoom);

int s32AICfg_SyncAI_Info();
int s32AICfg_SyncTrackSetting();
// Copies the active mode's trigger zone and blocked areas and all zones into the AI
// information and sets its mode byte (caller holds the AI information and AI last memory).
void vAICfg_PublishZones_Locked();
void vAICfg_Set_TrackingOnOff(uint8_t value);
// Byte 0 of the AI information: 1 once the system is ready and after power-on, 0 at power-off.
void vAICfg_SetCameraState(uint8_t state);
int s32AICfg_Get_LstTrackingStatus();
void vAICfg_TargetLostPTZSave(uint8_t mode, int16_t pan, int16_t tilt, uint16_t zoom);

// ---- Tracking presets (user presets 101..111) -----------------------------------------------

// The presets area answers a user preset's stored position: 1 when preset n exists.
using AiPresetReader = int (*)(int n, int32_t *pan_steps, int32_t *tilt_steps, uint16_t *zoom);
// The presets area stores the current position as user preset n.
using AiPresetSaver = int (*)(int n);
void AiCfg_SetPresetAccess(AiPresetReader reader, AiPresetSaver saver);

int s32Func_TrackingPresetAvailable(int n);
int s32Func_TrackingPresetRecallAvailable(int n);
int s32Func_TrackingPresetSave(int n, int sync, int with_position);
int s32Func_TrackingPresetClear(int n);
int s32Func_TrackingPresetLoad(int n);
void vFunc_TrackingStartPosSave();

// ---- AI commands ----------------------------------------------------------------------------

// Sends an AI command on the AI command queue without waiting: a full queue drops it with a red
// log line. 1 sent, 0 dropped.
int vFuncTable_Set_to_AI(uint16_t command, const uint32_t *values, uint16_t count);
int AiCfg_SendCommand1(uint16_t command, uint32_t value);

// ---- Geometry with the current settings -------------------------------------------------------

// Box (X1 | Y1 << 16, X2 | Y2 << 16) to position, and position to box, with the track view,
// lens vertical position, mirror, flip and calibration in force (caller holds the AI locks).
void vFunc_BoxToPTZ(uint32_t low, uint32_t high, AiPtz *out, uint8_t fit);
void vFunc_PTZToBox(AiBox *out, const AiPtz *ptz);
