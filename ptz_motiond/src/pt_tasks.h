// The execution and monitor tasks: the request block, the monitor poll, the home switches,
// stops, limits in degrees and the image-flip conversion of commands.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

enum PtEventKind : uint8_t {
  PT_EV_RESET = 1,
  PT_EV_HOME = 2,
  PT_EV_ABS = 3,
  PT_EV_REL = 4,
  PT_EV_SYNC = 5,
  PT_EV_ALL = 6,
};

struct PtRequest {
  uint8_t ack;
  uint16_t tag;  // echoed in the acknowledgement
  uint8_t pan_step;
  uint8_t tilt_step;
  int32_t pan;  // target or offset
  int32_t tilt;
};

struct PtAppParam {
  uint8_t ready;
  uint8_t pending;  // bit (kind - 1)
  uint8_t first_reset;
  PtRequest req[5];  // by kind - 1
};

extern PtAppParam PT_App_Paraml;

void vPT_APP_EventPost(uint8_t kind);
void vPT_APP_EventClear(uint8_t kind);
bool u8PT_APP_EventCheck(uint8_t kind);
// Polls every 1 ms until the kind is no longer pending; false after limit polls.
bool vPT_APP_WaitEventDone(uint8_t kind, uint32_t limit);

void PT_Update_DriverState();
void PT_HomeSensorHandler();
int PT_Stop(uint8_t axis, uint8_t wait);
int PT_Wait_Stop(uint8_t axis, uint32_t polls);
bool PT_CheckStatus(uint8_t axis);

// Posting requests (the command loop).
void PT_PostReset(int32_t pan, int32_t tilt, uint8_t ack, uint16_t tag, uint8_t first);
void PT_Absolute_Position(uint8_t ps, uint8_t ts, int32_t pan, int32_t tilt, uint8_t ack,
                          uint16_t tag);
void PT_Relative_Position(uint8_t ps, uint8_t ts, int32_t pan, int32_t tilt, uint8_t ack,
                          uint16_t tag);
void PT_GoHome(uint8_t ack, uint16_t tag);
void PT_UnitGoPos(int32_t pan, int32_t tilt, uint8_t ack, uint16_t tag);

// Sends the acknowledgement of a request.
void PT_SendAck(uint16_t tag);

// Limits in degrees: selector in param[0], degrees in param[1..2]. Returns true when a move with
// acknowledgement was posted.
bool OSD_Pan_Tilt_Limit_Set(const FuncCmdMsg &rec);

uint8_t PT_FlipState(uint8_t mirror, uint8_t flip, uint8_t pan_flip, uint8_t tilt_flip,
                     uint8_t ai49);
void PT_Flip_Update();
void MirrorFlipStatusConvert(FuncCmdMsg *rec);

void *Orvane_PT_Monitor_Task(void *);
void *Orvane_PT_Execution_Task(void *);

// Time source of the waits (tests may shorten them).
void PT_Sleep(uint32_t ms);
