// The body shared by the commands the camera accepts and completes without doing anything:
// acknowledged (state 1), completed at once, nothing changed.
#pragma once

#include "runtime/cmd_record.h"

void Handler_AcceptOnly(CmdSlot *slot);

// Entry points using it.
void FUNT_NTK_Version_Set(CmdSlot *slot);          // 256
void DBG_SensorCtrl(CmdSlot *slot);                // 420
void DBG_RTOS_I2CCtrl(CmdSlot *slot);              // 426, every mode column
void HW_Version_Ctrl(CmdSlot *slot);               // 429
void VISCA_PDAF_Calibration_Write(CmdSlot *slot);  // 424
void VISCA_Sony_Camera_ID_Write(CmdSlot *slot);    // 257
void FUNC_Set_Gain_IRIS_Shutter(CmdSlot *slot);    // 434
void FUNC_Set_Rgain_Bgain(CmdSlot *slot);          // 435
void CAM_AE_Smart_Mode(CmdSlot *slot);             // 437
void VISCA_EV_Sync_Enable(CmdSlot *slot);          // 433
