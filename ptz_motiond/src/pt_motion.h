// Pan/tilt motion state and planning: units and ranges, the motor records, the speed tables,
// the zoom divisor and the moves (step, synchronized, direct velocity, drive).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "runtime/last_mem.h"
#include "runtime/system_info.h"

constexpr int32_t PT_PAN_MAX = 269340;
constexpr int32_t PT_PAN_MIN = -269340;
constexpr int32_t PT_TILT_MAX = 133653;
constexpr int32_t PT_TILT_MIN = -44800;
constexpr uint32_t PT_PAN_VMAX = 416094;
constexpr uint32_t PT_TILT_VMAX = 407677;
constexpr uint32_t PT_PAN_VSLOW = 221916;
constexpr uint32_t PT_TILT_VSLOW = 217427;
constexpr uint32_t PT_PAN_VRESET = 277396;
constexpr uint32_t PT_TILT_VRESET = 271784;
constexpr int32_t PT_PAN_HOME_REF = -270930;
constexpr int32_t PT_TILT_HOME_REF = 134400;

// Directions of a move.
constexpr uint8_t PT_DIR_UP = 1;
constexpr uint8_t PT_DIR_DOWN = 2;
constexpr uint8_t PT_DIR_LEFT = 3;
constexpr uint8_t PT_DIR_RIGHT = 4;

constexpr int PT_SPD_STEPS_24 = 24;
constexpr int PT_SPD_STEPS_100 = 100;

struct PtMotorInfo {
  uint8_t stop_req;
  uint8_t moving;
  uint8_t direction;
  uint8_t switch_state;  // 1 active, 3 not
  uint8_t homing;
  uint32_t target_speed;
  int32_t reported_pos;
  int32_t position;
  int32_t target;
  int32_t limit[2];  // pan: right (highest), left (lowest); tilt: down (lowest), up (highest)
  uint32_t track_acc;
  uint32_t track_dec;
  uint32_t direct_speed;
  uint32_t spd24[PT_SPD_STEPS_24 + 2];
  uint32_t spd100[PT_SPD_STEPS_100 + 2];
};

struct PtParam {
  uint8_t pos_saving;
  uint8_t mech_range;
  uint8_t slow_speeds;
  uint8_t flip;  // bit 0 pan reversed, bit 1 tilt reversed
  uint16_t acc_param;
};

extern PtMotorInfo MotorInfo[2];
extern PtParam PT_Param;
// Motor currents: pan hold, pan run, tilt hold, tilt run.
extern uint8_t PT_Current[4];
// Preset zoom time in ms for the next synchronized move (0 = none).
extern uint32_t PT_PresetZoomTime;
// Held around every move start and stop and the monitor's evaluate-and-write; never across a wait.
extern pthread_mutex_t PT_Motion_mutex;

// Segments this process works on (nullptr while absent).
extern LastMemRecord *PT_LastMem;
extern SystemInfoRecord *PT_SysInfo;
extern uint8_t *PT_AiLastMem;

uint8_t PT_SysByte(size_t offset);
void PT_SysBitsSet(uint8_t bits);
void PT_SysBitsClear(uint8_t bits);
bool PT_AbortRequested();

// Speed tables.
extern const uint32_t u32PAN_VISCA_SpdTab_24Sgmt_Bkup[PT_SPD_STEPS_24];
extern const uint32_t u32TLT_VISCA_SpdTab_24Sgmt_Bkup[PT_SPD_STEPS_24];
extern const uint32_t u32PAN_VISCA_SpdTab_100Sgmt_Bkup[PT_SPD_STEPS_100];
extern const uint32_t u32TLT_VISCA_SpdTab_100Sgmt_Bkup[PT_SPD_STEPS_100];
extern const uint16_t u16Preset_Speed[8];
void PT_SpdTab_SetDir(const char *dir);  // tests; nullptr restores "/setting_A/PT"
void PT_SpdTab_Init();
int PT_SpdTab_Load(int steps, int axis, uint32_t *dest);
int PT_SpdTab_save(int steps, int axis, const uint32_t *table);
void PT_LoadDefSpdTable(int steps);
uint32_t *PT_ActiveTable(int axis);
int PT_ActiveSteps();

// Zoom.
constexpr int PT_ZOOM_TABLE_SIZE = 2785;
double ZoomRatioTable(int index);
double f64SpeedRatioMappingZoom();

// Moves.
void PT_InitMotionParams();
int32_t PT_Clamp(int32_t v, int32_t lo, int32_t hi);
void PT_Accelerated_Calculation(uint8_t pan_step, uint8_t tilt_step, uint32_t *pan_v,
                                uint32_t *tilt_v);
void PT_GotoPos_PPS(uint32_t pan_v, uint32_t tilt_v, int32_t pan_t, int32_t tilt_t);
void PT_GotoPos_Index(uint8_t pan_step, uint8_t tilt_step, int32_t pan_t, int32_t tilt_t);
void PT_MoveStep_Index(uint8_t pan_step, uint8_t tilt_step, int32_t pan_off, int32_t tilt_off);
// Synchronized velocities (both axes arrive together); exposed for tests.
void PT_SyncVelocities(int32_t dp, int32_t dt, uint32_t mp, uint32_t mt, uint32_t *pan_v,
                       uint32_t *tilt_v);
void PT_Unit_GotoPos(int32_t pan_t, int32_t tilt_t);
void PT_PPS_ABS(int32_t pan_t, int32_t tilt_t);
void PT_MoveStart(uint8_t pan_step, uint8_t tilt_step, uint8_t dir, uint8_t table_flag);
void PT_Decelerate_Calculation();
