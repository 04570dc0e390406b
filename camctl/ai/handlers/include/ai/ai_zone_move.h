// Moving the camera onto a picture box: the box becomes an absolute pan, tilt and zoom, sent as
// an internal pan/tilt absolute move and then a zoom absolute move, neither waited for.
#pragma once

#include "runtime/ai_records.h"
#include "runtime/cmd_record.h"

using AiMoveEntry = void (*)(CmdSlot *);
// The two entry points: the pan/tilt absolute move (FuncId 347) and the zoom absolute move (345).
struct AiMoveTable {
  AiMoveEntry pan_tilt;
  AiMoveEntry zoom;
};
// Installed by camctl's start-up (tests install recorders); nullptr: no moves.
void AiZone_SetMoveTable(const AiMoveTable *table);

// The two command slots of a move to ptz (internal source, pan/tilt speed 24).
void AiZone_BuildSlots(const AiPtz &ptz, CmdSlot *pan_tilt, CmdSlot *zoom);
// Converts the box with the current settings (the fit flag from its shape) and sends both moves;
// returns the target position. Takes no AI lock itself but the ones the conversion needs.
AiPtz AiZone_MoveTo(const AiBox &box);
