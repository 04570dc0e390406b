// Command handlers of the tracking (FuncIds 380..385, 390..419) that are built: settings kept in
// the AI last memory and published in the track setting, mode and type, CenterStage, target
// selection, blocked areas, and the tracking calibration.
#pragma once

#include <stdint.h>

#include "runtime/cmd_record.h"

// The calibration view waits this long between switching the AI process over and asking it to
// refresh its view.
constexpr uint32_t AI_CALI_VIEW_SETTLE_MS = 1000;

void Func_AI_TrackSensitivity(CmdSlot *slot);       // 400
void Func_AI_TrackTargetLostTime(CmdSlot *slot);    // 401
void Func_AI_TrackTargetLostAction(CmdSlot *slot);  // 402
void Func_AI_TrackSpeed(CmdSlot *slot);             // 403
void Func_AI_TrackTriggerZoneEn(CmdSlot *slot);     // 404
void Func_AI_TrackBody(CmdSlot *slot);              // 405
void Func_AI_TrackBodyInFrame(CmdSlot *slot);       // 406
void Func_AI_TrackGesturing(CmdSlot *slot);         // 398
void Func_AI_TrackFramingSize(CmdSlot *slot);       // 414
void Func_AI_LensVerticalPosition(CmdSlot *slot);   // 396
void Func_AI_MonitorVIEW(CmdSlot *slot);            // 395
void Func_AI_TrackVIEW(CmdSlot *slot);              // 397
void Func_AI_TrackLedOnOff(CmdSlot *slot);          // 412
void Func_AI_MultiTargetFraming(CmdSlot *slot);     // 415
void Func_AI_PartitionEverywhere(CmdSlot *slot);    // 416

void Func_AI_TrackMode(CmdSlot *slot);              // 399
void Func_AI_TrackingType(CmdSlot *slot);           // 394
void Func_AI_TrackCenterStageOnOff(CmdSlot *slot);  // 407
void Func_AI_ID_TOGGLE(CmdSlot *slot);              // 390
void Func_AI_ID_SET(CmdSlot *slot);                 // 391
void Func_AI_TrackBlockAreaSave(CmdSlot *slot);     // 409
void Func_AI_TrackTriggerZoneSave(CmdSlot *slot);   // 408
void Func_AI_TrackingZoneSave(CmdSlot *slot);       // 410
void Func_AI_StageZoneSave(CmdSlot *slot);          // 411
void Func_AI_TrackZoneToPTZ(CmdSlot *slot);         // 413
void Func_AI_TriggerZone_To_PTZ(CmdSlot *slot);     // 419
void Func_AI_AutoTrackingON(CmdSlot *slot);         // 392
void Func_AI_AutoFramingON(CmdSlot *slot);          // 393

void Func_AI_TrackingDistance_Mode(CmdSlot *slot);  // 417
void Func_AI_PanoDZoom_Ctrl(CmdSlot *slot);         // 418

void vFunc_TrackPanoramicCALI(CmdSlot *slot);          // 380
void vFunc_TrackPanoramicUserCALI(CmdSlot *slot);      // 381
void vFunc_TrackUserOffsetCALI_Adj(CmdSlot *slot);     // 382
void vFunc_TrackUserOffsetCALI_Enable(CmdSlot *slot);  // 383
void vFunc_TrackUserOffsetCALI_Apply(CmdSlot *slot);   // 384
void vFunc_TrackUserOffsetCALI_Reset(CmdSlot *slot);   // 385

// Tests shorten the calibration view's pause.
void AiHandlers_SetSettleMsForTest(uint32_t ms);
