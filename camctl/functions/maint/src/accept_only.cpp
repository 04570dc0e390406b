/*
 * Gives the commands declared alongside it one shared body. The slot is marked accepted before
 * HandlerAcceptOnly is asked, so every entry point is acknowledged. After that the function ends
 * whether or not HandlerAcceptOnly returned early, so the execution call changes no state and
 * sends nothing.
 */
#include "maint/accept_only.h"

#include "handler_contract.h"

void Handler_AcceptOnly(CmdSlot *slot) {
  slot->cmd.ack_state = ACK_STATE_ACCEPT;
  // The early return and falling off the end lead to the same place, so both phases leave only the
  // accept state behind.
  if (HandlerAcceptOnly(slot)) return;
}

// clang-format off
void FUNT_NTK_Version_Set(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void DBG_SensorCtrl(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void DBG_RTOS_I2CCtrl(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void HW_Version_Ctrl(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void VISCA_PDAF_Calibration_Write(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void VISCA_Sony_Camera_ID_Write(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void FUNC_Set_Gain_IRIS_Shutter(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void FUNC_Set_Rgain_Bgain(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void CAM_AE_Smart_Mode(CmdSlot *slot) { Handler_AcceptOnly(slot); }
void VISCA_EV_Sync_Enable(CmdSlot *slot) { Handler_AcceptOnly(slot); }
// clang-format on
